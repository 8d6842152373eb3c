#pragma once
#include <cstdint>

/// Where a model is placed in a terrain. The meaning of the four values belongs to the terrain
/// world. On the wire (packets) it is 24 bytes in the order first64, second32, first32,
/// second64.
// Least implementation until the terrain world is built: the record as the network layer
// carries it; the terrain world gives its values their names and meaning. In core/ because the
// packets and the terrain both use it.
struct TerrainModelPosition_t {
    int64_t first64 = 0;
    int64_t second64 = 0;
    int32_t first32 = 0;
    int32_t second32 = 0;

    template <class F> auto Fields(F&& f) { return f(first64, second32, first32, second64); }
    bool operator==(const TerrainModelPosition_t&) const = default;
};
