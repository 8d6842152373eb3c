#pragma once
#include <cstdint>

/// Where a model is placed in a terrain: the cell of the model's origin (x and z horizontal, y
/// the height) and which model of that cell it is (`index`; -1 stands for the first model that
/// covers the cell). On the wire it is 24 bytes in the order x, index, y, z, which differs from
/// the order of the fields. Lives in core/ because the packets and the terrain both use it.
struct TerrainModelPosition_t {
    int64_t x = 0;
    int64_t z = 0;
    int32_t y = 0;
    int32_t index = 0;

    template <class F> auto Fields(F&& f) { return f(x, index, y, z); }
    bool operator==(const TerrainModelPosition_t&) const = default;
};
