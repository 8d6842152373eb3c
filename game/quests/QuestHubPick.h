#pragma once
// What quest generation hands a quest part about one quest hub and gets back: the hub's spawn
// points by type name, and the weighted spawn candidates a part picks among them with the entity
// each would place. Plain data made per generation attempt; no lock.
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/Vector.h"

class BiomeIdentifier;

/// The area id the cells of a quest area carry for the biome of a part's per-biome tables.
inline uint64_t QuestAreaIdOf(const BiomeIdentifier* biome) {
    return uint64_t(reinterpret_cast<uintptr_t>(biome));
}

/// One spawn point of a quest hub.
struct QuestHubSpawnPoint_t {
    VECTOR3<int64_t> position{0, 0, 0};
    VECTOR3<int64_t> size{0, 0, 0};
    uint8_t orientation = 0;
    uint64_t entityId = 0; ///< the species (or model item) the hub's own spawn definition names; 0 none
    /// The quest entities (by index) a part placed here brings along, and an NPC's companions;
    /// from the hub's own spawn definition.
    std::vector<uint16_t> entities{}, companions{};
    /// The hub object that holds the point: its hub's big-chunk key (x, z), its position in its
    /// list and the list (0 the first, 1 the extra one).
    std::array<uint64_t, 4> locating{};
    friend bool operator==(const QuestHubSpawnPoint_t&, const QuestHubSpawnPoint_t&) = default;
};
/// Spawn point type name -> the hub's spawn points of that type.
using QuestHubSpawnPoints_t = std::map<std::string, std::vector<QuestHubSpawnPoint_t>>;

/// One weighted spawn candidate of a hub pick: the spawn point and the entity it would place.
struct QuestHubSpawnCandidate_t {
    double weight = 1.0;
    QuestHubSpawnPoint_t point;
    bool all = false;
    uint64_t entityId = 0; ///< species or model item; 0 for a location
    uint64_t aiId = 0, faction = 0, flags = 0;
    int8_t levelOffset = 0;
    std::array<uint64_t, 4> variation{}; ///< value (high, low), mask (high, low)
    std::set<uint16_t> objectiveIndexes, decisionBranches; ///< models: when the model changes
    std::vector<std::pair<uint16_t, double>> loot;         ///< NPCs that drop the item: amount, chance
    friend bool operator==(const QuestHubSpawnCandidate_t&, const QuestHubSpawnCandidate_t&) = default;
};

/// What a part picked in one hub; the empty pick has no candidates and both counts 0.
struct QuestHubPick_t {
    std::vector<QuestHubSpawnCandidate_t> candidates;
    uint64_t needed = 0, maximum = 0;
    std::string name;
};
