// The skeletons of trees and mushrooms: trunk and branches breadth first from the seed, one crown
// for the tree, the ground fit, and the radius profiles and Bezier patch that crowns and caps share.
#include <cmath>
#include <deque>
#include <numbers>
#include <random>

#include "core/Random.h"
#include "items/ItemHandle.h"
#include "terrain/objects/TerrainObjectTree.h"
#include "terrain/objects/TreeWriting.h"
#include "terrain/planet/HeightMaps.h"

namespace {

using Segment_t = TerrainObjectTree::Segment_t;
using TreeWriting::kTwoPi;

/// The draws of one skeleton: version 1 from an MT19937-64 seeded through the seed's two words,
/// version 2 from one xorshift state, which the radius profiles share.
class Draws_t {
public:
    // A xorshift state of zero yields nothing but zeros, so seed 0 becomes 1 for version 2. The
    // Mersenne Twister has no such problem and gets the seed unchanged.
    Draws_t(TerrainObjectTree::EVersion version, uint64_t seed)
        : v2_(version == TerrainObjectTree::Version2), state_(seed != 0 ? seed : 1) {
        if (!v2_)
            mt_ = CreateSeededRandomEngine(seed);
    }
    // In version 2 the number returned is also the next state, which is why the generator can be
    // rebuilt from state_ on each call.
    uint64_t Raw() {
        if (v2_) {
            XOrShift_RNG_64 step(state_);
            state_ = step.Next();
            return state_;
        }
        return mt_();
    }
    // Takes exactly one raw draw, even when min equals max, so the range doesn't affect the draws
    // that follow.
    double Uniform(double min, double max) { return TreeWriting::Uniform(Raw(), min, max); }
    // Handed out by reference so that MakeRadiusProfile advances this same sequence. It has no
    // effect on version 1's draws.
    uint64_t& State() { return state_; }

private:
    bool v2_;
    uint64_t state_;
    std::mt19937_64 mt_;
};

MATRIX3 Ry(double a) { return MATRIX3::FromAxisAngle({0, 1, 0}, a); }
MATRIX3 Rx(double a) { return MATRIX3::FromAxisAngle({1, 0, 0}, a); }
MATRIX3 Mul(const MATRIX3& a, const MATRIX3& b) {
    MATRIX3 out;
    return MATRIX3::Multiply(out, a, b);
}

void GrowTreeBox(VECTOR3<int64_t>& min, VECTOR3<int64_t>& max, const VECTOR3<int64_t>& low, const VECTOR3<int64_t>& high) {
    min = {std::min(min.x, low.x), std::min(min.y, low.y), std::min(min.z, low.z)};
    max = {std::max(max.x, high.x), std::max(max.y, high.y), std::max(max.z, high.z)};
}

/// The segment's box: its base and tip squares spanned by the first and third frame columns.
void SkeletonSegmentBox(Segment_t& s) {
    // The squares have half-side radius, so they enclose the round cross-section whichever way the
    // segment is turned. The tip uses the full radius too; endRadiusFactor plays no part here.
    const VECTOR3<double> c0 = TreeWriting::Column0(s.rotation), c2 = TreeWriting::Column2(s.rotation);
    const VECTOR3<double> tip = s.Tip();
    VECTOR3<double> lo{HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi{-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (const VECTOR3<double>& base : {s.start, tip})
        for (double a : {-1.0, 1.0})
            for (double b : {-1.0, 1.0}) {
                const VECTOR3<double> p = base + c0 * (a * s.radius) + c2 * (b * s.radius);
                lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
                hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
            }
    // Rounding goes outwards, so a span from 2.3 to 5.1 becomes 2 to 6.
    s.boxMin = {int64_t(std::floor(lo.x)), int64_t(std::floor(lo.y)), int64_t(std::floor(lo.z))};
    s.boxMax = {int64_t(std::ceil(hi.x)), int64_t(std::ceil(hi.y)), int64_t(std::ceil(hi.z))};
}

/// Lowers the box by the largest gap under the trunk's base; false when a ring point leaves the
/// map or stands over a column without ground.
bool FitToGround(const HeightMap& map, const Segment_t& trunk, VECTOR3<int64_t>& boxMin, VECTOR3<int64_t>& boxMax) {
    if (boxMin.x < map.originX || boxMax.x > map.originX + map.width || boxMin.z < map.originZ ||
        boxMax.z > map.originZ + map.depth)
        return true; // partly outside the map: accepted without the fit
    const VECTOR3<double> c0 = TreeWriting::Column0(trunk.rotation), c2 = TreeWriting::Column2(trunk.rotation);
    const int64_t rings = int64_t(trunk.radius) + 1;
    // Total lowering so far, zero or negative. It is added to each later point, so only a gap that
    // remains is subtracted again: with c.y 9 over ground 7 the box drops by 3, and the next point
    // at c.y 6 over ground 6 lowers it by 1 more.
    int64_t drop = 0;
    for (int64_t i = 0; i < rings; ++i) {
        const int64_t n = i == 0 ? 1 : int64_t(double(i) / double(rings) * trunk.radius * kTwoPi);
        for (int64_t j = 0; j < n; ++j) {
            const double a = double(j) / double(n) * kTwoPi;
            const VECTOR3<double> p =
                trunk.start + (c0 * std::cos(a) + c2 * std::sin(a)) * trunk.radius + VECTOR3<double>{0, double(drop), 0};
            const VECTOR3<int64_t> c = TreeWriting::Round(p);
            if (!map.ContainsCell(c.x, c.z))
                return false;
            const int64_t ground = map.GetHeight(c.x, c.z);
            const int64_t foot = c.y + 1;
            if (ground < foot) {
                // Both ends move together, which keeps the box's height.
                boxMin.y -= foot - ground;
                boxMax.y -= foot - ground;
                drop -= foot - ground;
            }
            // An empty column refuses the tree only on the ground layer; on other layers it is
            // accepted.
            if (map.IsEmptyAt(c.x, c.z) && map.GetLayer() == HeightMap::kGroundLayer)
                return false;
        }
    }
    return true;
}

} // namespace

// The order of the draws is part of the result: the same seed replays the same skeleton, and
// adding, dropping or moving a draw changes everything after it. On false, out already holds
// segments and perhaps a crown, but its box has not been set. A null heights skips the ground fit.
bool TerrainObjectTree::GrowSkeleton(const HeightMap* heights, const VECTOR3<int64_t>& position, uint64_t seed,
                                     Skeleton_t& out) const {
    const bool v2 = version == Version2;
    Draws_t draws(version, seed);
    out.segments.clear();
    out.crown = nullptr;

    Segment_t trunkSegment;
    // Definition sizes are doubled on the way into the skeleton: radii from 0.5 to 1 give a trunk
    // radius from 1 to 2.
    trunkSegment.radius = 2 * draws.Uniform(trunk.MinRadius, trunk.MaxRadius);
    trunkSegment.length = 2 * draws.Uniform(trunk.MinHeight, trunk.MaxHeight);
    const double tilt = draws.Uniform(trunk.MinTilt, trunk.MaxTilt);
    double azimuth;
    // Thin trunks lean in one of eight directions, 45 degrees apart: low bits of 3 give 135
    // degrees. Both branches use one draw, so the choice doesn't shift the sequence.
    if (trunkSegment.radius < 0.75)
        azimuth = double(draws.Raw() & 7) * 0.7853981633974483;
    else
        azimuth = draws.Uniform(0, kTwoPi);
    // An upright trunk keeps its default frame, although the azimuth draw above has been used up
    // all the same.
    if (tilt != 0) {
        trunkSegment.rotation = Mul(Ry(azimuth), Rx(tilt));
        trunkSegment.azimuth = azimuth;
    }
    trunkSegment.direction = trunkSegment.rotation.Transform({0, 1, 0});
    trunkSegment.start = TreeWriting::ToDouble(position);
    trunkSegment.endRadiusFactor = trunk.EndRadiusFactor;
    if (v2 && trunkSegment.radius > 16) {
        // Takes 24 draws from the shared state, so the thickness of a trunk or branch influences
        // what comes after it.
        trunkSegment.profile = MakeRadiusProfile(24, 0.9, 1.0, draws.State());
        trunkSegment.hasProfile = true;
    }

    if (!shapes.empty()) {
        // The low 32 bits scaled to the range from 0 up to, but not including, 1. With weights
        // 0.25 and 0.5, w = 0.6 picks the second shape and w = 0.8 picks none.
        const double w = double(draws.Raw() & 0xFFFFFFFF) * 0x1p-32;
        double sum = 0;
        for (const WeightedCrown_t& shape : shapes) {
            if (sum <= w && w < sum + shape.weight) {
                // A plain pointer into shapes, so the skeleton must not be used after the tree
                // object is gone.
                out.crown = shape.crown.get();
                break;
            }
            sum += shape.weight;
        }
    }

    VECTOR3<int64_t> boxMin = position, boxMax = position;
    std::deque<Segment_t> queue;
    queue.push_back(std::move(trunkSegment));
    while (!queue.empty()) {
        // push_back on a deque leaves references to its elements valid, so s can still be read
        // while its branches are being added.
        Segment_t& s = queue.front();
        SkeletonSegmentBox(s);
        GrowTreeBox(boxMin, boxMax, s.boxMin, s.boxMax);
        if (s.level < branches.size()) {
            const BranchLevel_t& level = branches[size_t(s.level)];
            const uint64_t x = draws.Raw();
            // With 2 at least and 4 at most, x % 3 adds 0 to 2.
            const uint16_t n = uint16_t(level.MinNumBranches +
                                        x % (uint64_t(level.MaxNumBranches) - level.MinNumBranches + 1));
            const double base = v2 ? draws.Uniform(0, kTwoPi) : 0;
            const VECTOR3<double> tip = s.Tip();
            for (uint16_t i = 0; i < n; ++i) {
                Segment_t b;
                const double branchTilt = draws.Uniform(level.MinTilt, level.MaxTilt);
                double branchAzimuth;
                if (v2) {
                    const double jitter = draws.Uniform(-0.3, 0.3);
                    // Version 2 spreads the branches evenly and moves each by up to 0.3 of a slot.
                    // With four branches that is 27 degrees either way, so neighbours stay at
                    // least 36 degrees apart.
                    branchAzimuth = (double(i) + jitter) * kTwoPi / double(n) + base;
                } else {
                    branchAzimuth = draws.Uniform(0, kTwoPi);
                }
                b.length = 2 * draws.Uniform(level.MinBranchLength, level.MaxBranchLength);
                // Both limits are capped at the parent's radius, so a branch is never thicker than
                // what it grows from: under a parent of 3, limits of 2 and 8 become 2 and 3.
                b.radius = draws.Uniform(std::min(2 * level.MinRadius, s.radius), std::min(2 * level.MaxRadius, s.radius));
                b.azimuth = branchAzimuth;
                // The product applies the tilt first, then the turn about the axis, then the
                // parent's frame, so tilt and azimuth are relative to the parent and not to the
                // world.
                b.rotation = Mul(Mul(s.rotation, Ry(branchAzimuth)), Rx(branchTilt));
                b.direction = b.rotation.Transform({0, 1, 0});
                b.start = tip;
                // Shifts the start sideways from the parent's tip: a parent radius of 4 and a
                // branch radius of 2 put it 2.5 from the axis.
                if (v2 && !level.Attachment)
                    b.start = b.start + s.rotation.Transform(
                                            Ry(branchAzimuth).Transform({0, 0, s.radius - 0.75 * b.radius}));
                if (v2 && b.radius > 16) {
                    b.profile = MakeRadiusProfile(24, 0.9, 1.0, draws.State());
                    b.hasProfile = true;
                }
                b.endRadiusFactor = level.EndRadiusFactor;
                b.level = s.level + 1;
                b.parentIndex = s.index;
                // The segment's future place in out.segments. The parent is still queued at this
                // point, so the trunk's first branch gets 0 + 1 = 1.
                b.index = int64_t(out.segments.size() + queue.size());
                queue.push_back(std::move(b));
            }
            // queue may have grown: take the front again
            queue.front().hasBranches = n > 0;
        }
        Segment_t& front = queue.front();
        // Each segment without branches carries the chosen crown, including one whose level
        // happened to draw zero branches. Each gets its own seed.
        if (!front.hasBranches && out.crown != nullptr) {
            front.crownSeed = draws.Raw();
            VECTOR3<int64_t> min, size;
            out.crown->GetSize(front.Tip(), front, front.rotation, front.crownSeed,
                               front.radius * front.endRadiusFactor, min, size);
            // size counts cells while the box corners are inclusive: min 5 with size 3 reaches to
            // 7.
            GrowTreeBox(boxMin, boxMax, min, min + size - VECTOR3<int64_t>{1, 1, 1});
        }
        out.segments.push_back(std::move(front));
        queue.pop_front();
    }

    // Comes last because it shifts the finished box. The segments keep their unshifted
    // coordinates, and the first of them is the trunk.
    if (heights != nullptr && !FitToGround(*heights, out.segments.front(), boxMin, boxMax))
        return false;
    out.boxMin = boxMin;
    out.boxMax = boxMax;
    return true;
}

// A tree is placed only where no connections are open, and result is left untouched on failure.
// The base height comes from the map, so the y of args.position is not used.
bool TerrainObjectTree::TryGenerate(const TryGenerateArgs_t& args, std::vector<TerrainObjectGenerateInfo>& result) const {
    if (args.openConnections != nullptr && !args.openConnections->empty())
        return false;
    if (args.heights == nullptr)
        return false;
    const uint16_t y = args.heights->GetHeight(args.position.x, args.position.z);
    Skeleton_t skeleton;
    if (!GenerateTrunk(args.heights, {args.position.x, int64_t(y), args.position.z}, args.seed, skeleton))
        return false;
    TerrainObjectGenerateInfo& info = result.emplace_back();
    info.instanceWord = args.seed;
    info.objectId = ID;
    // The position recorded is the low corner of the fitted box, not the foot of the trunk.
    info.position = skeleton.boxMin;
    info.size = skeleton.boxMax - skeleton.boxMin + VECTOR3<int64_t>{1, 1, 1};
    return true;
}

double SampleRadiusProfile(std::span<const double> profile, double a) {
    if (profile.empty())
        return 1.0;
    const size_t n = profile.size();
    // Maps one turn onto the samples, moving negative angles up by a turn first. With 24 samples,
    // a quarter turn gives x = 6, exactly the seventh sample.
    const double x = std::fabs((a < 0 ? a + kTwoPi : a) / kTwoPi * double(n));
    const uint64_t b = uint64_t(std::floor(x));
    // The modulo joins the last sample to the first, so the outline closes without a step.
    const double v0 = profile[b % n], v1 = profile[(b + 1) % n];
    // Cosine easing: halfway between samples gives their average, and the curve is level at each
    // sample, so there are no kinks.
    return v0 + (v1 - v0) * (1 - std::cos((x - double(b)) * std::numbers::pi)) * 0.5;
}

// Leaves state advanced by count steps, so the caller's later draws continue after the profile's.
std::vector<double> MakeRadiusProfile(size_t count, double min, double max, uint64_t& state) {
    std::vector<double> values;
    values.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        XOrShift_RNG_64 step(state);
        state = step.Next();
        values.push_back(TreeWriting::Uniform(state, min, max));
    }
    return values;
}

// A degree-4 patch in both directions, with values stored in rows of five: u runs over the rows, v
// within a row. The weights sum to 1, so the result stays between the smallest and largest value.
double EvaluateBezierPatch(std::span<const double, 25> values, double u, double v) {
    u = std::clamp(u, 0.0, 1.0);
    v = std::clamp(v, 0.0, 1.0);
    static constexpr double kBinomial[5] = {1, 4, 6, 4, 1};
    double sum = 0;
    for (int i = 0; i < 5; ++i) {
        // std::pow(0, 0) is 1, which makes the edges exact: u = v = 0 returns values[0] without a
        // special case.
        const double bu = kBinomial[i] * std::pow(1 - u, 4 - i) * std::pow(u, i);
        for (int j = 0; j < 5; ++j)
            sum += bu * kBinomial[j] * std::pow(1 - v, 4 - j) * std::pow(v, j) * values[size_t(5 * i + j)];
    }
    return sum;
}
