/*
 * Sums octaves of cellular noise: each adds the distance from the sample to the nearest of the
 * jittered points in the surrounding cells. The constructor draws all offsets from the engine, and
 * Get only reads them. The pattern repeats with period 1 on both axes, as cell indices wrap at the
 * grid size.
 */
#include "core/CellularNoise2D.h"

#include <algorithm>
#include <cmath>

#include "core/MathHelpers.h"

CellularNoise2D::CellularNoise2D(std::mt19937& engine, uint64_t baseGridSize, uint64_t octaves)
    : baseGridSize_(baseGridSize) {
    octaves_.resize(octaves);
    for (uint64_t k = 0; k < octaves; ++k) {
        uint64_t size = baseGridSize << k;
        std::vector<double>& table = octaves_[k];
        table.resize(2 * size * size);
        // Draw order matters: the same engine state reproduces the same tables only while octaves
        // and entries are filled in this sequence.
        for (double& offset : table)
            offset = Clamp(double(engine()) / 4294967295.0 * 0.5, 0.0, 0.5);
    }
}

double CellularNoise2D::Get(double x, double y) const {
    double sum = 0.0;
    double weight = 1.0;
    for (uint64_t k = 0; k < octaves_.size(); ++k, weight *= 0.5) {
        int64_t size = int64_t(baseGridSize_ << k);
        if (size <= 0)
            continue;
        const std::vector<double>& table = octaves_[k];
        double px = double(size) * x;
        double py = double(size) * y;
        double floorX = std::floor(px);
        double floorY = std::floor(py);
        // Negative coordinates wrap too: with size 4, x = -0.1 gives px = -0.4, floor -1, cell 3
        // and fx 0.6.
        int64_t cellX = PositiveModulo(TruncateToInt64(floorX), size);
        int64_t cellY = PositiveModulo(TruncateToInt64(floorY), size);
        double fx = px - floorX;
        double fy = py - floorY;
        double best = INFINITY;
        // The neighbours of a cell in [0, size) wrap by at most one period: no division.
        auto wrap = [size](int64_t v) { return v < 0 ? v + size : v >= size ? v - size : v; };
        for (int64_t dx = -1; dx <= 1; ++dx) {
            int64_t nx = wrap(cellX + dx);
            for (int64_t dy = -1; dy <= 1; ++dy) {
                int64_t ny = wrap(cellY + dy);
                size_t index = 2 * size_t(nx * size + ny);
                // The unwrapped dx keeps distances right across the seam; only the table lookup
                // uses the wrapped cell.
                double ex = double(dx) + table[index] - fx;
                double ey = double(dy) + table[index + 1] - fy;
                best = std::min(best, ex * ex + ey * ey);
            }
        }
        sum += weight * std::sqrt(best);
    }
    return sum;
}

void CellularNoise2D::Clear() {
    octaves_.clear();
    octaves_.shrink_to_fit();
}
