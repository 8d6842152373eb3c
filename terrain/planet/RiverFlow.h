#pragma once
// Rivers of a planet: water droplets run downhill over a coarse grid of the whole surface, and
// the grid remembers where water flowed. The biome grid fills the heights and the cells where a
// river may rise, runs the simulation, and paints river biomes where water flowed. The grid
// belongs to the one thread that builds the biome grid; it takes no lock.
#include <cstdint>
#include <vector>

#include "core/Vector.h"

/// One cell of the flow grid.
struct RiverFlowCell {
    float height = 0;
    uint8_t source = 0; ///< non-zero where a droplet may start
    float water = 0;    ///< smoothed amount of water that flowed through
    float flowX = 0, flowZ = 0;
    float waterSum = 0; ///< running total of the water that entered
    float flowSumX = 0, flowSumZ = 0;
};

/// The flow grid: `columns` cells along x (wrapping) and `rows` interior rows along z with a
/// border row at each end, cell (x, z) at x x (rows + 2) + z.
class RiverFlowGrid {
public:
    RiverFlowGrid(uint32_t columns, uint32_t rows)
        : columns(columns), rows(rows), cells(size_t(uint64_t(columns) * (uint64_t(rows) + 2))) {}

    /// The cell (x wrapped, z); z within 0 ... rows + 1.
    RiverFlowCell& At(int64_t x, int64_t z);
    const RiverFlowCell& At(int64_t x, int64_t z) const { return const_cast<RiverFlowGrid*>(this)->At(x, z); }
    /// 32 passes of droplets from the source cells, drawn from xorshift `seed` (0 counts as 1),
    /// each pass followed by the smoothing of every cell's water and flow.
    void SimulateFlow(uint64_t seed);
    /// The unit surface normal (y up) at cell (x wrapped, z).
    VECTOR3<double> GetNormal(int64_t x, int64_t z) const;

    const uint32_t columns, rows;
    std::vector<RiverFlowCell> cells;
};

/// One droplet of the simulation.
struct RiverDroplet {
    uint32_t steps = 0;
    double x = 0, z = 0;
    double velocityX = 0, velocityZ = 0;
    float water = 1.0f;

    /// Moves the droplet one step and leaves its water in the cell it left; false when it has
    /// ended (it left across a border row, ran 2001 moves, dried up, or a sink swallowed it).
    bool Step(RiverFlowGrid& grid);
};
