#pragma once
// What a scenario asks of a quest hub when quest generation places it there: per spawn
// definition (NPC spawns, NPC copies, model spawns) the weighted spawn positions of the hub's
// structures it may take, with how many it needs and may use. Plain data made per generation
// attempt; no lock.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/Vector.h"

struct QuestReuse_t;

/// A spawn position a hub's structures offer, and the settings a scenario spawn writes into it.
struct ScenarioSpawnPosition_t {
    VECTOR3<int64_t> position{0, 0, 0}; ///< half-block units
    VECTOR3<uint32_t> size{0, 0, 0};
    uint8_t kind = 0;      ///< the group name's spawn-kind byte (its "All" flag)
    uint64_t entityId = 0; ///< species (NPC spawns) or model (model spawns)
    uint64_t aiId = 0, faction = 0;
    int32_t levelOffset = 0;
    std::array<uint64_t, 4> variation{}; ///< value (high, low), mask (high, low)
    bool useHubAi = false;               ///< the spawn point's own AI wins
    uint64_t objectValue = 0;            ///< the definition's NPC flag word
    friend bool operator==(const ScenarioSpawnPosition_t&, const ScenarioSpawnPosition_t&) = default;
};
/// Group name -> the groups of that name -> their spawn positions.
using ScenarioHubSpawnGroups_t = std::map<std::string, std::vector<std::vector<ScenarioSpawnPosition_t>>>;

struct ScenarioSpawnCandidate_t {
    double weight = 1.0;
    ScenarioSpawnPosition_t record;
};

/// One request per spawn definition, in definition order.
struct ScenarioSpawnRequest_t {
    std::vector<ScenarioSpawnCandidate_t> candidates;
    uint64_t needed = 0;
    uint64_t maximum = 0; ///< count + count / 2; NPC copies with count 0: all bits set
    std::string name;     ///< the definition's name ("SpawnName" of the actions)
};

/// The placed spawns of the part a copy source names (positions absolute); null when the part
/// was not generated.
using ScenarioPartSpawnLookup_t = std::function<const std::vector<ScenarioSpawnPosition_t>*(const QuestReuse_t&)>;
/// The offset (x, z) from `from` to `to`, across the planet's seam.
using ScenarioOffset2D_t = std::function<VECTOR2<int64_t>(const VECTOR2<int64_t>& from, const VECTOR2<int64_t>& to)>;
