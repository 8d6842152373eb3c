// Writing a tree: crowns, branch collars and trunk cylinders into a chunk or a sub-chunk map, the
// giant-trunk boxes, and the special blocks that let a tree's leaves decay once their logs go.
#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <unordered_map>

#include "items/ItemHandle.h"
#include "terrain/SpecialBlocks.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/objects/TerrainObjectTree.h"
#include "terrain/objects/TreeCaches.h"
#include "terrain/Terrain.h"
#include "terrain/objects/TreeWriting.h"

using TreeWriting::Cell_t;
using Segment_t = TerrainObjectTree::Segment_t;

namespace {

using TreeWriting::kTwoPi;

// Masking the low four bits also works below zero in two's complement: -1 gives 15 here and -16 in
// SubOrigin, and -16 + 15 is -1 again. A division or remainder would round towards zero and break
// this.
uint8_t SubIndex(int64_t v) { return uint8_t(v & 15); }
Cell_t SubOrigin(const Cell_t& c) { return {c.x & ~int64_t(15), c.y & ~int64_t(15), c.z & ~int64_t(15)}; }

/// Where the trunk and collar cells go: the chunk (cells only inside it) or the sub-chunk map.
struct TrunkWriter_t {
    // Held by reference, so the target must outlive the writer. WriteBlocks keeps both on its
    // stack.
    const TreeWriteTarget_t& target;

    /// A collar cell: written inside the chunk without model removal and without a record.
    void Collar(const Cell_t& c) const {
        if (target.subChunks != nullptr)
            target.subChunks->Set(c, 0);
        else if (uint32_t* cell = TreeWriting::ChunkCell(target, c))
            *cell = target.values[0];
    }
    /// A cell of a thick cylinder (in the chunk mode y may be -1: only the cell above is touched).
    void Thick(const Cell_t& c) const {
        if (target.subChunks != nullptr) {
            target.subChunks->Set(c, 0);
            TreeWriting::Record(target, c, 0);
            return;
        }
        // The index is not range-checked here. It relies on WriteCylinder having clamped x and z
        // to 0..127 and y to -1..127. Cell (1, 2, 3) lands at 16384 + 256 + 3 = 16643.
        if (c.y >= 0) {
            target.chunk->cells[size_t(c.x * 16384 + c.y * 128 + c.z)] = target.values[0];
            TreeWriting::RemoveModels(target, c);
        }
        // The cell above loses its models too. The bound keeps y + 1 inside the chunk, and y = -1
        // reaches the chunk's bottom layer this way.
        if (c.y < 127)
            TreeWriting::RemoveModels(target, {c.x, c.y + 1, c.z});
        if (c.y >= 0)
            TreeWriting::Record(target, c, 0);
    }
    /// A point of a thin branch.
    void Thin(const Cell_t& c) const {
        if (target.subChunks != nullptr) {
            target.subChunks->Set(c, 0);
            return;
        }
        // Unlike Thick, this gets points straight from a line that was never clipped to the chunk,
        // so it tests every axis itself. It makes no Record call either.
        if (c.x < 0 || c.x > 127 || c.z < 0 || c.z > 127)
            return;
        if (c.y >= 0 && c.y <= 127) {
            target.chunk->cells[size_t(c.x * 16384 + c.y * 128 + c.z)] = target.values[0];
            TreeWriting::RemoveModels(target, c);
        }
        if (c.y >= -1 && c.y < 127)
            TreeWriting::RemoveModels(target, {c.x, c.y + 1, c.z});
    }
};

// Weights the four control points so that the weights sum to 1: t = 0 gives b0, t = 1 gives b3,
// and t = 0.5 mixes them 1/8, 3/8, 3/8, 1/8.
VECTOR3<double> Cubic(const VECTOR3<double>& b0, const VECTOR3<double>& b1, const VECTOR3<double>& b2,
                      const VECTOR3<double>& b3, double t) {
    const double s = 1 - t;
    return b0 * (s * s * s) + b1 * (3 * s * s * t) + b2 * (3 * s * t * t) + b3 * (t * t * t);
}

/// The Bezier curves that join a branch of radius 1.5 or more to its parent's tip.
void WriteCollar(const TrunkWriter_t& writer, const Segment_t& s, const Segment_t& a, const VECTOR3<double>& o) {
    const VECTOR3<double> e = a.Tip() + o;
    const VECTOR3<double> mid = s.start + o + s.direction * (0.5 * s.length);
    const VECTOR3<double> quarter = s.start + o + s.direction * (0.25 * s.length);
    // Takes the branch's azimuth out of its frame, so one theta can run round both the parent's
    // ring and the branch's ring and the curves do not twist. The lookup in the branch's profile
    // adds the azimuth back.
    MATRIX3 f;
    MATRIX3::Multiply(f, s.rotation, MATRIX3::FromAxisAngle({0, 1, 0}, -s.azimuth));
    const VECTOR3<double> p0 = TreeWriting::Column0(a.rotation), p2 = TreeWriting::Column2(a.rotation);
    const VECTOR3<double> f0 = TreeWriting::Column0(f), f2 = TreeWriting::Column2(f);
    const double qp = a.radius * a.endRadiusFactor;
    // The branch's tapered radius at half its length, and below that at a quarter. With radius 4
    // and end factor 0.5 these are 3 and 3.5.
    const double rm = (1 + (s.endRadiusFactor - 1) * 0.5) * s.radius;
    const double rq = (1 + (s.endRadiusFactor - 1) * 0.25) * s.radius;
    // Concentric rings fill the collar's inside as well as its skin. For qp = 3.2 there are 4
    // rings at fractions 0, 0.29, 0.57 and 0.86, with 1, 5, 11 and 17 curves. A parent tip thinner
    // than one cell has a single ring, which gets fraction 1 and one curve.
    const int64_t rings = int64_t(qp) + 1;
    for (int64_t k = 0; k < rings; ++k) {
        const double frac = rings == 1 ? 1.0 : double(k) / (double(rings) - 0.5);
        const int64_t n = k == 0 ? 1 : int64_t(frac * qp * kTwoPi);
        for (int64_t j = 0; j < n; ++j) {
            const double theta = double(j) / double(n) * kTwoPi;
            const VECTOR3<double> u = p0 * std::cos(theta) + p2 * std::sin(theta);
            const VECTOR3<double> w = f0 * std::cos(theta) + f2 * std::sin(theta);
            const double fa = a.hasProfile ? SampleRadiusProfile(a.profile, theta) : 1.0;
            const double fs = s.hasProfile ? SampleRadiusProfile(s.profile, theta + s.azimuth) : 1.0;
            const VECTOR3<double> P0 = e + u * (fa * frac * qp);
            const VECTOR3<double> P3 = mid + w * (fs * frac * rm);
            const VECTOR3<double> P2 = quarter + w * (fs * frac * rq);
            const double g = (P3 - P0).GetLength();
            VECTOR3<double> b0, b1;
            // When the ends are close, the curve starts h cells below the parent's tip and passes
            // P0 as a control point, which gives it room to bend. rho is the parent's radius at
            // that depth: with g = 3, branch length 8, parent length 20, radius 4 and end factor
            // 0.5, h is 1 and rho is 2.1 times frac.
            if (g < 0.5 * s.length) {
                const double h = std::min(0.5 * s.length - g, 0.5 * a.length);
                const double rho = ((a.endRadiusFactor - 1) * (1 - h / a.length) + 1) * a.radius * frac;
                b0 = e - a.direction * h + u * (fa * rho);
                b1 = P0;
            } else {
                // When the ends are far apart, the curve starts on the tip itself and b1 lies h
                // cells beyond it along the parent's axis, so the collar leaves in the parent's
                // direction. The parent's taper is extended past its tip to get rho there.
                const double h = std::min({g - 0.5 * s.length, 0.25 * s.length, 0.25 * a.length});
                const double rho = ((a.endRadiusFactor - 1) * (1 + h / a.length) + 1) * a.radius * frac;
                b0 = P0;
                b1 = e + a.direction * h + u * (fa * rho);
            }
            // Two steps for each whole cell of the straight distance: g = 5.7 gives 10 steps and
            // 11 points. Below one cell there are no steps and only b0 is written, hence the guard
            // against dividing by zero.
            const int64_t steps = 2 * int64_t(g);
            for (int64_t i = 0; i <= steps; ++i) {
                const double tau = steps == 0 ? 0.0 : double(i) / double(steps);
                writer.Collar(TreeWriting::Round(Cubic(b0, b1, P2, P3, tau)));
            }
        }
    }
}

/// The boxes of a giant trunk: its surface and end caps sampled, merged into 4 x 4 x 4 groups.
void GiantTrunkBoxes(const Segment_t& s, const VECTOR3<double>& o, std::vector<TerrainObject::AABB_t>& boxes) {
    // The wider of the two ends sets the number of shells and of lines per shell, so the spacing
    // suits the thicker end. The caller passes radii above 10 only, so p is at least 10 and a safe
    // divisor.
    const double ro = s.radius * std::max(s.endRadiusFactor, 1.0);
    const double re = s.radius * s.endRadiusFactor;
    const int64_t p = int64_t(ro);
    const VECTOR3<double> s0 = TreeWriting::Column0(s.rotation), s2 = TreeWriting::Column2(s.rotation);
    const VECTOR3<double> tip = s.Tip();
    std::set<Cell_t> cells;
    for (int64_t i = 0; i <= p; ++i) {
        const double frac = p + 1 == 1 ? 1.0 : double(i) / double(p);
        const int64_t lines = i == 0 ? 1 : int64_t(ro * kTwoPi * frac);
        // Only the two outermost shells are sampled along their whole length. Inner shells give
        // just their first and last points, which form the end caps, so the trunk's interior
        // yields no boxes.
        const bool surface = p + 1 - i <= 2;
        for (int64_t j = 0; j < lines; ++j) {
            const double theta = double(j) / double(lines) * kTwoPi;
            const double f = s.hasProfile ? SampleRadiusProfile(s.profile, theta) : 1.0;
            const VECTOR3<double> w = s0 * std::cos(theta) + s2 * std::sin(theta);
            const VECTOR3<double> a = s.start + o + w * (f * frac * s.radius);
            const VECTOR3<double> b = tip + o + w * (f * frac * re);
            const int64_t m = int64_t((b - a).GetLength()) + 1;
            for (int64_t k = 0; k < m; ++k) {
                if (!surface && k != 0 && k != m - 1)
                    continue;
                const double tau = m == 1 ? 0.0 : double(k) / double(m - 1);
                cells.insert(TreeWriting::Round(a + (b - a) * tau));
            }
        }
    }
    // Each pass takes the smallest remaining cell, gathers all others of its aligned 4 x 4 x 4
    // block and emits one box. The first cell is erased last, so every pass shrinks the set and
    // the loop ends.
    while (!cells.empty()) {
        const Cell_t h = *cells.begin();
        const Cell_t block{h.x & ~int64_t(3), h.y & ~int64_t(3), h.z & ~int64_t(3)};
        Cell_t low = h, high = h;
        for (auto it = std::next(cells.begin()); it != cells.end();) {
            const Cell_t& c = *it;
            if (c.x >= block.x && c.x < block.x + 4 && c.y >= block.y && c.y < block.y + 4 && c.z >= block.z &&
                c.z < block.z + 4) {
                low = {std::min(low.x, c.x), std::min(low.y, c.y), std::min(low.z, c.z)};
                high = {std::max(high.x, c.x), std::max(high.y, c.y), std::max(high.z, c.z)};
                it = cells.erase(it);
            } else {
                ++it;
            }
        }
        TerrainObject::AABB_t box;
        box.position = low;
        // The box fits the sampled cells, not the whole block, and both corners are inclusive,
        // hence the added 1. Cells (5, 1, 2) and (7, 3, 2) give position (5, 1, 2) and size (3, 3,
        // 1).
        box.size = high - low + Cell_t{1, 1, 1};
        box.kindBits = TerrainObjectTree::kTrunkCategory;
        box.collisionMask = TerrainObjectTree::kTrunkMask;
        boxes.push_back(box);
        cells.erase(cells.begin());
    }
}

/// A trunk or branch as a solid tapered cylinder, or as a line when thinner than 0.75 cells.
void WriteCylinder(const TrunkWriter_t& writer, const Segment_t& s, const Cell_t& o, bool chunkMode) {
    const VECTOR3<double> start = s.start + TreeWriting::ToDouble(o);
    if (s.radius < 0.75) {
        // Quarter-cell steps, with the last one clamped so that the tip itself is written. A
        // length of 1.1 is sampled at 0, 0.25, 0.5, 0.75, 1.0 and 1.1.
        for (double step = 0; step < s.length + 0.25; step += 0.25)
            writer.Thin(TreeWriting::Round(start + s.direction * std::min(step, s.length)));
        return;
    }
    Cell_t low = s.boxMin + o, high = s.boxMax + o;
    // Besides saving work, this clamp is what keeps Thick's cell index in range. The lower y bound
    // is -1 because a log just under the chunk still clears the models standing on it in layer 0.
    if (chunkMode) {
        low = {std::max<int64_t>(low.x, 0), std::max<int64_t>(low.y, -1), std::max<int64_t>(low.z, 0)};
        high = {std::min<int64_t>(high.x, 127), std::min<int64_t>(high.y, 127), std::min<int64_t>(high.z, 127)};
    }
    const double d2 = s.direction.GetLengthSquared();
    const VECTOR3<double> c0 = TreeWriting::Column0(s.rotation), c2 = TreeWriting::Column2(s.rotation);
    for (int64_t x = low.x; x <= high.x; ++x)
        for (int64_t y = low.y; y <= high.y; ++y)
            for (int64_t z = low.z; z <= high.z; ++z) {
                const VECTOR3<double> c{double(x), double(y), double(z)};
                // Projects the cell onto the axis. Dividing by the squared length keeps start +
                // direction * t the nearest axis point even if the direction is not exactly of
                // unit length.
                const double t = (c - start).Dot(s.direction) / d2;
                if (t < 0 || t > s.length)
                    continue;
                double rho = ((s.endRadiusFactor - 1) * t / s.length + 1) * s.radius;
                const VECTOR3<double> delta = c - (start + s.direction * t);
                const double delta2 = delta.GetLengthSquared();
                if (rho * rho < delta2)
                    continue;
                // The profile is looked up only in the outer tenth of the radius (0.81 is 0.9
                // squared), which spares the atan2 for inner cells. It can therefore only trim the
                // rim: cells nearer than 0.9 rho are written whatever it says, and cells beyond
                // the unscaled rho are already rejected.
                if (delta2 >= 0.81 * rho * rho && s.hasProfile) {
                    rho *= SampleRadiusProfile(s.profile, std::atan2(delta.Dot(c2), delta.Dot(c0)));
                    if (rho * rho < delta2)
                        continue;
                }
                writer.Thick({x, y, z});
            }
}

// The 6 face, 12 edge and 8 corner neighbours.
constexpr Cell_t kNeighbours[26] = {
    {0, 0, 1},   {0, 0, -1},  {0, 1, 0},   {0, -1, 0},  {1, 0, 0},    {-1, 0, 0},  {0, 1, 1},
    {0, 1, -1},  {0, -1, 1},  {0, -1, -1}, {1, 0, 1},   {1, 0, -1},   {-1, 0, 1},  {-1, 0, -1},
    {1, 1, 0},   {1, -1, 0},  {-1, 1, 0},  {-1, -1, 0}, {1, 1, 1},    {1, 1, -1},  {1, -1, 1},
    {1, -1, -1}, {-1, 1, 1},  {-1, 1, -1}, {-1, -1, 1}, {-1, -1, -1}};

// A face step costs 1, an edge step 2 and a corner step 3. A diagonal is thus no cheaper than its
// face steps, but it can still link leaves that touch only at an edge or corner.
uint64_t StepCost(const Cell_t& d) { return uint64_t(std::abs(d.x) + std::abs(d.y) + std::abs(d.z)); }

/// Every leaf cell reachable through leaves gets the logs at its least path cost, and every such
/// log the leaves it holds; both are handed to the chunk as special blocks.
void AddTreeSpecialBlocks(TerrainRecords::FullChunk_t& chunk, const TreeCellMap_t& cells, uint32_t logValue,
                          uint32_t leavesValue) {
    // Lookups by hash; everything whose order shows (the queue, the lists handed over) stays ordered.
    struct CellHash {
        size_t operator()(const Cell_t& c) const noexcept { return size_t(HashBlockPosition(c)); }
    };
    std::unordered_map<Cell_t, uint64_t, CellHash> kinds(cells.begin(), cells.end());
    auto isLeaf = [&kinds](const Cell_t& c) {
        auto found = kinds.find(c);
        return found != kinds.end() && found->second == 1;
    };
    using Sources_t = std::set<Cell_t>;
    // Pending cells by cost, then by position, each with the logs that reach it at that cost.
    // Ordered maps make the first entry the cheapest one and fix the order of ties.
    std::map<uint64_t, std::map<Cell_t, Sources_t>> queue;
    // Seeds the search at cost 0 with each log that touches a leaf, as its own source. Logs
    // without a leaf neighbour never enter it and get no special block.
    for (const auto& [cell, kind] : cells) {
        if (kind != 1)
            continue;
        for (const Cell_t& d : kNeighbours) {
            const Cell_t n = cell + d;
            auto found = kinds.find(n);
            if (found != kinds.end() && found->second == 0)
                queue[0][n].insert(n);
        }
    }
    // The search runs in chunk-local cells, but the lists stored in the special blocks hold world
    // cells, wrapped when the chunk has a terrain. The origin is doubled to bring it to cells.
    auto world = [&chunk](const Cell_t& q) {
        Cell_t c{chunk.origin.x * 2 + q.x, chunk.origin.y * 2 + q.y, chunk.origin.z * 2 + q.z};
        return chunk.terrain != nullptr ? chunk.terrain->WrapCell(c) : c;
    };
    std::unordered_map<Cell_t, uint64_t, CellHash> settled;
    std::map<Cell_t, std::set<Cell_t>> supportedLeaves;
    std::map<Cell_t, std::vector<Cell_t>> supportingLogs;
    while (!queue.empty()) {
        auto lowest = queue.begin();
        const uint64_t cost = lowest->first;
        auto entry = lowest->second.begin();
        const Cell_t q = entry->first;
        Sources_t sources = std::move(entry->second);
        // The cell and its sources are taken out before the erase, which invalidates the entry.
        // Empty cost levels are removed too, since the loop expects the first level to hold a
        // cell.
        lowest->second.erase(entry);
        if (lowest->second.empty())
            queue.erase(lowest);
        // Costs come out in rising order, so the first one settled is the least, and later, dearer
        // arrivals are dropped. With logs at x = 0 and 4 and leaves at 1, 2 and 3, leaf 1 gets
        // only log 0, leaf 3 only log 4, and leaf 2 both at cost 2.
        auto [at, inserted] = settled.emplace(q, cost);
        if (!inserted && at->second != cost)
            continue;
        if (cost > 0) {
            const Cell_t here = world(q);
            // Records the leaf with each source log. A log that already holds this world cell is
            // dropped, so the pair is not listed twice and that log does not spread on from here.
            for (auto u = sources.begin(); u != sources.end();) {
                if (!supportedLeaves[*u].insert(here).second)
                    u = sources.erase(u);
                else
                    ++u;
            }
            for (const Cell_t& u : sources)
                supportingLogs[q].push_back(world(u));
        }
        if (sources.empty())
            continue;
        for (const Cell_t& d : kNeighbours) {
            const Cell_t n = q + d;
            const uint64_t next = cost + StepCost(d);
            auto done = settled.find(n);
            // Only leaves are entered, so logs are starting points and never part of a path.
            // Sources arriving at the same cost from different neighbours merge into one set.
            if ((done == settled.end() || done->second == next) && isLeaf(n))
                queue[next][n].insert(sources.begin(), sources.end());
        }
    }
    // The blocks are attached at chunk-local cells. A leaf has an entry only if some log reached
    // it, so its list is never empty.
    for (auto& [leaf, logs] : supportingLogs)
        chunk.AddSpecialBlock(leaf, std::make_unique<TerrainRecords::SpecialBlockTreeLeaves>(std::move(logs), leavesValue));
    for (auto& [log, leaves] : supportedLeaves)
        chunk.AddSpecialBlock(log, std::make_unique<TerrainRecords::SpecialBlockTreeLog>(
                                       std::vector<Cell_t>(leaves.begin(), leaves.end()), logValue));
}

} // namespace

// --- the sub-chunk map ---

uint64_t HashBlockPosition(const VECTOR3<int64_t>& p) {
    // Unsigned arithmetic keeps negative coordinates well defined. The shifted fields may overlap,
    // so different cells can share a hash: (0, 1, 0) and (0, 0, 256) both pack to 256. Callers
    // must still compare positions. The loop then mixes in the eight bytes, lowest first.
    const uint64_t k = uint64_t(p.z) + (uint64_t(p.x) << 16) + (uint64_t(p.y) << 8);
    uint64_t hash = 0xcbf29ce484222325ull;
    for (int i = 0; i < 8; ++i) {
        hash ^= (k >> (8 * i)) & 0xFF;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

TreeSubChunk_t::Cell_t& TreeSubChunkMap::At(const VECTOR3<int64_t>& cell, uint64_t*& count) {
    // Creates the sub-chunk on first use, so lookups that must not change the map go through Find.
    // Cell (17, -1, 3) belongs to origin (16, -16, 0) at index 256 + 240 + 3 = 499.
    TreeSubChunk_t& sub = subChunks[SubOrigin(cell)];
    count = &sub.count;
    return sub.cells[size_t(SubIndex(cell.x)) * 256 + size_t(SubIndex(cell.y)) * 16 + SubIndex(cell.z)];
}

void TreeSubChunkMap::Set(const VECTOR3<int64_t>& cell, uint8_t value) {
    uint64_t* count = nullptr;
    TreeSubChunk_t::Cell_t& c = At(cell, count);
    // Overwriting a cell leaves the count alone, so it counts distinct cells and not writes. The
    // later value wins, which lets wood replace leaves.
    if (!c.present)
        ++*count;
    c = {value, 1};
}

const TreeSubChunk_t::Cell_t* TreeSubChunkMap::Find(const VECTOR3<int64_t>& cell) const {
    auto found = subChunks.find(SubOrigin(cell));
    if (found == subChunks.end())
        return nullptr;
    const TreeSubChunk_t::Cell_t& c =
        found->second.cells[size_t(SubIndex(cell.x)) * 256 + size_t(SubIndex(cell.y)) * 16 + SubIndex(cell.z)];
    // Null means either that the sub-chunk does not exist or that this cell of it was never set.
    return c.present ? &c : nullptr;
}

// --- writing a tree ---

void TerrainObjectTree::WriteBlocks(TerrainRecords::FullChunk_t* chunk, const VECTOR3<int64_t>& position,
                                    const VECTOR3<int64_t>& size, uint64_t seed, const CoverMaterialBlock_t* cover,
                                    std::span<const uint32_t> values, TreeSubChunkMap* subChunks,
                                    std::vector<AABB_t>* boxes, const Skeleton_t* skeleton) const {
    // The wood writers read values[0] without a test, so an empty list has to stop here.
    if (values.empty())
        return;
    // If both outputs are given, the sub-chunk map wins and the boxes stay untouched.
    const bool subChunkMode = subChunks != nullptr;
    const bool boxMode = !subChunkMode && boxes != nullptr;
    const bool chunkMode = !subChunkMode && !boxMode;
    if (chunkMode && chunk == nullptr)
        return;
    // Outside the chunk mode the tree is written relative to its own box minimum, which lets one
    // cached result serve every placement.
    const Cell_t origin = chunkMode ? position : Cell_t{0, 0, 0};
    Skeleton_t grown;
    if (skeleton == nullptr) {
        GenerateTrunk(nullptr, origin, seed, grown);
        skeleton = &grown;
    }
    // Moves the skeleton's box minimum onto the origin, wherever the skeleton was grown. A box
    // minimum of (100, 60, 100) and an origin of (10, 0, 10) give a shift of (-90, -60, -90).
    const Cell_t o = origin - skeleton->boxMin;
    const VECTOR3<double> od = TreeWriting::ToDouble(o);

    TreeCellMap_t cellMap;
    TreeWriteTarget_t target;
    target.chunk = chunkMode ? chunk : nullptr;
    target.cover = cover;
    target.subChunks = subChunks;
    target.position = origin;
    target.size = size;
    target.values = values;
    target.cellMap = &cellMap;
    const TrunkWriter_t writer{target};

    // Crowns come before any wood, because the trunk and branch writers overwrite whatever is
    // there. In the reverse order leaves could replace logs. Every segment without branches
    // carries a crown.
    if (!boxMode && skeleton->crown != nullptr)
        for (const Segment_t& s : skeleton->segments)
            if (!s.hasBranches)
                skeleton->crown->Fill(target, s.Tip() + od, s, s.rotation, s.crownSeed, s.radius * s.endRadiusFactor);

    const auto& segments = skeleton->segments;
    for (const Segment_t& s : segments) {
        // The trunk has parent index -1 and so gets no collar. Other parent indices are positions
        // in the segment list.
        if (!boxMode && s.radius >= 1.5 && s.parentIndex >= 0 && size_t(s.parentIndex) < segments.size())
            WriteCollar(writer, s, segments[size_t(s.parentIndex)], od);
        if (boxMode && s.radius > 10 && s.parentIndex == -1)
            GiantTrunkBoxes(s, od, *boxes);
        if (!boxMode && s.length > 0)
            WriteCylinder(writer, s, o, chunkMode);
    }

    // Mushrooms return their own type codes and are skipped here. A cell map that reached its
    // limit may lack cells, which would give wrong supports, so such a tree gets no special blocks
    // at all. The second block value is needed for the leaves.
    if (chunkMode && GetTypeID() == kTypeCode && cellMap.size() < kTreeCellMapLimit && values.size() >= 2)
        AddTreeSpecialBlocks(*chunk, cellMap, values[0], values[1]);
}
