#include "game/quests/NoQuestRuntime.h"

#include "game/quests/Quest.h"
#include "game/quests/QuestAreas.h"
#include "game/quests/QuestRegistry.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "universe/SpaceObject.h"
#include "world/players/Player.h"

const GeneratedQuest* NoQuestRuntime::FindGeneratedQuest(uint64_t generatedId) {
    return Quest::GetGeneratedQuest(generatedId);
}

uint64_t NoQuestRuntime::GetQuestSourceId(const Player_t& player) NO_THREAD_SAFETY_ANALYSIS {
    return player.questState->GetQuestSourceId();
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
