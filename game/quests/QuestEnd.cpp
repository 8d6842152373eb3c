/*
 * Builds the spawn requests for the terrain objects an end lists per area, for a whole area or for
 * one object. Both ways share one helper, so an object gets the same request from either, and an
 * unknown area or object yields nothing.
 */
#include "game/quests/QuestEnd.h"

namespace {
QuestSpawnRequest_t OneSpawnRequest(uint64_t terrainObjectId, const std::vector<uint64_t>& groups) {
    QuestSpawnRequest_t request;
    // One structure is enough for an end: with n = 1, n + n/2 is 1 in whole numbers too.
    request.needed = request.maximum = 1;
    request.terrainObjectId = terrainObjectId;
    request.spawnGroupIds = groups;
    return request;
}
} // namespace

std::vector<QuestSpawnRequest_t> QuestEndGenerateTerrainObject::GetSpawnRequests(uint64_t areaId) const {
    std::vector<QuestSpawnRequest_t> out;
    const auto area = terrainObjects.find(areaId);
    if (area == terrainObjects.end())
        return out;
    for (const auto& [terrainObjectId, groups] : area->second)
        out.push_back(OneSpawnRequest(terrainObjectId, groups));
    return out;
}

void QuestEndGenerateTerrainObject::GetSpawnRequestsFor(uint64_t areaId, uint64_t terrainObjectId,
                                                        std::vector<QuestSpawnRequest_t>& out) const {
    const auto area = terrainObjects.find(areaId);
    if (area == terrainObjects.end())
        return;
    const auto object = area->second.find(terrainObjectId);
    if (object != area->second.end())
        out.push_back(OneSpawnRequest(terrainObjectId, object->second));
}
