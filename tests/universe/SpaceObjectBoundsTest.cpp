/*
 * Checks the distance from the start of a segment to the widened cell box of a ship, where
 * infinity means that the segment does not enter it. A table of segments runs against one shared
 * box, with points built in quad precision and results compared as doubles. The other tests take
 * an inverted box, coordinates that are not finite, and gaps too small for doubles to tell apart.
 */
#include "universe/SpaceObjectBounds.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

// Also passed below as a coordinate, to test an end point at infinity.
constexpr double kMissed = std::numeric_limits<double>::infinity();

// Cells (-4, -2, -6) to (6, 8, 2): the box in units runs from (-12, -11, -13) to (13, 14, 11).
const VoxelModel_t::Box_t kShipCells{{-4, -2, -6}, {6, 8, 2}};

QuadVector3_t Q(double x, double y, double z) { return {Quad_t(x), Quad_t(y), Quad_t(z)}; }

// One segment and the distance expected for it; a negative one means that the entry lies behind
// the start.
struct BoundsCase {
    const char* what;
    VECTOR3<double> from, to;
    double want;
};

// Each face is half its cell coordinate, moved out by 10 units: -4 * 0.5 - 10 = -12 and 6 * 0.5 +
// 10 = 13.
TEST(SpaceShipBounds, DistanceAlongTheSegmentToTheWidenedModelBox) {
    // Each near face is 10 units from the start along its axis, so the slabs are entered after
    // 10/22, 10/21 and 10/23 of the way; the greatest fraction times the length is the entry.
    const double diagonal = 10.0 * std::sqrt(22.0 * 22 + 21 * 21 + 23 * 23) / 21; // the y slab is entered last
    const BoundsCase cases[] = {
        {"still, inside", {0, 0, 0}, {0, 0, 0}, 0},
        {"still, on the -x face", {-12, 3, 4}, {-12, 3, 4}, 0},
        {"still, on the far corner", {13, 14, 11}, {13, 14, 11}, 0},
        {"still, outside", {13.5, 0, 0}, {13.5, 0, 0}, kMissed},
        {"entering from -x", {-20, 1, 1}, {0, 1, 1}, 8},
        {"entering from +x", {20, 1, 1}, {0, 1, 1}, 7},
        {"entering from -y", {1, -21, 1}, {1, 0, 1}, 10},
        {"entering from +y", {1, 24, 1}, {1, 0, 1}, 10},
        {"entering from -z", {1, 1, -23}, {1, 1, 0}, 10},
        {"entering from +z", {1, 1, 31}, {1, 1, 0}, 20},
        {"entering across a corner", {-22, -21, -23}, {0, 0, 0}, diagonal},
        {"gliding along the +y face", {-20, 14, 1}, {0, 14, 1}, 8},
        {"starting inside: entered behind the start", {0, 1, 1}, {5, 1, 1}, -12},
        {"stopping short of the box", {-20, 1, 1}, {-15, 1, 1}, kMissed},
        {"stopping exactly on the face", {-20, 1, 1}, {-12, 1, 1}, kMissed},
        {"moving away", {-20, 1, 1}, {-30, 1, 1}, kMissed},
        {"parallel beside the box", {-20, 20, 1}, {0, 20, 1}, kMissed},
        // Leaves the y slab before it reaches the x slab: a test without entry <= exit takes it
        // for a hit.
        {"passing beside an edge", {-20, -5, 0}, {-5, -30, 0}, kMissed},
    };
    for (const BoundsCase& c : cases) {
        const double got = GetDistanceToSpaceShipBounds(kShipCells, Q(c.from.x, c.from.y, c.from.z),
                                                        Q(c.to.x, c.to.y, c.to.z));
        // The difference of two infinities is NaN, so a miss is compared by equality and not
        // within a tolerance.
        if (std::isinf(c.want))
            EXPECT_EQ(got, c.want) << c.what;
        else
            EXPECT_NEAR(got, c.want, 1e-12) << c.what;
    }
}

TEST(SpaceShipBounds, NoBoxOrNoNumberIsNeverHit) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
    // The lower corner lies above the upper one on each axis, which leaves no cell inside.
    const VoxelModel_t::Box_t empty{{kMax, kMax, kMax}, {kMin, kMin, kMin}};
    EXPECT_EQ(GetDistanceToCellBounds(empty, Q(0, 0, 0), Q(0, 0, 0)), kMissed);
    EXPECT_EQ(GetDistanceToCellBounds(empty, Q(-50, 0, 0), Q(50, 0, 0)), kMissed);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(GetDistanceToSpaceShipBounds(kShipCells, Q(nan, 0, 0), Q(0, 0, 0)), kMissed);
    EXPECT_EQ(GetDistanceToSpaceShipBounds(kShipCells, Q(0, 0, 0), Q(0, kMissed, 0)), kMissed);
    // NaN does not equal itself, so comparing the two ends does not show that the point stands
    // still.
    EXPECT_EQ(GetDistanceToSpaceShipBounds(kShipCells, Q(nan, 0, 0), Q(nan, 0, 0)), kMissed);
}

TEST(SpaceShipBounds, ComparesInQuadPrecision) {
    // 2^-70 beyond the +x face: the same as the face in doubles, outside in quad precision.
    const Quad_t justOutside = Quad_t(13) + boost::multiprecision::ldexp(Quad_t(1), -70);
    // Doubles near 13 are 2^-49 apart, so a conversion before the comparison would round this
    // point onto the face.
    const QuadVector3_t point{justOutside, Quad_t(0), Quad_t(0)};
    EXPECT_EQ(GetDistanceToSpaceShipBounds(kShipCells, point, point), kMissed);
    const QuadVector3_t onFace{Quad_t(13), Quad_t(0), Quad_t(0)};
    EXPECT_EQ(GetDistanceToSpaceShipBounds(kShipCells, onFace, onFace), 0.0);
    // A step of 2^-60 units towards the box from just outside enters it after 2^-70.
    const QuadVector3_t inward{justOutside - boost::multiprecision::ldexp(Quad_t(1), -60), Quad_t(0), Quad_t(0)};
    EXPECT_DOUBLE_EQ(GetDistanceToSpaceShipBounds(kShipCells, point, inward), std::ldexp(1.0, -70));
}

} // namespace
