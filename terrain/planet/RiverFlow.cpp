/*
 * Finds where rivers run by letting droplets roll downhill from source cells over a height grid
 * that wraps in x. Heights and sources must be filled before SimulateFlow, which runs each droplet
 * to its end before starting the next. RiverDroplet::Step steers by the slope and the smoothed
 * flow but adds only to the running sums; SimulateFlow blends these into the smoothed flow after
 * each pass, so a droplet feels the water of earlier passes, not of its own.
 */
#include "terrain/planet/RiverFlow.h"

#include <cmath>

#include "core/MathHelpers.h"
#include "core/Random.h"

namespace {

/// Heights below it are sinks that swallow a droplet.
constexpr float kSinkHeight = -1048576.0f;

} // namespace

RiverFlowGrid::RiverFlowGrid(uint32_t columns, uint32_t rows)
    : columns(columns), rows(rows), heights(size_t(uint64_t(columns) * (uint64_t(rows) + 2)), 0.0f),
      sources(heights.size(), 0), flowBlocks_(DivideRoundUp(heights.size(), kFlowBlock)) {}

// z is not checked, so callers must keep it in range. With 100 columns and 8 rows, (-1, 3) gives
// 99 * 10 + 3 = 993.
size_t RiverFlowGrid::Index(int64_t x, int64_t z) const {
    return size_t(PositiveModulo(x, int64_t(columns)) * (int64_t(rows) + 2) + z);
}

RiverFlowState RiverFlowGrid::Flow(size_t index) const {
    const std::unique_ptr<RiverFlowState[]>& block = flowBlocks_[index / kFlowBlock];
    return block ? block[index % kFlowBlock] : RiverFlowState{};
}

RiverFlowState& RiverFlowGrid::FlowToWrite(size_t index) {
    std::unique_ptr<RiverFlowState[]>& block = flowBlocks_[index / kFlowBlock];
    if (!block)
        block = std::make_unique<RiverFlowState[]>(kFlowBlock);
    return block[index % kFlowBlock];
}

VECTOR3<double> RiverFlowGrid::GetNormal(int64_t x, int64_t z) const {
    const double own = heights[Index(x, z)];
    VECTOR3<double> sum{0, 0, 0};
    for (const auto& [sx, sz] : {std::pair{1, 1}, std::pair{-1, -1}, std::pair{1, -1}, std::pair{-1, 1}}) {
        if (z + sz < 0 || z + sz > int64_t(rows) + 1)
            continue;
        // Ground rising by 1 per cell along x adds -1 here for each of the four pairs, so the
        // normal leans downhill, and Step can add it to the velocity directly.
        sum.x += -sx * (double(heights[Index(x + sx, z)]) - own);
        sum.y += 1.0;
        sum.z += -sz * (double(heights[Index(x, z + sz)]) - own);
    }
    const double length = std::sqrt(sum.x * sum.x + sum.y * sum.y + sum.z * sum.z);
    if (length == 0)
        return sum;
    return {sum.x / length, sum.y / length, sum.z / length};
}

bool RiverDroplet::Step(RiverFlowGrid& grid) {
    const int64_t cx = int64_t(std::floor(x)), cz = int64_t(std::floor(z));
    if (cz < 0 || cz >= int64_t(grid.rows) + 2)
        return false;
    const size_t index = grid.Index(cx, cz);
    if (steps > 2000 || double(water) < 0.01 || grid.heights[index] < kSinkHeight)
        return false;
    // Fetched only after the ending tests, so a droplet that ends here creates no block.
    RiverFlowState& cell = grid.FlowToWrite(index);
    const VECTOR3<double> n = grid.GetNormal(cx, cz);
    velocityX += 5 * n.x;
    velocityZ += 5 * n.z;
    const double fx = cell.flowX, fz = cell.flowZ;
    const double flowLength = std::sqrt(fx * fx + fz * fz);
    double speed = std::sqrt(velocityX * velocityX + velocityZ * velocityZ);
    // Both lengths are divisors below. The pull scales with the cosine between flow and movement,
    // so flow at right angles has no effect.
    if (flowLength != 0 && speed != 0) {
        // Water already flowing through the cell pulls the droplet along, the more strongly the
        // less water the cell has carried.
        const double k = ((fx / flowLength) * (velocityX / speed) + (fz / flowLength) * (velocityZ / speed)) /
                         (double(cell.water) + double(water));
        velocityX += fx * k;
        velocityZ += fz * k;
        speed = std::sqrt(velocityX * velocityX + velocityZ * velocityZ);
    }
    if (speed != 0) {
        constexpr double kStepLength = 1.4142135381698608; // sqrt(2) in single precision
        velocityX = velocityX / speed * kStepLength;
        velocityZ = velocityZ / speed * kStepLength;
    }
    x += velocityX;
    z += velocityZ;
    // `cell` is still the cell just left, and it receives the water held before the loss below.
    cell.waterSum += water;
    cell.flowSumX += float(velocityX) * water;
    cell.flowSumZ += float(velocityZ) * water;
    water = float(double(water) * 0.999);
    ++steps;
    return true;
}

void RiverFlowGrid::SimulateFlow(uint64_t seed) {
    XOrShift_RNG_64 rng(seed);
    // 8192 columns by 4096 rows give 4096 tries and at most 64 droplets a pass. Under 8192 cells
    // there are no tries, so the modulo never sees a zero size.
    const uint64_t tries = (uint64_t(columns) * rows) / 8192, maxDroplets = DivideRoundUp(tries, 64);
    for (int pass = 0; pass < 32; ++pass) {
        uint64_t started = 0;
        for (uint64_t attempt = 0; attempt < tries && started < maxDroplets; ++attempt) {
            const uint64_t a = rng.Next(), b = rng.Next();
            const int64_t x = int64_t(b % columns), z = int64_t(a % rows) + 1;
            if (!sources[Index(x, z)])
                continue;
            RiverDroplet droplet;
            droplet.x = double(x);
            droplet.z = double(z);
            while (droplet.Step(*this)) {
            }
            ++started;
        }
        // A cell no droplet reached holds zeros, which the smoothing keeps: only blocks made count.
        for (const std::unique_ptr<RiverFlowState[]>& block : flowBlocks_) {
            if (!block)
                continue;
            for (size_t i = 0; i < kFlowBlock; ++i) {
                RiverFlowState& cell = block[i];
                // The sums are not reset between passes. A cell that received 10 in the first pass
                // and nothing later goes 1, 1.9, 2.71 and on towards 10.
                cell.water = 0.9f * cell.water + 0.1f * cell.waterSum;
                cell.flowX = 0.9f * cell.flowX + 0.1f * cell.flowSumX;
                cell.flowZ = 0.9f * cell.flowZ + 0.1f * cell.flowSumZ;
            }
        }
    }
}
