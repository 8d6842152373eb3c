#pragma once
// Rivers of a planet: water droplets run downhill over a coarse grid of the whole surface, and
// the grid remembers where water flowed. The biome grid fills the heights and the cells where a
// river may rise, runs the simulation, and paints river biomes where water flowed. The grid
// belongs to the one thread that builds the biome grid; it takes no lock.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/Vector.h"

/// Where water flowed through one cell: the smoothed amount and direction, and the running totals
/// of what entered. All zero in a cell no droplet reached.
struct RiverFlowState {
    float water = 0; ///< smoothed amount of water that flowed through
    float flowX = 0, flowZ = 0;
    float waterSum = 0; ///< running total of the water that entered
    float flowSumX = 0, flowSumZ = 0;
};

/// The flow grid: `columns` cells along x (wrapping) and `rows` interior rows along z with a
/// border row at each end, cell (x, z) at x x (rows + 2) + z. Heights and sources are held for
/// every cell; the flow only for the runs of cells droplets reached (few of a planet's cells), so
/// the grid costs about five bytes a cell.
class RiverFlowGrid {
public:
    RiverFlowGrid(uint32_t columns, uint32_t rows);

    /// The index of cell (x wrapped, z); z within 0 ... rows + 1.
    size_t Index(int64_t x, int64_t z) const;
    float& Height(int64_t x, int64_t z) { return heights[Index(x, z)]; }
    uint8_t& Source(int64_t x, int64_t z) { return sources[Index(x, z)]; }
    /// The flow through cell `index` (zero where no droplet came).
    RiverFlowState Flow(size_t index) const;
    RiverFlowState Flow(int64_t x, int64_t z) const { return Flow(Index(x, z)); }
    /// The flow of cell `index`, made (zero) on first use.
    RiverFlowState& FlowToWrite(size_t index);
    /// 32 passes of droplets from the source cells, drawn from xorshift `seed` (0 counts as 1),
    /// each pass followed by the smoothing of every cell's water and flow.
    void SimulateFlow(uint64_t seed);
    /// The unit surface normal (y up) at cell (x wrapped, z).
    VECTOR3<double> GetNormal(int64_t x, int64_t z) const;

    const uint32_t columns, rows;
    std::vector<float> heights;
    std::vector<uint8_t> sources; ///< non-zero where a droplet may start

private:
    /// Cells per block of flow states; a block is made when a droplet first reaches one of its cells.
    static constexpr size_t kFlowBlock = 256;
    std::vector<std::unique_ptr<RiverFlowState[]>> flowBlocks_;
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
