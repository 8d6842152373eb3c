#pragma once
// Small value helpers of the big-chunk generation steps: a neighbour big chunk named in one byte,
// the offset between two cells in big chunks, the walk to the first marked node of an ordered
// map, and the per-step grid over a block of cells. Stateless apart from the grid, which belongs
// to the one step that made it; safe on any thread.
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "core/Vector.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainRecords.h"
#include "terrain/CaveRecords.h"

class Terrain;

/// The compact object box of the generation steps' object lists is the cave record's form.
using CompactObjectBox = CaveSegment;

/// The offset of a big chunk from a reference big chunk in one byte: bits 2-3 hold dx + 1 and
/// bits 0-1 dz + 1, with dx and dz (in big chunks) clamped to -1 ... 1.
uint8_t EncodeNeighbourOffset(int64_t dx, int64_t dz);
/// The wrapped key of the big chunk that `offset` (EncodeNeighbourOffset) points to from the
/// big chunk at `key` (units).
TerrainRecords::ChunkKey_t GetNeighbourBigChunkKey(uint8_t offset, const Terrain& terrain, const TerrainRecords::ChunkKey_t& key);
/// The offset from cell a to cell b in big chunks, taken the short way round the planet
/// (Terrain::GetCellDifference2D), each component divided by 1024 toward zero.
VECTOR2<int64_t> GetBigChunkDifference(const Terrain& terrain, const VECTOR2<int64_t>& a, const VECTOR2<int64_t>& b);

/// Moves `node` forward (from where it stands, in key order) to the first node whose list holds
/// an entry whose first byte (`firstByteOf(entry)`) has bit 0x10 set. Returns 1 when it found
/// one, else 0 with `node` at `end`.
template <class Iterator, class FirstByteOf>
uint8_t FindFirstMarkedNode(Iterator& node, Iterator end, FirstByteOf firstByteOf) {
    for (; node != end; ++node)
        for (const auto& entry : node->second)
            if (uint8_t(firstByteOf(entry)) & 0x10)
                return 1;
    return 0;
}

/// The grid a generation step keeps over a block of cells: per cell a first value and three
/// values that start at 0, and per cell an ordered map that starts empty. What the values mean
/// is the step's. Owned by the step that made it; takes no lock.
class StepGrid_t {
public:
    struct Cell_t {
        uint64_t value = 0;
        uint64_t a = 0, b = 0, c = 0;
    };
    using CellMap_t = std::map<uint64_t, uint64_t>;

    /// A grid of `width` x `height` cells from `origin` (cells) for the big chunk `key`, the
    /// step's `value`, its terrain and its big chunks' block.
    StepGrid_t(const TerrainRecords::ChunkKey_t& key, int32_t value, const Terrain& terrain,
               std::span<TerrainRecords::BigChunkContainer_t* const> block, const VECTOR2<int64_t>& origin, uint64_t width,
               uint64_t height)
        : key(key), value(value), terrain(terrain), block(block), origin(origin), width(width), height(height),
          cells_(size_t(width * height)), maps_(size_t(width * height)) {}

    /// The cell (x, z) in absolute cells, taken the short way round from the origin; null
    /// outside the grid.
    Cell_t* FindCell(int64_t x, int64_t z) { return At(cells_, x, z); }
    /// The map of cell (x, z), as FindCell.
    CellMap_t* FindMap(int64_t x, int64_t z) { return At(maps_, x, z); }

    const TerrainRecords::ChunkKey_t key;
    const int32_t value;
    const Terrain& terrain;
    const std::span<TerrainRecords::BigChunkContainer_t* const> block;
    const VECTOR2<int64_t> origin;
    const uint64_t width, height;

private:
    template <class T>
    T* At(std::vector<T>& list, int64_t x, int64_t z) {
        const VECTOR2<int64_t> d = terrain.GetCellDifference2D(origin, {x, z});
        if (d.x < 0 || d.y < 0 || uint64_t(d.x) >= width || uint64_t(d.y) >= height)
            return nullptr;
        return &list[size_t(uint64_t(d.x) * height + uint64_t(d.y))];
    }

    std::vector<Cell_t> cells_;
    std::vector<CellMap_t> maps_;
};
