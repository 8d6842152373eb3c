#pragma once
// The search that grows a combined structure from a placed part: every connection group of a
// part is served by attaching one further part (through a connector object when the rule names
// one), each attached part is expanded the same way, and a failed branch is undone. Steered by
// four optional hooks over the bookkeeping of one attempt, bounded by a budget of search units.
// Everything it changes belongs to the call; the definitions and the type map are read only, so
// any number of threads search at once.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <map>
#include <vector>

#include "core/Random.h"
#include "core/RandomChoice.h"
#include "terrain/objects/CombinedDefinition.h"
#include "terrain/planet/TerrainObjectGenerateInfo.h"

class BiomeMap;
class HeightMap;
class PlacementGrid_t;
class Terrain;
class TerrainObjectCombinedBase;
class TerrainObjectGenerator;
struct StageSettings_t;

/// One placed part in the bookkeeping of an attempt.
struct CombinedPartNode_t {
    friend bool operator==(const CombinedPartNode_t&, const CombinedPartNode_t&) = default;
    uint64_t objectID = 0;
    uint64_t parentKey = 0;  ///< the start part is its own parent
    uint64_t groupCount = 0; ///< the parent's group count when a child was last attached; 0 until then
    std::string stage;
    uint64_t stageInstance = 0;
    std::unordered_set<uint64_t> children;
};

/// The bookkeeping of one attempt: what the hooks count, changed only through the step hook and
/// restored exactly by its undo.
struct CombinedConnectionData_t {
    std::unordered_map<uint64_t, CombinedPartNode_t> parts;
    std::unordered_map<uint64_t, uint64_t> objectCounts;
    /// stage -> instance -> object ID -> count
    std::unordered_map<std::string, std::map<uint64_t, std::map<uint64_t, uint64_t>>> stageCounts;
    const StageSettings_t* settings = nullptr;
};

/// The four ways a kind steers the search; each may be empty.
struct CombinedSearchHooks_t {
    using Undo_t = std::function<void(CombinedConnectionData_t&, uint64_t parentKey, uint64_t newKey,
                                      uint64_t objectID, uint64_t groupCount)>;
    /// Records an attachment and returns how to take it back.
    std::function<Undo_t(CombinedConnectionData_t&, uint64_t parentKey, uint64_t newKey, uint64_t objectID,
                         uint64_t groupCount)>
        step;
    std::function<bool(CombinedConnectionData_t&, uint64_t parentKey, uint64_t objectID, uint64_t groupCount)> canAttach;
    /// Whether the limits hold for the chain of one part, or (no key) for the whole structure.
    std::function<bool(CombinedConnectionData_t&, std::optional<uint64_t> partKey)> isComplete;
    std::function<double(CombinedConnectionData_t&, uint64_t parentKey, uint64_t objectID)> weight;
};

/// Counts of one search, for the benchmarks: child grids made and parts expanded.
struct CombinedSearchCounters_t {
    uint64_t childGrids = 0;
    uint64_t expansions = 0;
};

/// What an expansion and every expansion below it share.
struct CombinedSearch_t {
    const TerrainObjectCombinedBase* base = nullptr;
    Terrain* terrain = nullptr;
    const TerrainObjectGenerator* types = nullptr;
    const HeightMap* insideHeights = nullptr;
    const HeightMap* outsideHeights = nullptr;
    const BiomeMap* biomes = nullptr;
    std::mt19937_64* random = nullptr;
    bool checkPlacement = false;
    CombinedSearchHooks_t hooks;
    CombinedSearchCounters_t* counters = nullptr; ///< may be null
};

/// Grows the structure below `part`, whose own objects are `placed` (attachments may rewrite
/// them). True when every group of the part and of every part below it was served: `out` then
/// holds every object placed below, `grid` their boxes and the part's, and `bookkeeping` and
/// `counter` the attachments. False leaves `grid`, `out`, the bookkeeping and the counter as
/// they were (in the single-group path a rewrite of `placed` by a failed attempt stays). Spends
/// units of `budget`; 0 on entry answers false at once.
bool ExpandPart(const CombinedSearch_t& search, bool outside, const std::shared_ptr<InternalObject_t>& part,
                std::vector<TerrainObjectGenerateInfo>& placed, PlacementGrid_t& grid,
                std::vector<TerrainObjectGenerateInfo>& out, uint64_t& budget, uint64_t partKey, uint64_t& counter,
                CombinedConnectionData_t& bookkeeping, bool pending);

