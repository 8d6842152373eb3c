/*
 * Copies spawn definitions out of a placement's shared map, either those under one pair of names
 * or the whole map, so a caller can change the result without touching the map.
 */
#include "terrain/planet/TerrainObjectGenerateInfo.h"

std::vector<TerrainObjectSpawnDefinition_t> FindSpawnDefinitions(const TerrainObjectGenerateInfo& placement,
                                                                 const std::string& nameA, const std::string& nameB,
                                                                 bool withKind1) {
    std::vector<TerrainObjectSpawnDefinition_t> found;
    if (!placement.spawnDefinitions)
        return found;
    // Kind 0 comes first, so its definitions precede those of kind 1; a key the map lacks adds
    // nothing.
    for (uint8_t kind = 0; kind <= (withKind1 ? 1 : 0); ++kind) {
        const auto list = placement.spawnDefinitions->find({nameA, nameB, kind});
        if (list != placement.spawnDefinitions->end())
            found.insert(found.end(), list->second.begin(), list->second.end());
    }
    return found;
}

std::vector<TerrainObjectSpawnDefinition_t> GetAllSpawnDefinitions(const TerrainObjectGenerateInfo& placement) {
    std::vector<TerrainObjectSpawnDefinition_t> all;
    if (placement.spawnDefinitions)
        for (const auto& [key, list] : *placement.spawnDefinitions)
            all.insert(all.end(), list.begin(), list.end());
    return all;
}
