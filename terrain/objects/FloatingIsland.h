#pragma once
// The shape of a floating island, rebuilt from its seed by every operation that needs it: the
// outline and top from two octave noises over tables drawn from a 32-bit engine seeded with the
// seed's low half. Owned by the call that makes it.
#include <cstdint>
#include <random>

#include "terrain/planet/Perlin.h"
#include "terrain/planet/PerlinNoise.h"

class IslandShape_t {
public:
    /// One column of the island: whether it belongs to it, min(a, f) of the shape (its share of
    /// the island's thickness) and the truncated top noise.
    struct Cell_t {
        bool inside = false;
        double depth = 0;
        int64_t noise = 0;
    };
    /// The noises of an island of `side` cells.
    IslandShape_t(uint64_t seed, uint64_t side);
    IslandShape_t(const IslandShape_t&) = delete;
    IslandShape_t& operator=(const IslandShape_t&) = delete;

    /// The column (x, z) of an island whose square starts at (x0, z0), with half extents `halfX`,
    /// `halfZ` and noise shift `quarter`; a column farther than the half extents (r > 1) is out.
    Cell_t At(int64_t x, int64_t z, int64_t x0, int64_t z0, double halfX, double halfZ, double quarter) const;

private:
    std::mt19937 engine_;
    Perlin2D first_, second_;
    PerlinNoise2D noise1_, noise2_;
};

/// `flags` with the island's number in bits 9-23 and `mark` or-ed in, unless it already stands
/// on or provides a landscape (bits 3 and 4).
uint32_t MarkOnIsland(uint32_t flags, int32_t island, uint32_t mark);
