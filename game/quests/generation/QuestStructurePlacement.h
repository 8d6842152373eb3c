#pragma once
// A terrain object placed as a quest structure into a quest area: the object generates its
// elements at a candidate origin, every element is checked against the area, the level ranges
// of its cells, the big chunks around and the placement grid, the caller's final check accepts
// the result, and only then are the objects it overlaps removed and its boxes registered. Works
// on the attempt's generation state; a caller in a parallel search holds the claim before it
// lets the registration happen (the final check is the place to claim).
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <utility>
#include <span>
#include <vector>

#include "core/FunctionRef.h"
#include "core/Vector.h"
#include "game/quests/generation/QuestAreaGrid.h"
#include "terrain/objects/TerrainObject.h"

struct QuestGenerationState_t;
class PlacementGrid_t;

/// The levels a placed structure takes in one cell; new entries start empty.
struct CellHeightRange_t {
    uint16_t lowest = 0xFFFF, highest = 0;
};
using QuestStructureCells_t = std::map<QuestCellKey_t, CellHeightRange_t>;

/// The cells and levels a structure covers; empty until a box widens it.
struct QuestCoveredRect_t {
    uint16_t minX = 0xFFFF, minZ = 0xFFFF, maxX = 0, maxZ = 0;
    uint16_t lowest = 0xFFFF, highest = 0;
    bool IsEmpty() const { return minX > maxX || minZ > maxZ; }
};

using QuestElementCheck_t = FunctionRef<bool(const VECTOR3<int64_t>& position, const VECTOR3<int64_t>& size)>;
using QuestFinalCheck_t = FunctionRef<bool(const std::vector<TerrainObjectGenerateInfo>& elements, uint64_t firstIndex)>;

/// What a placed structure hands back.
struct QuestStructureResult_t {
    std::vector<TerrainObjectGenerateInfo> elements;
    uint64_t firstIndex = 0; ///< of the first element in the generated big chunk's object list
    std::optional<TerrainObject::PartBounds_t> bounds;
};

/// Places `object` near `origin` (up to 8 generation attempts, offsets 0-7 in x and z drawn from
/// `random`: the candidate's own engine in a search, so that workers never share one) inside the rectangle `areaOrigin` + `areaExtent` of `area`. `touched` tells,
/// per big chunk of the state, whether the quest area touches it. False leaves the grid and the
/// big chunks unchanged; true registers the elements (flag word 4) in the generated big chunk,
/// their boxes and no-spawn boxes (category 32) in `grid`, and removes the objects they overlap.
bool PlaceQuestStructure(QuestGenerationState_t& state, VECTOR2<int64_t> areaOrigin, VECTOR2<int64_t> areaExtent,
                         const TerrainObject& object, const VECTOR3<int64_t>& origin, QuestAreaGrid_t& area,
                         std::span<const bool> touched, std::mt19937_64& random, PlacementGrid_t& grid,
                         QuestStructureResult_t& result,
                         QuestElementCheck_t elementCheck, QuestFinalCheck_t finalCheck);

/// The element check of the callers: each box's cells must belong to area `areaId` and accept
/// its levels for `category`; records the covered cells and rectangle. With a cache key, each
/// cell's verdict is remembered (a rejected cell fails at once): that writes the area's cache, so
/// the cached form belongs to sequential searches (or to a worker holding the claim).
class QuestStructureCellCheck_t {
public:
    QuestStructureCellCheck_t(const QuestGenerationState_t& state, QuestAreaGrid_t& area, uint64_t areaId,
                              uint16_t category, std::set<uint64_t> idsA, std::set<uint64_t> idsB,
                              std::optional<QuestPlacementCacheKey_t> cacheKey = std::nullopt)
        : state_(state), area_(area), areaId_(areaId), category_(category), idsA_(std::move(idsA)), idsB_(std::move(idsB)),
          cacheKey_(std::move(cacheKey)) {}

    bool operator()(const VECTOR3<int64_t>& position, const VECTOR3<int64_t>& size);

    QuestStructureCells_t cells;
    QuestCoveredRect_t covered;

private:
    const QuestGenerationState_t& state_;
    QuestAreaGrid_t& area_;
    uint64_t areaId_;
    uint16_t category_;
    std::set<uint64_t> idsA_;
    std::set<uint64_t> idsB_;
    std::optional<QuestPlacementCacheKey_t> cacheKey_;
};
