#pragma once
// The road search between two points of interest: an A* walk over a coarse grid of 8 x 8-cell
// summaries of the 3 x 3 big chunks around a big chunk, kept in a corridor around the straight
// line and away from steep, flooded or blocked ground, then thinned to the anchors a smooth road
// needs. Everything here belongs to the one generation job that runs it; no lock is taken.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <vector>

#include "core/Vector.h"
#include "terrain/planet/BigPlanetChunk.h"

class Terrain;
struct BiomeBase_t;

/// One 8 x 8-cell summary of the road grid.
struct RoadGridCell {
    /// The biome that covers most of the 64 cells; null blocks the cell.
    const BiomeBase_t* biome = nullptr;
    uint16_t lowest = 0;
    uint16_t highest = 0;
};

/// The road grid over a 3 x 3 block of big chunks: 384 x 384 cells, cell (x, z) summarising the
/// terrain cells from origin + 8 x (x, z). Every cell starts blocked.
class RoadGrid_t {
public:
    static constexpr int64_t kSide = 384;
    static constexpr int64_t kCellsPerSide = 8;
    RoadGrid_t() : cells_(size_t(kSide * kSide)) {}
    RoadGridCell& At(int64_t x, int64_t z) { return cells_[size_t(x * kSide + z)]; }
    const RoadGridCell& At(int64_t x, int64_t z) const { return cells_[size_t(x * kSide + z)]; }
    static bool Contains(int64_t x, int64_t z) { return x >= 0 && x < kSide && z >= 0 && z < kSide; }
    /// Blocks the cell; nothing outside the grid.
    void Block(int64_t x, int64_t z) {
        if (Contains(x, z))
            At(x, z) = RoadGridCell{};
    }

private:
    std::vector<RoadGridCell> cells_;
};

/// Fills the 128 x 128 grid cells from (firstX, firstZ) with the summaries of one big chunk's
/// cached data: each cell's lowest and highest height among its 64 cells and the biome whose
/// index occurs most often there (the lowest index on a tie), looked up in `biomes` (an index
/// past the list blocks the cell).
void FillRoadGridCells(RoadGrid_t& grid, int64_t firstX, int64_t firstZ, const GeneratedData& data,
                       const std::vector<const BiomeBase_t*>& biomes);

/// One node of the search, by grid position.
struct PathNode {
    static constexpr uint32_t kNeighboursComputed = 1;
    double g = 0.0;
    uint32_t flags = 0;
    VECTOR3<int64_t> parent{0, 0, 0};
    /// The acceptable neighbours, filled when the node is expanded.
    std::set<VECTOR3<int64_t>> neighbours;
    /// Distance from the straight start-goal line, grid cells.
    double lineDistance = 0.0;
};
using PathNodeMap_t = std::map<VECTOR3<int64_t>, PathNode>;

/// Which neighbours of a grid position a road may step to: inside the corridor around the line,
/// off the grid border, and with every cell of the 3 x 3 square around it passable.
class RoadPathSearch {
public:
    static constexpr double kCorridorWidth = 16.0;
    static constexpr uint16_t kHeightTolerance = 4;

    RoadPathSearch(const VECTOR3<int64_t>& start, const VECTOR3<int64_t>& line, const RoadGrid_t& grid,
                   uint16_t groundHeight)
        : start_(start), line_(line), grid_(grid), groundHeight_(groundHeight) {}

    /// Adds to `out` every acceptable position `position` + direction, with its node (g one more
    /// than `node`'s, parent `position`); `out` orders them by position.
    void ExpandNeighbours(std::span<const VECTOR3<int64_t>> directions, PathNodeMap_t& out,
                          const VECTOR3<int64_t>& position, const PathNode& node) const;
    /// The distance of a grid position from the start-goal segment, in the x-z plane.
    double LineDistance(const VECTOR3<int64_t>& position) const;
    /// Whether a road may use a cell: it has a biome, its heights differ by at most the
    /// tolerance, and it is not under liquid.
    bool IsPassable(int64_t x, int64_t z) const;

private:
    const VECTOR3<int64_t>& start_;
    const VECTOR3<int64_t>& line_;
    const RoadGrid_t& grid_;
    const uint16_t groundHeight_;
};

/// How many inner points one anchor of a found path may drop; empty: no limit.
using RoadSkipLimit_t = std::function<uint64_t()>;

/// Searches a road from `start` to `target` (absolute cells) over `grid`, whose corner lies at
/// `gridOrigin` (cells x, z). On success appends the path to `out` (the exact start first, the
/// exact target last, grid-cell centres between, each carrying `roadId`) and returns true; on
/// failure returns false and leaves `out` unchanged. The target is reached the short way round
/// the planet (Terrain::GetCellDifference2D). `skipLimit` is asked once per anchor while the
/// path is thinned.
bool FindRoadPath(const Terrain& terrain, uint16_t groundHeight, const VECTOR3<int64_t>& start,
                  const VECTOR3<int64_t>& target, uint64_t roadId, const VECTOR2<int64_t>& gridOrigin,
                  const RoadGrid_t& grid, BigChunkPath& out, const RoadSkipLimit_t& skipLimit);

/// A Bezier curve over borrowed control points (x, z cells), with its binomial coefficients.
class BezierCurve2D {
public:
    explicit BezierCurve2D(std::span<const VECTOR2<double>> points);
    /// The point at t, t clamped to [0, 1]; (0, 0) without control points.
    VECTOR2<double> Evaluate(double t) const;

private:
    std::span<const VECTOR2<double>> points_;
    std::vector<uint64_t> coefficients_;
};
