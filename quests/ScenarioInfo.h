#pragma once
// The spawn points generated for one scenario of one generated quest, and the process-wide
// registry that holds them by scenario key ("Scenario.<generated quest id>.<objective index>").
// Planet generation files an entry when a big chunk's quests are placed or loaded; the scenario
// actions, the start request and the script API read it. Entries are never removed.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/Vector.h"

/// The kind of a spawn point key: how the scenario names it.
inline constexpr int32_t kScenarioSpawnByName = 32;       // "SpawnName"
inline constexpr int32_t kScenarioSpawnByType = 48;       // "SpawnType" of NPCs, players, places
inline constexpr int32_t kScenarioModelSpawnByType = 64;  // "SpawnType" of a model
inline constexpr int32_t kScenarioEffectSpawn = 80;       // terrain-effect spawns

/// (name, object, kind), ordered by name (byte-wise), object, then kind.
struct ScenarioSpawnKey_t {
    std::string name;
    uint64_t object = 0;
    int32_t kind = 0;
    friend bool operator<(const ScenarioSpawnKey_t& a, const ScenarioSpawnKey_t& b) {
        return std::tie(a.name, a.object, a.kind) < std::tie(b.name, b.object, b.kind);
    }
    friend bool operator==(const ScenarioSpawnKey_t&, const ScenarioSpawnKey_t&) = default;
};

/// One generated spawn point: a box of cells (0.5 world units each) on a space object's terrain.
struct ScenarioSpawnpoint_t {
    SpaceLocationKey location{};
    int64_t x = 0, y = 0, z = 0;            ///< the lowest cell of the box
    uint32_t sizeX = 0, sizeY = 0, sizeZ = 0; ///< the box's extent in cells
    uint64_t index = 0;                     ///< the point's number within its key; the sort key
    uint8_t rotation = 0;                   ///< quarter turns in bits 0-1; bit 0: x and z exchanged

    /// The centre of the box's floor in world units.
    VECTOR3<double> FloorCentre() const {
        return {double(x) * 0.5 + double(sizeX) * 0.25, double(y) * 0.5, double(z) * 0.5 + double(sizeZ) * 0.25};
    }
    /// The facing: (rotation & 3) quarter turns, in radians.
    double Yaw() const;
    friend bool operator==(const ScenarioSpawnpoint_t&, const ScenarioSpawnpoint_t&) = default;
};

/// A placed model that a scenario entity name refers to.
struct ScenarioModel_t {
    VECTOR3<int32_t> sizes{0, 0, 0};    ///< the model's extent per axis, x and z exchanged when turned
    VECTOR3<int64_t> position{0, 0, 0}; ///< the cell of its spawn point
    SpaceLocationKey location{};
    friend bool operator==(const ScenarioModel_t&, const ScenarioModel_t&) = default;
};

/// The spawn points generated for one scenario.
struct ScenarioInfo_t {
    /// Each key's points sorted by ascending index.
    std::map<ScenarioSpawnKey_t, std::vector<ScenarioSpawnpoint_t>> spawnpoints;
    /// The models already standing in the scenario's structure, by entity name.
    std::map<std::string, std::vector<ScenarioModel_t>> models;

    /// The point of `key` whose index is `index` (a bisection of the sorted vector); none when
    /// the key or the index is absent.
    std::optional<ScenarioSpawnpoint_t> FindSpawnpoint(const ScenarioSpawnKey_t& key, uint64_t index) const;
};

/// The process-wide registry of ScenarioInfo_t by scenario key, under one SharedMutex. Safe for
/// concurrent use from any thread; every call takes the lock itself (insertion exclusively,
/// lookups shared) without time limit and lets it go before it returns, so a caller may hold a
/// run's stripe but must not hold a character's or a terrain's lock.
namespace ScenarioInfoRegistry {
/// Files `info` under `key`; a key already present keeps its entry (answer false).
bool Insert(const std::string& key, ScenarioInfo_t info);
/// Files `info` under `key`, joining an entry already there: a spawn key or model name the
/// entry holds keeps what it holds, the others are added.
void Merge(const std::string& key, ScenarioInfo_t info);
/// Whether an entry exists under `key`.
bool Contains(const std::string& key);
/// The spawn point (`spawnKey`, `index`) of the entry under `key`; none when the entry, the key
/// or the index is absent.
std::optional<ScenarioSpawnpoint_t> FindSpawnpoint(const std::string& key, const ScenarioSpawnKey_t& spawnKey,
                                                   uint64_t index);
/// The spawn point vector of `spawnKey` in the entry under `key` (a copy); none when absent.
std::optional<std::vector<ScenarioSpawnpoint_t>> GetSpawnpoints(const std::string& key,
                                                                const ScenarioSpawnKey_t& spawnKey);
/// A copy of the entry's models; none when there is no entry.
std::optional<std::map<std::string, std::vector<ScenarioModel_t>>> GetModels(const std::string& key);
} // namespace ScenarioInfoRegistry
