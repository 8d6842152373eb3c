#pragma once
// A box of cells as the ray walks over a terrain narrow it down: tested as a whole against the
// ray while coarse, halved until single cells are read block by block.
#include <algorithm>
#include <utility>

#include "core/Collision.h"
#include "core/TerrainModelPosition.h"
#include "terrain/TerrainRecords.h"

/// Lower corner and size (each at least 1) per axis.
struct CellRegion_t {
    TerrainRecords::Cell_t lower;
    TerrainRecords::Cell_t size;

    bool IsSingleCell() const { return size.x == 1 && size.y == 1 && size.z == 1; }

    /// The region in units (a cell is half a unit).
    CollisionAABB Box() const {
        return {{double(lower.x) * 0.5 + double(size.x) * 0.25, double(lower.y) * 0.5 + double(size.y) * 0.25,
                 double(lower.z) * 0.5 + double(size.z) * 0.25},
                {double(size.x) * 0.25, double(size.y) * 0.25, double(size.z) * 0.25}};
    }

    /// The two halves along the longest axis (ties toward z, then y); the second takes the odd cell.
    std::pair<CellRegion_t, CellRegion_t> Halve() const {
        const int axis = size.x > size.y ? (size.x > size.z ? 0 : 2) : (size.y > size.z ? 1 : 2);
        CellRegion_t first = *this, second = *this;
        int64_t& firstSize = axis == 0 ? first.size.x : axis == 1 ? first.size.y : first.size.z;
        int64_t& secondSize = axis == 0 ? second.size.x : axis == 1 ? second.size.y : second.size.z;
        int64_t& secondLower = axis == 0 ? second.lower.x : axis == 1 ? second.lower.y : second.lower.z;
        const int64_t whole = firstSize;
        firstSize = whole / 2;
        secondLower += whole / 2;
        secondSize = whole - whole / 2;
        return {first, second};
    }

    /// Where the block of the lower cell is read: the first model covering it, the height kept
    /// inside the terrain (a ray may pass above or below it).
    TerrainModelPosition_t ProbePosition() const {
        TerrainModelPosition_t position;
        position.x = lower.x;
        position.z = lower.z;
        position.y = int32_t(std::clamp<int64_t>(lower.y, -1, TerrainRecords::kMaxHeight));
        position.index = -1;
        return position;
    }
};
