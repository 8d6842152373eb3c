#include "game/quests/QuestEnd.h"

std::vector<QuestSpawnRequest_t> QuestEndGenerateTerrainObject::GetSpawnRequests(uint64_t areaId) const {
    std::vector<QuestSpawnRequest_t> out;
    const auto area = terrainObjects.find(areaId);
    if (area == terrainObjects.end())
        return out;
    for (const auto& [terrainObjectId, groups] : area->second)
        out.push_back({1, 1, terrainObjectId, groups});
    return out;
}

void QuestEndGenerateTerrainObject::GetSpawnRequestsFor(uint64_t areaId, uint64_t terrainObjectId,
                                                        std::vector<QuestSpawnRequest_t>& out) const {
    const auto area = terrainObjects.find(areaId);
    if (area == terrainObjects.end())
        return;
    const auto object = area->second.find(terrainObjectId);
    if (object != area->second.end())
        out.push_back({1, 1, terrainObjectId, object->second});
}
