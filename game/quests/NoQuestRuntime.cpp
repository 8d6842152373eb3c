#include "game/quests/NoQuestRuntime.h"

#include "game/quests/Quest.h"
#include "game/quests/QuestAreas.h"
#include "game/quests/QuestRegistry.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "universe/SpaceObject.h"
#include "world/players/Player.h"
#include "world/players/PlayerServerLinks.h"

namespace {
constexpr uint64_t kQuestEnded = 3;
} // namespace

const GeneratedQuest* NoQuestRuntime::GetGeneratedQuest(const SharedPointer<Player_t>& player, const QuestID_t& key) {
    player->GetMutex().AssertHeld();
    if (key.sourceId == player->questState->GetQuestSourceId())
        return Quest::GetGeneratedQuest(key.questId);
    if (key.sourceId == ~uint64_t(0))
        return nullptr;
    const AcceptedQuest_t* held = player->questState->FindAcceptedQuest(key);
    return held ? held->generatedQuest.get() : nullptr;
}

void NoQuestRuntime::RemoveAcceptedQuest(const SharedPointer<Player_t>& player, const GeneratedQuest& quest,
                                         uint64_t sourceId) {
    player->GetMutex().AssertHeld();
    PlayerQuestState_t& quests = *player->questState;
    const QuestID_t key{quest.generatedId, sourceId};
    const bool local = sourceId == quests.GetQuestSourceId();
    if (!local && sourceId != GetLinkedId(*player)) {
        if (AcceptedQuest_t* held = quests.FindAcceptedQuest(key)) {
            held->state = kQuestEnded;
            quests.changedQuests.insert(key);
        }
        return;
    }
    quests.acceptedQuests.erase(key);
    quests.changedQuests.insert(key);
    if (local && quest.objectIds.size() > 1)
        for (size_t i = 1; i < quest.objectIds.size(); ++i)
            Player_t::ChangePhase(player, quest.objectIds[i], quest.objectIds[0], 0);
}

bool NoQuestRuntime::FindQuestArea(uint64_t generatedId, uint16_t index, QuestArea_t& area) {
    GeneratedQuest::QuestObjective_t entity;
    if (!FindQuestEntity(generatedId, index, entity))
        return false;
    area.location = {entity.sector, entity.spaceObject};
    area.origin = entity.position;
    area.size = {int64_t(entity.size.x), int64_t(entity.size.y), int64_t(entity.size.z)};
    return true;
}

std::vector<QuestMovementRuntime::Area_t> NoQuestRuntime::GetAreas(const SpaceLocationKey& location, int64_t x,
                                                                   int64_t z) {
    // Most terrains hold no quest area: the terrain is looked up (outside the registry's lock)
    // only for one that does.
    if (!HasFineAreaEntries(location))
        return {};
    const SharedPointer<Terrain> terrain = SpaceObjectWithTerrain::GetTerrainOfLocation(location);
    auto wrap = [&terrain](int64_t cx, int64_t cz) {
        return terrain ? TerrainGeometry::WrapCell2D(*terrain, cx, cz) : VECTOR2<int64_t>{cx, cz};
    };
    std::vector<Area_t> areas;
    for (const FineAreaRecord_t& record : FindFineAreaEntries(location, wrap, x, z))
        areas.push_back({record.position, record.size, record.generatedId});
    return areas;
}

std::vector<uint64_t> NoQuestRuntime::GetLinkedQuests(uint64_t generatedId, uint16_t roleFlag, uint16_t index) {
    return Quest::GetUniqueFollowUpQuests(generatedId, roleFlag, index);
}

std::optional<uint64_t> NoQuestRuntime::GetDefinitionId(uint64_t generatedId) {
    uint64_t questId = 0;
    if (!QuestRegistry::QuestIdOf(generatedId, questId))
        return std::nullopt;
    return questId;
}

std::vector<NpcPlacedQuest_t> NoQuestRuntime::GetPlacedQuestsNear(const Terrain& terrain, VECTOR2<int64_t> centre) {
    std::vector<NpcPlacedQuest_t> placed;
    for (const CoarseAreaRecord_t& record : FindCoarseAreaEntries(terrain, centre.x, centre.y))
        placed.push_back({record.generatedId, {record.x, record.z}, record.sizeX, record.sizeZ});
    return placed;
}

void NoQuestRuntime::RegisterEntries(const std::map<std::string, uint64_t>& entries) {
    LOCK guard(scenarioMutex);
    for (const auto& [name, value] : entries)
        scenarioEntries[name] = value;
}

std::optional<uint64_t> NoQuestRuntime::FindEntry(const std::string& name) {
    SHAREDLOCK guard(scenarioMutex);
    if (const auto found = scenarioEntries.find(name); found != scenarioEntries.end())
        return found->second;
    return std::nullopt;
}
