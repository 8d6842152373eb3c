/*
 * Checks the geometry behind collision queries: box overlap, a ray's precomputed signs and inverse
 * direction, ray tests against boxes, widened boxes and spheres, and the predicates for a block
 * value's kind. The intersection tests all take a CollisionRay, whose infinite inverses stand for
 * axes it does not move along. Their results count multiples of the direction vector, not world
 * units.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "physics/Collision.h"
#include "terrain/TerrainRecords.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Centre and half extents, so it spans -1 to 1 on each axis.
const CollisionAABB kUnitBox{{0, 0, 0}, {1, 1, 1}};

// Overlap is strict: the half extents add up to 2, so a centre distance of 2 on one axis already
// separates the boxes, while 1.999 on all three does not. Swapping the boxes must not change the
// answer.
TEST(Collision, BoxesThatOnlyTouchDoNotOverlap) {
    struct Case {
        VECTOR3<double> centre;
        bool overlaps;
    };
    const Case cases[] = {
        {{2, 0, 0}, false},      // faces touch on x
        {{0, -2, 0}, false},     // on y
        {{0, 0, 2}, false},      // on z
        {{1.999, 1.999, 1.999}, true},
        {{1.5, 2.5, 0}, false},  // apart on y only
        {{0, 0, 0}, true},
    };
    for (const Case& c : cases) {
        const CollisionAABB other{c.centre, {1, 1, 1}};
        EXPECT_EQ(CollisionAABB::Overlaps(kUnitBox, other), c.overlaps) << c.centre.x << "," << c.centre.y;
        EXPECT_EQ(CollisionAABB::Overlaps(other, kUnitBox), c.overlaps);
    }
}

TEST(Collision, RayKeepsSignsAndInverseDirection) {
    const CollisionRay<double> ray({1, 2, 3}, {-2, 0, 4});
    EXPECT_EQ(ray.signX, 1);
    EXPECT_EQ(ray.signY, 0);
    EXPECT_EQ(ray.signZ, 0);
    EXPECT_EQ(ray.inverseDirection.x, -0.5);
    EXPECT_EQ(ray.inverseDirection.y, kInf);
    EXPECT_EQ(ray.inverseDirection.z, 0.25);
    // Negative zero is not below zero, so its sign stays 0 although its inverse is minus infinity.
    const CollisionRay<double> negativeZero({0, 0, 0}, {-0.0, std::nan(""), 1});
    EXPECT_EQ(negativeZero.signX, 0);
    EXPECT_EQ(negativeZero.inverseDirection.x, -kInf);
    EXPECT_EQ(negativeZero.signY, 0); // NaN is not below zero
}

// From x = -5 to the face at -1 the entry is t = 4. On ties y wins over x and z, and x over z. An
// origin inside still hits, with a negative entry: (-1 - 0.5) / 1 = -1.5. The upper limit is
// exclusive, so an entry of 4 with tMax 4 misses.
TEST(Collision, SlabTestEntriesFacesAndTies) {
    struct Case {
        const char* what;
        VECTOR3<double> origin, direction;
        double tMin, tMax;
        bool hit;
        double entry;
        uint8_t face;
    };
    const Case cases[] = {
        {"straight along x", {-5, 0, 0}, {1, 0, 0}, 0, 100, true, 4, FaceX},
        {"straight along y", {0, -5, 0}, {0, 1, 0}, 0, 100, true, 4, FaceY},
        {"straight along z", {0, 0, 5}, {0, 0, -1}, 0, 100, true, 4, FaceZ},
        {"edge x and y tie: y", {-5, -5, 0}, {1, 1, 0}, 0, 100, true, 4, FaceY},
        {"edge x and z tie: x", {-5, 0, -5}, {1, 0, 1}, 0, 100, true, 4, FaceX},
        {"edge y and z tie: y", {0, -5, -5}, {0, 1, 1}, 0, 100, true, 4, FaceY},
        {"longer direction scales t", {-5, 0, 0}, {2, 0, 0}, 0, 100, true, 2, FaceX},
        {"origin inside", {0.5, 0, 0}, {1, 0, 0}, 0, 100, true, -1.5, FaceX},
        {"parallel on the face plane is inside", {-5, 1, 0}, {1, 0, 0}, 0, 100, true, 4, FaceX},
        {"parallel just outside", {-5, 1.0000001, 0}, {1, 0, 0}, 0, 100, false, 0, 0},
        {"zero direction inside", {0.5, 0.5, 0.5}, {0, 0, 0}, -3, 3, true, -kInf, FaceY},
        {"entry at or beyond tMax", {-5, 0, 0}, {1, 0, 0}, 0, 4, false, 4, FaceX},
        {"exit before tMin", {-5, 0, 0}, {-1, 0, 0}, 0, 100, false, -6, FaceX},
    };
    for (const Case& c : cases) {
        double entry = 12345;
        uint8_t face = 99;
        const bool hit = kUnitBox.IntersectRay(CollisionRay<double>(c.origin, c.direction), c.tMin, c.tMax, entry, face);
        EXPECT_EQ(hit, c.hit) << c.what;
        // Face 0 in a row means the outputs are not compared. The last two rows miss but name a
        // face, so both outputs must be set there too.
        if (c.face != 0) {
            EXPECT_EQ(entry, c.entry) << c.what;
            EXPECT_EQ(face, c.face) << c.what;
        }
    }
    // Zero direction outside the box: false.
    double entry;
    uint8_t face;
    EXPECT_FALSE(kUnitBox.IntersectRay(CollisionRay<double>({3, 0, 0}, {0, 0, 0}), 0, 1, entry, face));
}

TEST(Collision, BeamWidensTheBoxAcrossItsDominantAxis) {
    const CollisionAABB box{{10, 0, 0}, {0.5, 0.5, 0.5}};
    double entry;
    uint8_t face;
    // Along x the box grows by the radius on y and z.
    EXPECT_TRUE(Physics::IntersectRayAABB(box, CollisionRay<double>({0, 1.4, 0}, {1, 0, 0}), 0, 100, 1, entry, face));
    // Radius 1 turns the half extent 0.5 into 1.5 across the ray, so 1.4 hits and 1.6 misses. The
    // entry stays at 10 - 0.5 because the box does not grow along x.
    EXPECT_EQ(entry, 9.5);
    EXPECT_FALSE(Physics::IntersectRayAABB(box, CollisionRay<double>({0, 1.6, 0}, {1, 0, 0}), 0, 100, 1, entry, face));
    EXPECT_FALSE(Physics::IntersectRayAABB(box, CollisionRay<double>({0, 0.6, 0}, {1, 0, 0}), 0, 100, 0, entry, face));
    // Diagonal in x and y: y dominates the tie; x grows by r·√2, z by r.
    const CollisionAABB diagonal{{5, 5, 0}, {0.5, 0.5, 0.5}};
    EXPECT_TRUE(Physics::IntersectRayAABB(diagonal, CollisionRay<double>({0, 0, 1.4}, {1, 1, 0}), 0, 100, 1, entry, face));
    EXPECT_EQ(entry, 4.5);
    EXPECT_EQ(face, FaceY);
    EXPECT_FALSE(Physics::IntersectRayAABB(diagonal, CollisionRay<double>({0, 0, 1.6}, {1, 1, 0}), 0, 100, 1, entry, face));
    // The widened x half extent is about 1.914, so the ray leaves x at 6.914 - 2.3 = 4.614, after
    // it enters y at 4.5. Started from 2.5 it leaves at 4.414, too early to hit.
    EXPECT_TRUE(Physics::IntersectRayAABB(diagonal, CollisionRay<double>({2.3, 0, 0}, {1, 1, 0}), 0, 100, 1, entry, face));
    EXPECT_FALSE(Physics::IntersectRayAABB(diagonal, CollisionRay<double>({2.5, 0, 0}, {1, 1, 0}), 0, 100, 1, entry, face));
}

TEST(Collision, SphereTakesTheNearRootElseTheFarOne) {
    // Centre x, y, z, then the radius.
    const double sphere[4] = {0, 0, 0, 1};
    double t = -1;
    EXPECT_TRUE(Physics::IntersectRaySphere(sphere, CollisionRay<double>({-5, 0, 0}, {2, 0, 0}), 0, 10, t));
    EXPECT_EQ(t, 2); // in multiples of the direction
    EXPECT_TRUE(Physics::IntersectRaySphere(sphere, CollisionRay<double>({0, 0, 0}, {1, 0, 0}), 0, 10, t));
    EXPECT_EQ(t, 1); // inside: the far root
    // The near root is 4, just past the limit of 3.9.
    EXPECT_FALSE(Physics::IntersectRaySphere(sphere, CollisionRay<double>({-5, 0, 0}, {1, 0, 0}), 0, 3.9, t));
    EXPECT_FALSE(Physics::IntersectRaySphere(sphere, CollisionRay<double>({-5, 2, 0}, {1, 0, 0}), 0, 10, t));
    EXPECT_FALSE(Physics::IntersectRaySphere(sphere, CollisionRay<double>({0, 0, 0}, {0, 0, 0}), 0, 10, t));
}

TEST(Collision, BlockKindsAreTheTopThreeBits) {
    for (uint32_t kind = 0; kind < 8; ++kind) {
        // All lower bits are set, so a predicate that let them matter would fail. Kinds 6 and 7
        // must match none of the predicates.
        const TerrainRecords::BlockDataType v = (kind << 29) | 0x1FFFFFFF;
        EXPECT_EQ(TerrainRecords::IsBlockKind0(v), kind == 0);
        EXPECT_EQ(TerrainRecords::IsBlockKind1(v), kind == 1);
        EXPECT_EQ(TerrainRecords::IsBlockKind2(v), kind == 2);
        EXPECT_EQ(TerrainRecords::IsBlockKind3(v), kind == 3);
        EXPECT_EQ(TerrainRecords::IsBlockKind4(v), kind == 4);
        EXPECT_EQ(TerrainRecords::IsBlockKind5(v), kind == 5);
        EXPECT_EQ(TerrainRecords::IsBlockKindBelow4(v), kind < 4);
    }
}

} // namespace
