#pragma once
// The search for the place of a quest part: scans the cells of the quest areas, keeps those that
// pass the caller's cell tests, orders them by how well they suit the part's distance
// requirements and hands them to the caller's generator until one generation succeeds, on the
// calling thread or spread over worker jobs. Both modes try the same candidates in the same
// order and commit the same one: in the parallel mode the lowest successful candidate wins.
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <vector>

#include "core/FunctionRef.h"
#include "game/quests/QuestDistance.h"

struct QuestGenerationState_t;
struct QuestAreaGrid_t;

/// A guide point of the search: relative to the grid origin, with a requirement's Min or Max.
struct PlacementSearchPoint_t {
    int64_t x = 0, z = 0;
    double distance = 0;
};

/// One scanned cell that passed the cell tests.
struct PlacementSearchCandidate_t {
    double score = 0;   ///< lower is better
    uint64_t seed = 0;  ///< the engine value drawn for the cell
    size_t area = 0;    ///< index in the state's quest areas
    uint16_t x = 0, z = 0;
    /// The cell packed for the generator: x in bits 0-15, z in bits 16-31.
    uint32_t Packed() const { return uint32_t(x) | uint32_t(z) << 16; }
};

/// Candidates whose ring distance is at most `bound` and above the bound of the ring before.
struct PlacementSearchRing_t {
    uint32_t bound = 0;
    std::vector<PlacementSearchCandidate_t> candidates;
};

/// What the scan produced: the rings in order and whether guide points order them.
struct PlacementSearchScan_t {
    uint16_t stride = 4;
    std::vector<PlacementSearchPoint_t> clearance, limits;
    std::vector<PlacementSearchRing_t> rings;
    bool HasGuidePoints() const { return !clearance.empty() || !limits.empty(); }
};

using QuestAreaFilter_t = std::function<bool(uint64_t areaId)>;
using QuestCategoryFunction_t = std::function<uint16_t(uint64_t areaId, uint64_t seed)>;
/// Called by a generator before it changes shared generation state; false: it must not.
using QuestPlacementClaim_t = FunctionRef<bool()>;
/// (seed, packed cell, stop, claim, area) -> whether the part was generated at the cell. False
/// with stop set ends the search.
using QuestPlacementGenerator_t =
    std::function<bool(uint64_t seed, uint32_t cell, bool& stop, QuestPlacementClaim_t claim, QuestAreaGrid_t& area)>;

/// The scan stride: 4 without requirements; else the first requirement with Max below 200
/// decides (1 below 100, else 2); 4 when none does.
uint16_t PlacementSearchStride(std::span<const QuestDistanceRequirement_t> requirements);

/// Scans the state's quest areas (drawing one engine value per scanned cell) into rings, with the
/// guide points of the requirements. Changes only the engine.
PlacementSearchScan_t ScanQuestPlacement(QuestGenerationState_t& state, const QuestAreaFilter_t& areaFilter,
                                         const QuestCategoryFunction_t& category,
                                         std::span<const QuestDistanceRequirement_t> requirements,
                                         const std::set<uint64_t>& idsA, const std::set<uint64_t>& idsB);

/// Searches a place for a part; true when a generator call returned true. `parallel` spreads the
/// candidates over `threads` - 1 worker jobs of priority 4 and the calling thread (0: the
/// hardware thread count); the call returns only when no worker runs a generator any more. What
/// a generator throws is logged (ERROR) and answers false. The engine ends in the same state in
/// both modes.
bool SearchQuestPlacement(QuestGenerationState_t& state, const QuestAreaFilter_t& areaFilter,
                          const QuestCategoryFunction_t& category,
                          std::span<const QuestDistanceRequirement_t> requirements,
                          const QuestPlacementGenerator_t& generator, const std::set<uint64_t>& idsA,
                          const std::set<uint64_t>& idsB, bool parallel, uint32_t threads = 0);
