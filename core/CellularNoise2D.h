#pragma once
#include <cstdint>
#include <random>
#include <vector>

/// Tiling cellular (feature-point distance) noise over the unit square, summed over octaves.
/// Octave k uses a grid of (n * 2^k)^2 cells with one feature point per cell; the noise
/// repeats with period 1 in x and y.
class CellularNoise2D {
public:
    CellularNoise2D() = default;

    /// Builds the octave tables k = 0 .. octaves - 1 in order from `engine`: per cell, in the
    /// order X * size + Y, the feature point's x then y offset, each r / (2^32 - 1) * 0.5.
    CellularNoise2D(std::mt19937& engine, uint64_t baseGridSize, uint64_t octaves);

    /// The sum over octaves k of 0.5^k times the distance from (x, y) to the nearest feature
    /// point in the 3 x 3 cells around it. Meant for x, y in [0, 1); other values wrap.
    /// 0 when the noise has no tables.
    double Get(double x, double y) const;

    /// Frees the tables; Get then gives 0.
    void Clear();

private:
    uint64_t baseGridSize_ = 0;
    // Per octave: 2 * size^2 offsets, x and y per cell.
    std::vector<std::vector<double>> octaves_;
};
