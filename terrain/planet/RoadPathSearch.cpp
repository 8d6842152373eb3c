/*
 * Turns generated terrain into a coarse grid and finds a road across it. FillRoadGridCells has to
 * summarise the big chunks before FindRoadPath runs, since an unfilled grid cell counts as
 * blocked. FindRoadPath works in grid cells relative to the grid's corner: it grows a node map
 * through RoadPathSearch, follows the parents back from the goal, then drops points wherever
 * IsSegmentClear finds a straight run. Search and thinning share that node map, and
 * EnsureNeighbours fills in what the search left unexpanded. BezierCurve2D stands apart and only
 * evaluates a curve from its control points.
 */
#include "terrain/planet/RoadPathSearch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <list>

#include "core/MathHelpers.h"
#include "terrain/Terrain.h"
#include "terrain/planet/Biome.h"

namespace road_path_search {
namespace {

using Node_t = VECTOR3<int64_t>;

// Steps go along x or z only, so the searched nodes keep the start's y.
constexpr std::array<Node_t, 4> kDirections{Node_t{0, 0, -1}, Node_t{0, 0, 1}, Node_t{-1, 0, 0}, Node_t{1, 0, 0}};

double Length3(const Node_t& a, const Node_t& b) {
    const double dx = double(a.x - b.x), dy = double(a.y - b.y), dz = double(a.z - b.z);
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

/// The node with its neighbours, computing them first when the search never expanded it.
PathNode* EnsureNeighbours(const RoadPathSearch& search, PathNodeMap_t& nodes, const Node_t& position) {
    // A position the map has never held yields null, which callers treat as blocked.
    const auto found = nodes.find(position);
    if (found == nodes.end())
        return nullptr;
    PathNode& node = found->second;
    if (!(node.flags & PathNode::kNeighboursComputed)) {
        PathNodeMap_t accepted;
        search.ExpandNeighbours(kDirections, accepted, position, node);
        for (auto& [at, value] : accepted) {
            // Known positions keep their g and parent, and only new ones are added. Inserting into
            // a std::map leaves references valid, so `node` may still be used afterwards.
            nodes.try_emplace(at, std::move(value));
            node.neighbours.insert(at);
        }
        node.flags |= PathNode::kNeighboursComputed;
    }
    return &node;
}

/// Whether a road can run straight from `a` to `m` through cells that each step into the next:
/// the cells the segment crosses are walked in order, a diagonal crossing needing both side
/// cells and the corner.
bool IsSegmentClear(const RoadPathSearch& search, PathNodeMap_t& nodes, const Node_t& a, const Node_t& m) {
    // Walk from (0, 0) to (2, 1): the length is 2.236, x boundaries lie at 0.559 and 1.677, the
    // first z boundary at 1.118. The cells entered are therefore (1, 0), (1, 1) and (2, 1), where
    // the loop ends.
    const double dx = double(m.x - a.x), dz = double(m.z - a.z);
    const double length = std::sqrt(dx * dx + dz * dz);
    if (length <= 0.0)
        return true;
    const int64_t sx = dx > 0 ? 1 : (dx < 0 ? -1 : 0), sz = dz > 0 ? 1 : (dz < 0 ? -1 : 0);
    const double ux = std::fabs(dx) / length, uz = std::fabs(dz) / length;
    // An axis the segment does not move along gets an infinite boundary distance, so std::min
    // never picks it and nothing divides by zero.
    constexpr double kNever = std::numeric_limits<double>::infinity();
    // The walk starts at the centre of a's cell, so the first boundary is half a cell away.
    double nextX = sx != 0 ? 0.5 / ux : kNever, nextZ = sz != 0 ? 0.5 / uz : kNever;
    const double stepX = sx != 0 ? 1.0 / ux : kNever, stepZ = sz != 0 ? 1.0 / uz : kNever;
    Node_t cell = a;
    while (cell.x != m.x || cell.z != m.z) {
        const double t = std::min(nextX, nextZ);
        if (t >= length)
            return false;
        // Exact comparison works because t is a copy of one of the two values. Both are true when
        // the segment passes through a cell corner.
        const bool crossX = nextX == t, crossZ = nextZ == t;
        const PathNode* current = EnsureNeighbours(search, nodes, cell);
        if (current == nullptr)
            return false;
        const Node_t entered{cell.x + (crossX ? sx : 0), cell.y, cell.z + (crossZ ? sz : 0)};
        if (sx == 0 || sz == 0) {
            if (!current->neighbours.contains(entered))
                return false;
        } else {
            // An oblique segment needs both sides and the corner at every step, even when it
            // crosses just one boundary there. This keeps a strip beside the line free as well, so
            // a road cannot squeeze past a blocked cell.
            const Node_t sideX{cell.x + sx, cell.y, cell.z}, sideZ{cell.x, cell.y, cell.z + sz};
            const Node_t corner{cell.x + sx, cell.y, cell.z + sz};
            if (!current->neighbours.contains(sideX) || !current->neighbours.contains(sideZ))
                return false;
            const PathNode* viaX = EnsureNeighbours(search, nodes, sideX);
            const PathNode* viaZ = EnsureNeighbours(search, nodes, sideZ);
            if (viaX == nullptr || viaZ == nullptr || !viaX->neighbours.contains(corner) ||
                !viaZ->neighbours.contains(corner))
                return false;
        }
        if (crossX)
            nextX += stepX;
        if (crossZ)
            nextZ += stepZ;
        cell = entered;
    }
    return true;
}

} // namespace
} // namespace road_path_search

void FillRoadGridCells(RoadGrid_t& grid, int64_t firstX, int64_t firstZ, const GeneratedData& data,
                       const std::vector<const BiomeBase_t*>& biomes) {
    constexpr int64_t kCell = RoadGrid_t::kCellsPerSide;
    constexpr int64_t kCellsPerBigChunk = int64_t(GeneratedData::kSide) / kCell;
    // Reused for each grid cell; n runs from 0 to 63, so no id of the previous cell survives.
    std::array<uint16_t, kCell * kCell> ids{};
    for (int64_t cx = 0; cx < kCellsPerBigChunk; ++cx)
        for (int64_t cz = 0; cz < kCellsPerBigChunk; ++cz) {
            RoadGridCell& cell = grid.At(firstX + cx, firstZ + cz);
            // The tile shortcut holds only while a tile is as wide as a grid cell; a change to
            // either size stops the build here.
            static_assert(kCell == int64_t(GeneratedData::kTileCells));
            if (data.tilesSummarised) {
                // The block's tile summary holds the same three figures.
                const size_t tile = size_t(cx) * GeneratedData::kTilesPerSide + size_t(cz);
                const uint16_t main = data.tileMainBiome[tile];
                cell.biome = main < biomes.size() ? biomes[main] : nullptr;
                cell.lowest = cell.biome ? data.tileMinHeight[tile] : 0;
                cell.highest = cell.biome ? data.tileMaxHeight[tile] : 0;
                continue;
            }
            // Opposite extremes, so the first height read replaces both.
            uint16_t lowest = 0xFFFF, highest = 0;
            size_t n = 0;
            for (int64_t x = cx * kCell; x < (cx + 1) * kCell; ++x)
                for (int64_t z = cz * kCell; z < (cz + 1) * kCell; ++z) {
                    const uint16_t h = data.Height(x, z);
                    lowest = std::min(lowest, h);
                    highest = std::max(highest, h);
                    ids[n++] = data.Biome(size_t(x), size_t(z));
                }
            const uint16_t best = GeneratedData::MostFrequentBiome(ids);
            // Without a biome the heights are zeroed too, which leaves the cell equal to a
            // default, blocked one.
            cell.biome = best < biomes.size() ? biomes[best] : nullptr;
            cell.lowest = cell.biome ? lowest : 0;
            cell.highest = cell.biome ? highest : 0;
        }
}

double RoadPathSearch::LineDistance(const VECTOR3<int64_t>& position) const {
    const double dx = double(position.x - start_.x), dz = double(position.z - start_.z);
    const double lx = double(line_.x), ly = double(line_.y), lz = double(line_.z);
    const double lengthSquared = lx * lx + ly * ly + lz * lz;
    // u is the position along the line, 0 at the start and 1 at the goal. For a line of (10, 0,
    // 0), an offset of x 4, z 3 gives u = 0.4 and distance 3; x 13, z 4 gives u = 1.3 and is
    // measured from the goal as 5. A line of zero length falls back to the distance from the
    // start.
    const double u = lengthSquared > 0.0 ? (dx * lx + dz * lz) / lengthSquared : 0.0;
    if (u < 0.0)
        return std::sqrt(dx * dx + dz * dz);
    if (u > 1.0)
        return std::sqrt((lx - dx) * (lx - dx) + (lz - dz) * (lz - dz));
    const double px = lx * u - dx, pz = lz * u - dz;
    return std::sqrt(px * px + pz * pz);
}

bool RoadPathSearch::IsPassable(int64_t x, int64_t z) const {
    if (!RoadGrid_t::Contains(x, z))
        return false;
    const RoadGridCell& cell = grid_.At(x, z);
    // Heights 100 to 104 pass, 100 to 105 do not.
    if (cell.biome == nullptr || cell.highest < cell.lowest || cell.highest - cell.lowest > kHeightTolerance)
        return false;
    // Where the biome has a liquid block, even the lowest ground of the cell must reach
    // groundHeight_; a biome without one has no such limit.
    return cell.biome->LiquidBlock == 0 || cell.lowest >= groundHeight_;
}

void RoadPathSearch::ExpandNeighbours(std::span<const VECTOR3<int64_t>> directions, PathNodeMap_t& out,
                                      const VECTOR3<int64_t>& position, const PathNode& node) const {
    for (const VECTOR3<int64_t>& direction : directions) {
        const VECTOR3<int64_t> next = position + direction;
        const double lineDistance = LineDistance(next);
        // A distance of exactly 16 is still inside; the negated form also turns away a NaN.
        if (!(lineDistance <= kCorridorWidth))
            continue;
        // Positions stay within 1 to 382, so the 3 x 3 square checked below never leaves the grid.
        if (next.x < 1 || next.x > RoadGrid_t::kSide - 2 || next.z < 1 || next.z > RoadGrid_t::kSide - 2)
            continue;
        bool passable = true;
        for (int64_t ox = -1; ox <= 1 && passable; ++ox)
            for (int64_t oz = -1; oz <= 1 && passable; ++oz)
                passable = IsPassable(next.x + ox, next.z + oz);
        if (!passable)
            continue;
        PathNode neighbour;
        neighbour.g = node.g + 1.0;
        neighbour.parent = position;
        neighbour.lineDistance = lineDistance;
        out.emplace(next, std::move(neighbour));
    }
}

bool FindRoadPath(const Terrain& terrain, uint16_t groundHeight, const VECTOR3<int64_t>& start,
                  const VECTOR3<int64_t>& target, uint64_t roadId, const VECTOR2<int64_t>& gridOrigin,
                  const RoadGrid_t& grid, BigChunkPath& out, const RoadSkipLimit_t& skipLimit) {
    using namespace road_path_search;
    constexpr int64_t kCell = RoadGrid_t::kCellsPerSide;
    const VECTOR2<int64_t> flat = terrain.GetCellDifference2D({start.x, start.z}, {target.x, target.z});
    const Node_t line{flat.x / kCell, (target.y - start.y) / kCell, flat.y / kCell};
    const double straight = Length3(line, Node_t{0, 0, 0});
    // The start relative to the grid's corner the short way round, as every big chunk of the
    // block lies within reach of the centre.
    const VECTOR2<int64_t> fromOrigin = terrain.GetCellDifference2D(gridOrigin, {start.x, start.z});
    const Node_t s{fromOrigin.x / kCell, start.y / kCell, fromOrigin.y / kCell};
    const Node_t goal = s + line;

    // The search keeps references to `s`, `line` and `grid`, so these must outlive it.
    const RoadPathSearch search(s, line, grid, groundHeight);
    PathNodeMap_t nodes;
    // Ordered by estimated total cost, cheapest first; a multimap because different positions
    // often share a cost.
    std::multimap<double, Node_t> open;
    nodes.emplace(s, PathNode{});
    open.emplace(0.0, s);
    // Limits the detour: for a straight distance of 100 grid cells, a node is expanded only while
    // g plus the distance left is below 182.
    const double bound = 1.5 * straight + 32.0;
    bool found = false;
    Node_t reached = s;
    while (!open.empty()) {
        const Node_t position = open.begin()->second;
        open.erase(open.begin());
        PathNode& node = nodes.at(position);
        const double h = Length3(position, goal);
        // Height is left out because steps never change y, while the goal's y may differ from the
        // start's.
        if (position.x == goal.x && position.z == goal.z) {
            found = true;
            reached = position;
            break;
        }
        // A skipped node stays in the map without its flag, so the thinning can still expand it
        // through EnsureNeighbours.
        if (!(h + node.g < bound))
            continue;
        PathNodeMap_t accepted;
        search.ExpandNeighbours(kDirections, accepted, position, node);
        for (auto& [at, value] : accepted) {
            // The first discovery of a position fixes its g and parent, and it enters the open
            // list just once. Corridor distance is part of the cost, which draws the road towards
            // the straight line.
            const auto [inserted, isNew] = nodes.try_emplace(at, value);
            if (isNew)
                open.emplace(value.g + Length3(at, goal) + value.lineDistance, at);
            // Known positions are recorded as well, since the thinning needs the full set of
            // permitted steps, including the one back to the parent.
            node.neighbours.insert(at);
        }
        node.flags |= PathNode::kNeighboursComputed;
    }
    if (!found)
        return false;

    // Target side first, as the parents lead back to the start.
    std::list<Node_t> path;
    // The start has only a default parent, so the walk must stop on reaching `s`.
    for (Node_t at = reached;; at = nodes.at(at).parent) {
        path.push_back(at);
        if (at == s)
            break;
    }

    // Each anchor drops the points after it as long as the direct segment stays clear. With no
    // limit, five nodes in a clear row shrink to the two ends. Erasing from a std::list leaves
    // `anchor` valid.
    for (auto anchor = path.begin(); anchor != path.end(); ++anchor) {
        // A limit of 0 keeps the point next to this anchor.
        uint64_t attempts = skipLimit ? skipLimit() : std::numeric_limits<uint64_t>::max();
        while (attempts > 0) {
            --attempts;
            const auto skipped = std::next(anchor);
            if (skipped == path.end())
                break;
            const auto after = std::next(skipped);
            if (after == path.end())
                break;
            const double ax = double(after->x - anchor->x), az = double(after->z - anchor->z);
            if (std::sqrt(ax * ax + az * az) < 1.0)
                break;
            if (!IsSegmentClear(search, nodes, *after, *anchor))
                break;
            path.erase(skipped);
        }
    }

    const size_t first = out.size();
    // Reversed into start-to-target order and moved to cell centres: grid x 10 with an origin of
    // 1000 becomes 1000 + 80 + 4 = 1084.
    for (auto at = path.rbegin(); at != path.rend(); ++at)
        out.push_back(BigChunkPathPoint{
            {gridOrigin.x + kCell * at->x + kCell / 2, kCell * at->y, gridOrigin.y + kCell * at->z + kCell / 2}, roadId});
    // The start is written last, so a path of a single point ends up holding the start.
    out.back().position = target;
    out[first].position = start;
    return true;
}

// Four points give the coefficients 1, 3, 3, 1. The points are not copied and must outlive the
// curve; with none, the loop does not run and size() - 1 is never used.
BezierCurve2D::BezierCurve2D(std::span<const VECTOR2<double>> points) : points_(points) {
    coefficients_.reserve(points.size());
    for (size_t i = 0; i < points.size(); ++i)
        coefficients_.push_back(BinomialCoefficient(points.size() - 1, i));
}

VECTOR2<double> BezierCurve2D::Evaluate(double t) const {
    VECTOR2<double> result{0, 0};
    const size_t n = points_.size();
    if (n == 0)
        return result;
    t = std::clamp(t, 0.0, 1.0);
    for (size_t i = 0; i < n; ++i) {
        // Three points at t = 0.5 weigh 0.25, 0.5 and 0.25. At t = 0 the first point comes out
        // exactly, as std::pow(0, 0) is 1.
        const double weight =
            double(coefficients_[i]) * std::pow(1.0 - t, double(n - 1 - i)) * std::pow(t, double(i));
        result.x += weight * points_[i].x;
        result.y += weight * points_[i].y;
    }
    return result;
}
