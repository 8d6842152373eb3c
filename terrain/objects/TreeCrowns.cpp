// The crowns of trees (spruce-like cone, rain-forest ellipsoid, savanna half ellipsoid, palm
// fronds), the mushroom cap, and the cell rules they write by.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "core/Random.h"
#include "items/ItemHandle.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/objects/TerrainObjectTree.h"
#include "terrain/objects/TreeCaches.h"
#include "terrain/objects/TreeWriting.h"

using TreeWriting::Cell_t;
using Segment_t = TerrainObjectTree::Segment_t;

namespace {
using TreeWriting::kTwoPi;
// Decides, cell by cell, which blocks a tree crown or mushroom cap puts into a chunk or into the
// sub-chunk map of a giant tree. Each shape derives its bounds in one helper that serves both its
// size query and its fill, so changing a bound changes both. The fills walk those bounds or sample
// a surface, classify cells as log, leaf, cap or gill, and pass them to shared write rules that
// settle overlaps. Random shapes draw from the seed in a fixed order, so the same seed gives the
// same crown in whichever chunk is being written.
constexpr uint32_t kCoverKind = 0xA0000000u;
} // namespace

// --- cell rules ---

bool TreeWriting::CanWrite(const TreeWriteTarget_t& target) {
    // A sub-chunk map is enough by itself, but a chunk target needs its cover too.
    return target.subChunks != nullptr || (target.chunk != nullptr && target.cover != nullptr);
}

uint32_t* TreeWriting::ChunkCell(const TreeWriteTarget_t& target, const Cell_t& c) {
    // Crowns reach over chunk borders, so a null answer is normal and means the cell belongs to
    // another chunk.
    if (target.chunk == nullptr || !InChunk(c))
        return nullptr;
    return &target.chunk->cells[size_t(c.x * 16384 + c.y * 128 + c.z)];
}

void TreeWriting::RemoveModels(const TreeWriteTarget_t& target, const Cell_t& c) {
    if (target.chunk != nullptr && InChunk(c))
        target.chunk->RemoveModelsAt({uint8_t(c.x), uint8_t(c.y), uint8_t(c.z)}, false);
}

void TreeWriting::Record(const TreeWriteTarget_t& target, const Cell_t& c, uint64_t kind) {
    // Once the map is full, nothing more is recorded, not even a change to a cell it already
    // holds.
    if (target.cellMap == nullptr || target.cellMap->size() >= kTreeCellMapLimit)
        return;
    // A log replaces what was recorded, while other kinds only fill a gap. Leaf then log ends as
    // 0, and log then leaf stays 0, so the order of writing does not matter.
    if (kind == 0)
        (*target.cellMap)[c] = 0;
    else
        target.cellMap->emplace(c, kind);
}

void TreeWriting::CrownLog(const TreeWriteTarget_t& target, const Cell_t& c, bool record) {
    if (target.subChunks != nullptr) {
        // The map receives value index 0, the chunk branch the block value behind that index.
        // Unlike a leaf, a log replaces whatever block the chunk has there.
        target.subChunks->Set(c, 0);
    } else if (uint32_t* cell = ChunkCell(target, c)) {
        *cell = target.values[0];
        RemoveModels(target, c);
    }
    if (record)
        Record(target, c, 0);
}

void TreeWriting::CrownLeaf(const TreeWriteTarget_t& target, const Cell_t& c, bool record) {
    if (target.subChunks != nullptr) {
        target.subChunks->Set(c, 1);
    } else if (uint32_t* cell = ChunkCell(target, c)) {
        // Models go even when the block itself is not replaceable and stays.
        RemoveModels(target, c);
        if (IsReplaceable(*cell))
            *cell = target.values[1];
    }
    if (record)
        Record(target, c, 1);
}

void TreeWriting::CoverOnTop(const TreeWriteTarget_t& target, const Cell_t& c, bool inPlacementOnly) {
    // Cover comes from the columns of one particular chunk, so a tree built for the cache cannot
    // take any.
    if (target.subChunks != nullptr || target.chunk == nullptr || target.cover == nullptr)
        return;
    const Cell_t above{c.x, c.y + 1, c.z};
    if (!InChunk(above))
        return;
    // The footprint is half open: position 10 with size 5 admits x 10 to 14. Height is not
    // limited.
    if (inPlacementOnly && (c.x < target.position.x || c.x >= target.position.x + target.size.x ||
                            c.z < target.position.z || c.z >= target.position.z + target.size.z))
        return;
    RemoveModels(target, above);
    uint32_t& cell = target.chunk->cells[size_t(above.x * 16384 + above.y * 128 + above.z)];
    if (!IsReplaceable(cell))
        return;
    // The columns' cover comes as the cover block itself; a bare material index is made one.
    const uint32_t material = target.cover->blocks[size_t(above.x * 128 + above.z)];
    // Zero clears the cell. A value whose top three bits already mark a cover block is kept, and
    // any other is cut to its low five bits, so 7 becomes 0xA0000007.
    if (material == 0)
        cell = 0;
    else if ((material & 0xE0000000u) == kCoverKind)
        cell = material;
    else
        cell = (material & 0x1F) | kCoverKind;
}

// --- shared crown helpers ---

namespace {

/// Projection of `c` on the axis through `p` along `d`, and the squared distance from the axis.
struct CrownAxisPoint_t {
    double t = 0;
    double distance2 = 0;
};
CrownAxisPoint_t ProjectOnCrownAxis(const VECTOR3<double>& c, const VECTOR3<double>& p, const VECTOR3<double>& d) {
    CrownAxisPoint_t a;
    // t counts lengths of d, and d must not be zero. For p at the origin, d (0, 2, 0) and c (3, 4,
    // 0), t is 8 / 4 = 2 and the squared distance is 9.
    a.t = (c - p).Dot(d) / d.GetLengthSquared();
    a.distance2 = (c - (p + d * a.t)).GetLengthSquared();
    return a;
}

void CrownBoxOf(const Cell_t& low, const Cell_t& high, VECTOR3<int64_t>& minimum, VECTOR3<int64_t>& size) {
    minimum = low;
    // Both corners belong to the box, hence the added one: low 2 and high 5 make size 4.
    size = high - low + Cell_t{1, 1, 1};
}

/// Visits the box bottom to top (y, then x, then z).
template <class Visit>
void ForEachCrownCell(const Cell_t& low, const Cell_t& high, Visit visit) {
    // Going upwards matters for cover: it is laid on the cell above first, and a log in the next
    // layer then replaces it.
    for (int64_t y = low.y; y <= high.y; ++y)
        for (int64_t x = low.x; x <= high.x; ++x)
            for (int64_t z = low.z; z <= high.z; ++z)
                visit(Cell_t{x, y, z});
}

/// Writes one classified crown cell with cover on top.
void WriteCrownCell(const TreeWriteTarget_t& target, const Cell_t& c, bool log) {
    if (log)
        TreeWriting::CrownLog(target, c, true);
    else
        TreeWriting::CrownLeaf(target, c, true);
    // Runs after the cell is written and is limited to the placement's footprint. A crown cell
    // directly above is visited later and applies its own rule there.
    TreeWriting::CoverOnTop(target, c, true);
}

bool TreeCrownCanWrite(const TreeWriteTarget_t& target) {
    // Log and leaf read values 0 and 1, so a shorter list would be read past its end.
    return TreeWriting::CanWrite(target) && target.values.size() >= 2;
}

struct SpruceShape_t {
    double d;
    Cell_t low, high;
};
SpruceShape_t SpruceBox(const VECTOR3<double>& p, double r) {
    // With r 2 and the tip at (0, 10, 0), d is 5 and the box spans -5 to 5 sideways and 10 to 30
    // in height.
    const double d = 2.5 * r;
    return {d,
            {int64_t(std::floor(p.x - d)), int64_t(std::floor(p.y)), int64_t(std::floor(p.z - d))},
            {int64_t(std::ceil(p.x + d)), int64_t(std::ceil(p.y + 4 * d)), int64_t(std::ceil(p.z + d))}};
}

struct RainForestShape_t {
    double d, e;
    VECTOR3<double> centre;
    Cell_t low, high;
};
RainForestShape_t RainForestBox(const VECTOR3<double>& p, const VECTOR3<double>& dir, double r) {
    RainForestShape_t s;
    s.d = 5 * r;
    s.e = 2.5 * r;
    // The centre lies a little along the branch, so the crown also surrounds the tip from below.
    // With r 2, d is 10, e is 5 and the centre sits 2.5 along the direction.
    s.centre = p + dir * (s.e / 2);
    s.low = {int64_t(std::floor(s.centre.x - s.d)), int64_t(std::floor(s.centre.y - s.e)),
             int64_t(std::floor(s.centre.z - s.d))};
    s.high = {int64_t(std::ceil(s.centre.x + s.d)), int64_t(std::ceil(s.centre.y + s.e)),
              int64_t(std::ceil(s.centre.z + s.d))};
    return s;
}

struct SavannaShape_t {
    double f, h;
    int64_t y0;
    Cell_t low, high;
};
SavannaShape_t SavannaBox(const VECTOR3<double>& p, double r) {
    SavannaShape_t s;
    s.f = 7 * r;
    s.h = s.f / 4;
    // The floored tip height is both the bottom of the box and the base plane of the dome, which
    // keeps the underside flat. With r 2 the crown reaches 14 sideways and 3.5 up.
    s.y0 = int64_t(std::floor(p.y));
    s.low = {int64_t(std::floor(p.x - s.f)), s.y0, int64_t(std::floor(p.z - s.f))};
    s.high = {int64_t(std::ceil(p.x + s.f)), int64_t(std::ceil(double(s.y0) + s.h)), int64_t(std::ceil(p.z + s.f))};
    return s;
}

struct PalmShape_t {
    double h;
    VECTOR3<double> base;
    Cell_t low, high;
};
PalmShape_t PalmBox(const VECTOR3<double>& p, double r, double radiusFactor) {
    PalmShape_t s;
    s.h = radiusFactor * 7 * r;
    // Fronds spring from the cell layer above the tip. The 0.375 in the lower bound is the
    // steepest slope Fill draws, so changing one calls for changing the other.
    s.base = {std::round(p.x), std::floor(p.y) + 1, std::round(p.z)};
    s.low = {int64_t(std::floor(s.base.x - s.h)), int64_t(std::floor(s.base.y - 0.375 * s.h)),
             int64_t(std::floor(s.base.z - s.h))};
    s.high = {int64_t(std::ceil(s.base.x + s.h)), int64_t(std::ceil(s.base.y)), int64_t(std::ceil(s.base.z + s.h))};
    return s;
}

} // namespace

void TerrainObjectTree::Crown::AddAABBs(const VECTOR3<double>& tip, const Segment_t& segment, const MATRIX3& rotation,
                                        uint64_t seed, double r, std::vector<AABB_t>& out) const {
    AABB_t box;
    // The box comes from the same GetSize that describes the crown's extent, so it follows the
    // shape of whichever crown this is.
    GetSize(tip, segment, rotation, seed, r, box.position, box.size);
    box.kindBits = kOtherCategory;
    box.collisionMask = kOtherMask;
    out.push_back(box);
}

// --- spruce-like: a cone of tiers ---

void TreeCrownSpruceLike::GetSize(const VECTOR3<double>& tip, const Segment_t&, const MATRIX3&, uint64_t, double r,
                                  VECTOR3<int64_t>& minimum, VECTOR3<int64_t>& size) const {
    const SpruceShape_t s = SpruceBox(tip, r);
    CrownBoxOf(s.low, s.high, minimum, size);
}

void TreeCrownSpruceLike::Fill(const TreeWriteTarget_t& target, const VECTOR3<double>& tip, const Segment_t& segment,
                               const MATRIX3&, uint64_t, double r) const {
    if (!TreeCrownCanWrite(target))
        return;
    const SpruceShape_t s = SpruceBox(tip, r);
    const int64_t height = s.high.y - s.low.y;
    // Aims at tiers of at most 3 cells and stretches them evenly to fill the height. A height of
    // 20 gives 7 tiers of about 2.86.
    const double tiers = std::ceil(double(height) / 3);
    const double tierHeight = double(height) / tiers;
    // Chosen so that the widest part of a tier, 1.5 * d at the foot, shrinks to 0.5 at full
    // height: 1.5 * d * (1 + k * height) = 0.5.
    const double k = (0.5 / (1.5 * s.d) - 1) / double(height);
    ForEachCrownCell(s.low, s.high, [&](const Cell_t& c) {
        const double m = double(c.y - s.low.y);
        const VECTOR3<double> axis = tip + segment.direction * m;
        const double delta2 = (TreeWriting::ToDouble(c) - axis).GetLengthSquared();
        // The log thins to nothing at three quarters of the height. With r 2 and height 20 it is
        // 1.2 at m 6 and 0 at m 15. Above that it turns negative, and without the sign test its
        // square would grow logs again.
        const double logRadius = r - r * m / (0.75 * double(height));
        if (logRadius >= 0 && delta2 <= logRadius * logRadius) {
            WriteCrownCell(target, c, true);
            return;
        }
        // fmod keeps the sign of -m, so the correction brings f into one tier. With tiers of 3, m
        // 0, 1, 2, 3 give f 0, 2, 1, 0: each tier jumps outwards and then narrows upwards.
        double f = std::fmod(-m, tierHeight);
        if (f < 0)
            f += tierHeight;
        // The lower limit keeps the radius positive, so a cell right on the axis still gets a leaf
        // near the top.
        const double leaf = std::max(0.05, s.d * (1 + 0.5 * f / tierHeight) * (1 + k * m));
        if (delta2 <= leaf * leaf)
            WriteCrownCell(target, c, false);
    });
}

// --- rain-forest-like: a flat ellipsoid ---

void TreeCrownRainForestLike::GetSize(const VECTOR3<double>& tip, const Segment_t& segment, const MATRIX3&, uint64_t,
                                      double r, VECTOR3<int64_t>& minimum, VECTOR3<int64_t>& size) const {
    const RainForestShape_t s = RainForestBox(tip, segment.direction, r);
    CrownBoxOf(s.low, s.high, minimum, size);
}

void TreeCrownRainForestLike::Fill(const TreeWriteTarget_t& target, const VECTOR3<double>& tip,
                                   const Segment_t& segment, const MATRIX3&, uint64_t, double r) const {
    if (!TreeCrownCanWrite(target))
        return;
    const RainForestShape_t s = RainForestBox(tip, segment.direction, r);
    ForEachCrownCell(s.low, s.high, [&](const Cell_t& c) {
        const VECTOR3<double> p = TreeWriting::ToDouble(c);
        const CrownAxisPoint_t a = ProjectOnCrownAxis(p, tip, segment.direction);
        // The log tapers from r at the tip to 0 at 0.75 * e. The test on a.t keeps it from running
        // back below the tip, where g would be larger than r.
        const double g = r - r * a.t / (0.75 * s.e);
        if (g >= 0 && a.t >= 0 && a.t <= s.e && a.distance2 <= g * g) {
            WriteCrownCell(target, c, true);
            return;
        }
        // Doubling the height difference flattens the sphere to half its height. With d 10, a cell
        // 6 aside and 4 up gives 36 + 64 = 100 and is just outside, as the test is strict.
        const double dy = 2 * (p.y - s.centre.y), dx = p.x - s.centre.x, dz = p.z - s.centre.z;
        if (dy * dy + dx * dx + dz * dz < s.d * s.d)
            WriteCrownCell(target, c, false);
    });
}

// --- savanna-like: the upper half of a flat ellipsoid ---

void TreeCrownSavannaLike::GetSize(const VECTOR3<double>& tip, const Segment_t&, const MATRIX3&, uint64_t, double r,
                                   VECTOR3<int64_t>& minimum, VECTOR3<int64_t>& size) const {
    const SavannaShape_t s = SavannaBox(tip, r);
    CrownBoxOf(s.low, s.high, minimum, size);
}

void TreeCrownSavannaLike::Fill(const TreeWriteTarget_t& target, const VECTOR3<double>& tip, const Segment_t& segment,
                                const MATRIX3&, uint64_t, double r) const {
    if (!TreeCrownCanWrite(target))
        return;
    const SavannaShape_t s = SavannaBox(tip, r);
    ForEachCrownCell(s.low, s.high, [&](const Cell_t& c) {
        const VECTOR3<double> p = TreeWriting::ToDouble(c);
        const CrownAxisPoint_t a = ProjectOnCrownAxis(p, tip, segment.direction);
        // The log ends at half the crown's height, leaving only leaves above it.
        const double g = r - r * a.t / (0.5 * s.h);
        if (g >= 0 && a.t >= 0 && a.t <= s.h && a.distance2 <= g * g) {
            WriteCrownCell(target, c, true);
            return;
        }
        // A factor of 4 makes the vertical half axis f / 4, which is h. With f 14, a cell 3 up and
        // 7 aside gives 144 + 49 = 193 against 196 and is a leaf. One cell further out is not.
        const double dy = 4 * (p.y - double(s.y0)), dx = p.x - tip.x, dz = p.z - tip.z;
        if (dy * dy + dx * dx + dz * dz < s.f * s.f)
            WriteCrownCell(target, c, false);
    });
}

// --- palm: drooping fronds ---

void TreeCrownPalm::GetSize(const VECTOR3<double>& tip, const Segment_t&, const MATRIX3&, uint64_t, double r,
                            VECTOR3<int64_t>& minimum, VECTOR3<int64_t>& size) const {
    const PalmShape_t s = PalmBox(tip, r, radiusFactor);
    CrownBoxOf(s.low, s.high, minimum, size);
}

void TreeCrownPalm::Fill(const TreeWriteTarget_t& target, const VECTOR3<double>& tip, const Segment_t&,
                         const MATRIX3&, uint64_t seed, double r) const {
    if (!TreeCrownCanWrite(target))
        return;
    const PalmShape_t s = PalmBox(tip, r, radiusFactor);
    // Every draw below shifts the ones after it, so adding or reordering one changes all palms
    // grown from existing seeds.
    XOrShift_RNG_64 random(seed);
    // Gives 6 to 10 fronds.
    const uint64_t fronds = random.Next() % 5 + 6;
    const double base = TreeWriting::Uniform(random.Next(), 0, kTwoPi);
    const double v = kTwoPi / double(fronds);
    for (uint64_t i = 0; i < fronds; ++i) {
        // The offset varies by a quarter of the spacing, so neighbours stay between 0.75 and 1.25
        // spacings apart. With 8 fronds that is 33.75 to 56.25 degrees.
        const double jitter = TreeWriting::Uniform(random.Next(), 0.75 * v, v);
        const double length = TreeWriting::Uniform(random.Next(), 0.75 * s.h, s.h);
        const double slope = TreeWriting::Uniform(random.Next(), -0.375, -0.1875);
        const double angle = double(i) * v + base + jitter;
        const VECTOR3<double> b0 = s.base;
        const VECTOR3<double> b2 = b0 + VECTOR3<double>{length * std::cos(angle), length * slope, length * std::sin(angle)};
        // The control point sits halfway out at the height of the base, so a frond leaves the
        // trunk level and bends down towards its end.
        const VECTOR3<double> b1 = b0 + VECTOR3<double>{0.5 * length * std::cos(angle), 0, 0.5 * length * std::sin(angle)};
        // Two samples per cell of horizontal length keep the curve from skipping cells: 4.3 gives
        // 9 steps and 10 points. Zero samples must be skipped, since t divides by them.
        const uint64_t samples = uint64_t(std::ceil(2 * length));
        if (samples == 0)
            continue;
        for (uint64_t j = 0; j <= samples; ++j) {
            const double t = double(j) / double(samples);
            const VECTOR3<double> p = b0 * ((1 - t) * (1 - t)) + b1 * (2 * (1 - t) * t) + b2 * (t * t);
            const Cell_t c = TreeWriting::Round(p);
            // Fronds are not entered in the cell map, and their cover is not held to the
            // placement's footprint.
            TreeWriting::CrownLeaf(target, c, false);
            TreeWriting::CoverOnTop(target, c, false);
        }
    }
}

// --- mushroom cap ---

namespace {

struct CapSizes_t {
    double R, H, V, T;
};
CapSizes_t CapSizes(const MushroomCapDefault& cap, double r) {
    CapSizes_t s;
    // The other three sizes are ratios of the full width. For r 4, a radius factor of 3 and a
    // height ratio of 0.25, R is 12 and H is 6.
    s.R = r * cap.RadiusFactor;
    s.H = 2 * s.R * cap.HeightToWidthRatio;
    s.V = 2 * s.R * cap.HeightVariationToWidthRatio;
    s.T = 2 * s.R * cap.GillThicknessToWidthRatio;
    return s;
}

// Start and extent are fractions of the cap's edge radius; offset and width are angles in radians.
struct Slit_t {
    double start, offset, extent, width;
};

void WriteCapCell(const TreeWriteTarget_t& target, const Cell_t& c, bool cap) {
    if (target.subChunks != nullptr) {
        uint64_t* count = nullptr;
        TreeSubChunk_t::Cell_t& cell = target.subChunks->At(c, count);
        // Samples overlap, so several may hit one cell. The cap wins in either order: it replaces
        // a gill, while a gill never replaces a present cell.
        if (!cell.present) {
            cell = {uint8_t(cap ? 1 : 2), 1};
            // At only hands out the counter, so the writer has to raise it, once per new cell.
            // GetCachedBlocks reserves its records by this count.
            ++*count;
        } else if (cap) {
            cell.value = 1;
        }
        return;
    }
    uint32_t* cell = TreeWriting::ChunkCell(target, c);
    if (cell == nullptr)
        return;
    // The cap replaces any block. A gill only goes where the top three bits of the cell are clear.
    if (cap)
        *cell = target.values[1];
    else if (*cell < 0x20000000u)
        *cell = target.values[2];
}

} // namespace

void MushroomCapDefault::GetSize(const VECTOR3<double>& tip, const Segment_t&, const MATRIX3& rotation, uint64_t,
                                 double r, VECTOR3<int64_t>& minimum, VECTOR3<int64_t>& size) const {
    const CapSizes_t s = CapSizes(*this, r);
    const VECTOR3<double> c0 = TreeWriting::Column0(rotation), c1 = TreeWriting::Column1(rotation),
                          c2 = TreeWriting::Column2(rotation);
    VECTOR3<double> lo{HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi{-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    // Takes all eight corners because a rotated box can have its extremes at any of them. With H
    // 6, V 1 and T 2 the range along the cap's axis is -5 to 3, and the max keeps the tip inside
    // when T exceeds H + V.
    for (double up : {-std::max(s.H + s.V - s.T, 0.0), s.T + s.V})
        for (double a : {-s.R, s.R})
            for (double b : {-s.R, s.R}) {
                const VECTOR3<double> p = tip + c0 * a + c2 * b + c1 * up;
                lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
                hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
            }
    CrownBoxOf(TreeWriting::Floor(lo), TreeWriting::Ceil(hi), minimum, size);
}

void MushroomCapDefault::Fill(const TreeWriteTarget_t& target, const VECTOR3<double>& tip, const Segment_t&,
                              const MATRIX3& rotation, uint64_t seed, double r) const {
    const CapSizes_t s = CapSizes(*this, r);
    // An xorshift generator never leaves zero, so a zero seed would make every draw the same.
    uint64_t state = seed != 0 ? seed : 1;
    auto draw = [&state](double min, double max) {
        // Each draw starts a generator from state and stores its output back, so state alone
        // carries the sequence on to the profiles and slits.
        XOrShift_RNG_64 step(state);
        state = step.Next();
        return TreeWriting::Uniform(state, min, max);
    };
    std::array<double, 25> controls;
    for (double& c : controls)
        c = draw(-s.V, s.V);
    // Gills use value index 2, so a cap needs three materials where the other crowns need two.
    if (!TreeWriting::CanWrite(target) || target.values.size() < 3)
        return;
    // Puts the top of the cap's middle exactly T above the tip, whatever the patch draws. With T
    // 2, H 6 and a patch value of 0.5, base is -4.5, and 0.5 - 4.5 + 6 gives 2.
    const double base = s.T - EvaluateBezierPatch(controls, 0.5, 0.5) - s.H;
    // 1 / RadiusFactor is the stem's share of the cap radius, so slits begin outside the stem. The
    // second test keeps the range for start from being empty: a factor of 4 gives 0.3 to 0.95.
    const bool big = s.R > 32 && 1 / RadiusFactor + 0.05 < 0.95;
    const size_t n = s.R > 16 ? 16 : 0;
    const std::vector<double> edgeProfile = MakeRadiusProfile(n, 0.8, 1.0, state);
    const std::vector<double> gillProfile = MakeRadiusProfile(n, 0.9, 1.1, state);
    std::vector<Slit_t> slits;
    if (big)
        for (int i = 0; i < 16; ++i) {
            Slit_t slit;
            slit.start = draw(1 / RadiusFactor + 0.05, 0.95);
            slit.offset = draw(-std::numbers::pi / 8, std::numbers::pi / 8);
            slit.extent = draw(0.1, 0.2);
            slit.width = draw(0.08726646259971647, 0.13962634015954636);
            slit.offset += double(i) * std::numbers::pi / 8; // the slit's angle
            slits.push_back(slit);
        }
    // Steps of half a cell across the width keep a tilted cap free of holes after rounding. R 12
    // gives 48 steps of 0.5.
    const int64_t grid = int64_t(std::ceil(4 * s.R));
    if (grid <= 0)
        return;
    const VECTOR3<double> c0 = TreeWriting::Column0(rotation), c1 = TreeWriting::Column1(rotation),
                          c2 = TreeWriting::Column2(rotation);
    for (int64_t i = 0; i <= grid; ++i)
        for (int64_t j = 0; j <= grid; ++j) {
            const double u = double(i) / double(grid), v = double(j) / double(grid);
            const double a = 2 * s.R * u - s.R, b = 2 * s.R * v - s.R;
            const double rho = std::sqrt(a * a + b * b);
            const double theta = std::atan2(v - 0.5, u - 0.5);
            const double edge = SampleRadiusProfile(edgeProfile, theta) * s.R;
            if (rho > edge)
                continue;
            // Turned by pi / 16, half the spacing of 16 profile points, so the gill's outline does
            // not repeat the bumps of the edge.
            const double w = 0.75 * SampleRadiusProfile(gillProfile, theta + 0.19634954084936207);
            const double x = (rho / edge) * (rho / edge);
            const double z = std::sqrt(1 - w * w);
            // Falls from H in the middle to 0 at the edge along an elliptic arc. With w 0.75,
            // halfway out gives about 0.78 * H.
            const double dome = (std::sqrt(1 - w * w * x) - z) / (1 - z) * s.H;
            // The gill is T thick in the middle and reaches 0 at w * edge. Further out the formula
            // would turn negative, hence the cut.
            const double gill = rho > w * edge ? 0 : (std::sqrt(1 - x) - z) / (1 - z) * s.T;
            bool slitHere = false;
            for (const Slit_t& slit : slits) {
                // Being strictly inside the slit's range keeps tau between 0 and 1, so the square
                // root below never sees a negative number.
                if (!(edge * slit.start < rho && rho < edge * (slit.start + slit.extent)))
                    continue;
                const double tau = (rho - edge * slit.start) / (slit.extent * edge);
                double delta = theta - slit.offset;
                // The slit angles run up to a full turn while theta ends at pi. Theta -3 against a
                // slit at 3 gives -6, which becomes about 0.28 and can match.
                if (delta < -std::numbers::pi)
                    delta += kTwoPi;
                // The slit is a lens, widest in the middle and closed at both ends. A width of
                // 0.12 opens 0.06 to each side at tau 0.5 and 0.036 at tau 0.1.
                if (std::sqrt(1 - (2 * tau - 1) * (2 * tau - 1)) * 0.5 * slit.width > std::fabs(delta)) {
                    slitHere = true;
                    break;
                }
            }
            // Skips the whole column, cap and gill alike, so the slit goes right through.
            if (slitHere)
                continue;
            const double top = EvaluateBezierPatch(controls, u, v) + base + dome;
            double sigma = 0;
            // Runs at least once, so the cap cell is written even where there is no gill.
            do {
                const Cell_t c = TreeWriting::Round(tip + c0 * a + c1 * (top - sigma) + c2 * b);
                WriteCapCell(target, c, sigma == 0);
                // Moves down one cell at a time with a shorter last step; the 0.01 guarantees
                // progress. A gill of 2.5 writes at 0, 1 and 2, then reaches 2.5 and stops.
                sigma += std::max(std::min(gill - sigma, 1.0), 0.01);
            } while (gill > sigma);
        }
}
