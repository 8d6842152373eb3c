#pragma once
// The cells of a quest area as quest generation sees them: per cell its ground levels, the area
// it belongs to and the level ranges already taken above it, with the placement cache that
// remembers, per cell and per kind of placement, whether the cell was accepted. Owned by the
// attempt's generation state; no lock (a parallel search writes only under its claim).
#include <array>
#include <cstdint>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "core/Vector.h"
#include "terrain/planet/LevelRangeList.h"

class HeightMap;

/// One cell of a quest area.
struct QuestAreaCell_t {
    uint16_t firstLevel = 0, secondLevel = 0; ///< lowest and highest ground
    uint64_t areaId = 0;                      ///< 0: the cell belongs to no area
    LevelRangeList_t levels;
};

/// What the placement cache is asked under (compared field by field).
struct QuestPlacementCacheKey_t {
    std::array<uint8_t, 3> boxSize{};
    uint8_t small = 0;
    uint16_t value = 0;
    uint64_t reference = ~uint64_t(0);
    uint32_t category = 0;
    uint64_t generatedId = 0;
    uint64_t areaValue = 0;
    friend auto operator<=>(const QuestPlacementCacheKey_t&, const QuestPlacementCacheKey_t&) = default;
};

/// A cell's verdict for one key, with the positions found there.
struct QuestPlacementCacheEntry_t {
    enum EState : uint8_t { Untested = 0, Rejected = 1, Accepted = 2 };
    uint8_t state = Untested;
    std::vector<VECTOR3<int64_t>> positions;
};

using QuestCellCache_t = std::map<QuestPlacementCacheKey_t, QuestPlacementCacheEntry_t>;
/// A cell as (x, z), ordered by x then z.
using QuestCellKey_t = std::pair<uint16_t, uint16_t>;

/// The cells of one quest area in rows: cell (x, z) at (x - firstX) x rowLength + (z - firstZ).
struct QuestAreaGrid_t {
    uint16_t firstX = 0, firstZ = 0;
    uint16_t rowLength = 0;
    std::vector<QuestAreaCell_t> cells;
    std::vector<QuestCellCache_t> cache; ///< one map per cell, same order
    const HeightMap* heights = nullptr;
    VECTOR2<int64_t> origin{0, 0}; ///< units of cell (0, 0)
    int64_t cellSize = 8;          ///< units per cell

    /// The attempt's touched cells: a copy of each cell's records at its first touch.
    std::map<QuestCellKey_t, QuestCellCache_t> touchedCache;
    std::map<QuestCellKey_t, QuestAreaCell_t> touchedCells;

    /// The cell's index, or -1 outside the grid.
    int64_t IndexOf(int64_t x, int64_t z) const {
        const int64_t dx = x - firstX, dz = z - firstZ;
        if (dx < 0 || dz < 0 || rowLength == 0 || dz >= rowLength)
            return -1;
        const int64_t i = dx * rowLength + dz;
        return i < int64_t(cells.size()) ? i : -1;
    }
    QuestAreaCell_t* Cell(int64_t x, int64_t z) {
        const int64_t i = IndexOf(x, z);
        return i < 0 ? nullptr : &cells[size_t(i)];
    }
    const QuestAreaCell_t* Cell(int64_t x, int64_t z) const {
        const int64_t i = IndexOf(x, z);
        return i < 0 ? nullptr : &cells[size_t(i)];
    }
};

/// The entry of `key` in the cell's cache, or a shared empty entry (Untested) when it has none or
/// the cell is outside the grid; adds nothing.
const QuestPlacementCacheEntry_t& GetCellRegistryEntry(const QuestAreaGrid_t& grid, QuestCellKey_t cell,
                                                       const QuestPlacementCacheKey_t& key);
/// Enters the cell in the touched cache set (copying its cache at the first touch), then finds or
/// adds the key's entry (Untested, no positions). Null for a cell outside the grid.
QuestPlacementCacheEntry_t* GetOrAddCellRegistryEntry(QuestAreaGrid_t& grid, QuestCellKey_t cell,
                                                      const QuestPlacementCacheKey_t& key);
/// At the first touch in the attempt copies the cell's area record and cache into the touched
/// sets; returns the cell's area record (null outside the grid).
QuestAreaCell_t* RegisterTouchedCell(QuestAreaGrid_t& grid, QuestCellKey_t cell);
