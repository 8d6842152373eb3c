/*
 * Combines quest data for one object by quest and objective, with NPCs and models sharing a single
 * merge routine.
 */
#include "terrain/TerrainQuestSpawnInfo.h"

namespace {

void Merge(TerrainQuestSpawnInfo::QuestInfoMap_t& map, uint64_t questId, uint16_t objectiveIndex,
           const TerrainQuestSpawnInfo::NpcQuestInfo_t& info) {
    auto& objectives = map[questId];
    auto [entry, made] = objectives.try_emplace(objectiveIndex, info);
    if (made)
        return;
    TerrainQuestSpawnInfo::NpcQuestInfo_t& e = entry->second;
    // Flags only accumulate: 1 merged with 32 gives 33. The cast narrows the int that the operator
    // yields. The existing entry's key is left as it was.
    e.value = uint16_t(e.value | info.value);
    if (e.items.empty())
        e.items = info.items;
    if (e.text.empty())
        e.text = info.text;
}

} // namespace

void TerrainQuestSpawnInfo::AddNpcQuestInfo(QuestInfoMap_t& map, uint64_t questId, uint16_t objectiveIndex,
                                            const NpcQuestInfo_t& info) {
    Merge(map, questId, objectiveIndex, info);
}

void TerrainQuestSpawnInfo::AddModelQuestInfo(QuestInfoMap_t& map, uint64_t questId, uint16_t objectiveIndex,
                                              const NpcQuestInfo_t& info) {
    Merge(map, questId, objectiveIndex, info);
}
