#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "net/PlayerNetworkData.h"
#include "physics/Physics.h"
#include "tests/terrain/support/TestTerrains.h"
#include "world/players/PlayerHandle.h"

namespace {

using Vec = VECTOR3<double>;
using Cell = TerrainRecords::Cell_t;

struct Hit {
    double t;
    Cell cell{-1, -1, -1};
    uint8_t face = 0;
    uint32_t block = 0xFFFFFFFF;
};

Hit Sweep(Terrain& terrain, Vec origin, Vec direction, double tMax, bool hold = false,
          Physics::ChunkLockHolder_t* holder = nullptr) {
    Hit h;
    h.t = Physics::SweepThroughTerrain(terrain, CollisionRay<double>(origin, direction), 0, tMax,
                                       Physics::CollectBlockBoxes, h.cell, h.face, h.block, {}, TIME(), {},
                                       TerrainRecords::kOpenWorld, hold, holder);
    return h;
}

TEST(Sweep, FindsTheNearestBoxOrRunsItsFullLength) {
    TestGround terrain;
    terrain.Fill({10, 8, 0}, {11, 12, 4}, TestGround::kStone); // a wall at x = 5
    terrain.Set(6, 8, 1, 0xA0000000 | (7u << 5));              // a cover 0.25 high at x = 3
    terrain.Load(0, 0);
    struct Case {
        const char* what;
        Vec origin, direction;
        double tMax;
        double t;
        Cell cell;
        uint8_t face;
        uint32_t block;
    };
    const Case cases[] = {
        {"down onto the floor", {1.25, 10, 1.25}, {0, -1, 0}, 20, 6, {2, 7, 2}, FaceY, TestGround::kStone},
        {"along x into the wall", {0.25, 4.75, 0.75}, {1, 0, 0}, 20, 4.75, {10, 9, 1}, FaceX, TestGround::kStone},
        {"low along x onto the cover", {0.25, 4.1, 0.75}, {1, 0, 0}, 20, 2.75, {6, 8, 1}, FaceX, 0xA00000E0},
        {"down onto the cover", {3.25, 6, 0.75}, {0, -1, 0}, 20, 1.75, {6, 8, 1}, FaceY, 0xA00000E0},
        {"diagonal down into the wall's face", {3.0, 6.1, 0.75}, {1, -0.5, 0}, 20, 2.0, {10, 10, 1}, FaceX,
         TestGround::kStone},
    };
    for (const Case& c : cases) {
        const Hit h = Sweep(terrain, c.origin, c.direction, c.tMax);
        EXPECT_EQ(h.t, c.t) << c.what;
        EXPECT_EQ(h.cell, c.cell) << c.what;
        EXPECT_EQ(h.face, c.face) << c.what;
        EXPECT_EQ(h.block, c.block) << c.what;
    }
    // Nothing in the way: exactly tMax, and the outputs stay as preset.
    const Hit free = Sweep(terrain, {0.25, 8, 0.25}, {1, 0, 0}, 64);
    EXPECT_EQ(free.t, 64.0);
    EXPECT_EQ(free.face, 0);
    // A segment inside one cell.
    EXPECT_EQ(Sweep(terrain, {0.3, 8, 0.3}, {1, 0, 0}, 0.1).t, 0.1);
    // Starting inside a solid box: 0.
    EXPECT_EQ(Sweep(terrain, {1.25, 2, 1.25}, {0, 1, 0}, 10).t, 0.0);
}

TEST(Sweep, LongSlantedRayFindsAFarWall) {
    // Enough regions pending at once to spill out of the fixed ring.
    TestGround terrain;
    terrain.Fill({100, 8, 0}, {101, 12, 128}, TestGround::kStone); // a wall at x = 50
    terrain.Load(0, 0);
    const Vec direction = Vec{1, 0, 0.5}.Normalized();
    const Hit h = Sweep(terrain, {0.1, 4.2, 0.1}, direction, 64);
    EXPECT_NEAR(h.t, 49.9 / direction.x, 1e-9);
    EXPECT_EQ(h.cell.x, 100);
    EXPECT_EQ(h.cell.z, int64_t(std::floor(2 * (0.1 + h.t * direction.z))));
    EXPECT_EQ(h.face, FaceX);
}

TEST(Sweep, UnloadedChunksAreTransparentAndUnsafeRaysHitNothing) {
    TestGround terrain;
    // Nothing is loaded: the sweep does not load chunks.
    EXPECT_EQ(Sweep(terrain, {1.25, 10, 1.25}, {0, -1, 0}, 20).t, 20.0);
    EXPECT_FALSE(HasChunkRecords(terrain));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(Sweep(terrain, {nan, 10, 1.25}, {0, -1, 0}, 20).t, 20.0);
    EXPECT_EQ(Sweep(terrain, {1.25, 10, 1.25}, {0, inf, 0}, 20).t, 20.0);
    EXPECT_EQ(Sweep(terrain, {1.25, 10, 1.25}, {0, -1, 0}, inf).t, 0.0);
    EXPECT_EQ(Sweep(terrain, {1.25, 10, 1.25}, {0, -1, 0}, 1e300).t, 1e300);
}

TEST(Sweep, HeldChunkLockStaysWithTheLastChunkRead) {
    TestGround terrain;
    terrain.Load(0, 0);
    terrain.Load(128, 0);
    Physics::ChunkLockHolder_t holder;
    // Along x across the border of two chunks, above the floor: the last cells read lie in the second.
    const Hit h = Sweep(terrain, {60.25, 5, 1.25}, {1, 0, 0}, 8, true, &holder);
    EXPECT_EQ(h.t, 8.0);
    EXPECT_NE(holder.lock, nullptr);
    EXPECT_EQ(holder.key, (TerrainRecords::ChunkKey_t{64, 0}));
    holder.lock.reset();
    // Down onto the floor with the lock held: the same answer as without.
    EXPECT_EQ(Sweep(terrain, {1.25, 10, 1.25}, {0, -1, 0}, 20, true, &holder).t, 6.0);
    EXPECT_EQ(holder.key, (TerrainRecords::ChunkKey_t{0, 0}));
}

TEST(SpawnPoint, FitsStandsAndSwims) {
    TestGround terrain;
    terrain.Fill({8, 8, 0}, {12, 12, 4}, TestGround::kStone); // a wall block x 4..6, y 4..6
    terrain.Fill({0, 8, 8}, {4, 9, 12}, 0x40000000 | 1);      // liquid of level 1 at z 4..6
    terrain.Fill({0, 8, 12}, {4, 12, 16}, 0x400);             // breathable air at z 6..8
    const Vec half{0.25, 0.875, 0.25};
    const Vec probe{0.125, 0.125, 0.125};
    struct Case {
        const char* what;
        Vec centre;
        Vec probeOffset;
        bool blocked, onGround, inLiquid;
    };
    const double standing = 4.875;
    const Case cases[] = {
        {"standing on the floor", {0.75, standing, 0.75}, {0, 0, 0}, false, true, false},
        {"just under 0.0625 above it", {0.75, standing + 0.0625 - 1.0 / 1024, 0.75}, {0, 0, 0}, false, true, false},
        {"0.0625 above it", {0.75, standing + 0.0625, 0.75}, {0, 0, 0}, false, false, false},
        {"sunk into the floor", {0.75, standing - 0.01, 0.75}, {0, 0, 0}, true, false, false},
        {"face to face with the wall", {3.75, standing, 0.75}, {0, 0, 0}, false, true, false},
        {"in the wall", {3.8, standing, 0.75}, {0, 0, 0}, true, false, false},
        {"probe in the thin liquid layer", {0.75, standing, 4.75}, {0, -0.75, 0}, false, true, true},
        {"probe just above it", {0.75, standing, 4.75}, {0, -0.75 + 1.0 / 32, 0}, false, true, false},
        {"breathable air never blocks", {0.75, standing, 6.75}, {0, 0, 0}, false, true, false},
    };
    for (const Case& c : cases) {
        const Physics::State_t s = Physics::TestSpawnPoint(terrain, {c.centre, half}, probe, c.probeOffset, {}, TIME(),
                                                           {}, TerrainRecords::kOpenWorld);
        EXPECT_EQ(s.blocked, c.blocked) << c.what;
        EXPECT_EQ(s.onGround, c.onGround) << c.what;
        EXPECT_EQ(s.inLiquid, c.inLiquid) << c.what;
        EXPECT_TRUE(s.headInBreathableAir) << c.what;
        EXPECT_FALSE(s.probeInLiquid || s.touchedDamagingCell) << c.what;
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(
        Physics::TestSpawnPoint(terrain, {{nan, 5, 0}, half}, probe, {}, {}, TIME(), {}, TerrainRecords::kOpenWorld)
            .blocked);
}

} // namespace
