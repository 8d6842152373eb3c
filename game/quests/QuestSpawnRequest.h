#pragma once
// What a quest part asks of the spawn points of a structure generated for it: how many spawns it
// needs and may take, in which terrain object, and the weighted groups of spawn points with the
// entity each places. Made by the part kinds (objectives, ends) on request of quest generation;
// plain data.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

/// One group of a spawn request.
struct QuestSpawnGroup_t {
    double weight = 1.0;
    std::vector<std::string> names;
    uint64_t defaultId = 0;
    bool useDefinitionId = false;
    /// The entity values: AI id, flag word, faction id, level offset, variation value (2 words)
    /// and mask (2 words), then the second weight as its bit pattern when given.
    std::vector<uint64_t> values;
    double secondWeight = 1.0;
    /// Per name, whether every spawn point of that type is asked for ("All"); only the talk
    /// kind's names carry it, the others' read as cleared.
    std::vector<bool> all;
};

/// What a quest part asks of a structure's spawn points.
struct QuestSpawnRequest_t {
    uint64_t needed = 0, maximum = 0;
    uint64_t terrainObjectId = 0;
    std::pair<std::string, std::string> namesA, namesB; ///< the caller's flag picks first or second of each
    std::vector<QuestSpawnGroup_t> groups;
    /// The spawn group ids of the kinds that name groups by number.
    std::vector<uint64_t> spawnGroupIds;
};
