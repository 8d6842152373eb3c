#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "tests/terrain/planet/SectionContentPlanet.h"

namespace {

constexpr uint32_t kLakeLiquid = 0x40000003; // liquid 3
constexpr uint32_t kLavaLiquid = 0x40000005; // liquid 5
constexpr uint32_t kLakeLikeLiquid = 0x40000023; // liquid 3 again in the low five bits

struct TunnelWalk {
    std::vector<CaveSegment> segments;
    int32_t mark = -1;
    bool result = false;
};

/// A walk over a map of 8192 cells in x from 0 and in z from beyond one pole to beyond the other
/// (-64 to 16447), all of one height.
TunnelWalk WalkTunnel(PlanetTerrain& planet, uint16_t height, const Terrain::Cell_t& start, uint64_t length,
                      uint64_t branches, bool downward, std::mt19937& engine) {
    const FunctionHeightMap heights(0, -64, 8192, 16512, [height](int64_t, int64_t) { return height; });
    const FunctionBiomeMap biomes([](int64_t, int64_t) { return uint16_t(0); });
    TunnelWalk walk;
    walk.result = planet.GenerateCaveTunnel(heights, biomes, start, length, branches, downward, engine, walk.segments,
                                            walk.mark);
    return walk;
}

double SegmentDistance(const CaveSegment& a, const CaveSegment& b) {
    const VECTOR3<double> p = a.GetCentre(), q = b.GetCentre();
    return std::sqrt((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) + (p.z - q.z) * (p.z - q.z));
}

bool SameSegments(const std::vector<CaveSegment>& a, const std::vector<CaveSegment>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].x != b[i].x || a[i].z != b[i].z || a[i].yBlock != b[i].yBlock || a[i].kind != b[i].kind ||
            a[i].fraction != b[i].fraction || a[i].radiusX != b[i].radiusX || a[i].radiusY != b[i].radiusY ||
            a[i].radiusZ != b[i].radiusZ)
            return false;
    return true;
}

}  // namespace

// A walk through the air leaves nothing but takes the same draws as one under the ground: the
// draws follow the walk, never the terrain.
TEST(CaveTunnels, SegmentsOnlyUnderTheGroundFromTheSameDraws) {
    SectionContentPlanet planet;
    std::mt19937 underEngine(7), airEngine(7);
    const TunnelWalk under = WalkTunnel(planet.Terrain(), 4000, {4096, 1000, 4096}, 300, 2, false, underEngine);
    const TunnelWalk air = WalkTunnel(planet.Terrain(), 1, {4096, 1000, 4096}, 300, 2, false, airEngine);
    EXPECT_TRUE(under.result);
    EXPECT_TRUE(air.result);
    EXPECT_GT(under.segments.size(), 300u) << "the main tunnel and its two side tunnels";
    EXPECT_TRUE(air.segments.empty());
    EXPECT_EQ(underEngine, airEngine);
    for (const CaveSegment& segment : under.segments) {
        EXPECT_EQ(segment.x % 64, 0);
        EXPECT_EQ(segment.z % 64, 0);
        EXPECT_EQ(segment.kind, 0);
        EXPECT_EQ(segment.fraction >> 30, 0u);
        EXPECT_GE(segment.radiusX, 6) << "radii never below 1.5 units";
    }
    const VECTOR3<double> first = under.segments.front().GetCentre();
    EXPECT_NEAR(first.x, 2048.0, 0.25);
    EXPECT_NEAR(first.y, 500.0, 0.25);
    EXPECT_NEAR(first.z, 2048.0, 0.25);

    std::mt19937 again(7);
    EXPECT_TRUE(SameSegments(WalkTunnel(planet.Terrain(), 4000, {4096, 1000, 4096}, 300, 2, false, again).segments,
                             under.segments));
}

// A start whose box already leaves the map, or lies within 2 units of a pole, walks no step.
TEST(CaveTunnels, AStartOutsideTheMapOrAtAPoleLeavesNothing) {
    SectionContentPlanet planet;
    struct Case {
        Terrain::Cell_t start;
        size_t segments;
    };
    for (const Case& c : std::initializer_list<Case>{{{2, 1000, 4096}, 0},     // the box leaves the map
                                                     {{4096, 1000, 3}, 0},     // at the pole z = 0
                                                     {{4096, 1000, 16380}, 0}, // at the pole z = 8192 units
                                                     {{4096, 1000, 20}, 1}}) { // clear of the pole
        std::mt19937 engine(3);
        const TunnelWalk walk = WalkTunnel(planet.Terrain(), 4000, c.start, 0, 0, false, engine);
        EXPECT_TRUE(walk.result) << c.start.x << " " << c.start.z;
        EXPECT_EQ(walk.segments.size(), c.segments) << c.start.x << " " << c.start.z;
    }
}

// A downward tunnel never rises; its side tunnel comes in one piece at its branch step, so the
// list has one jump back to the main tunnel where the side tunnel ends.
TEST(CaveTunnels, DownwardWalksAndSideTunnelsInOrder) {
    SectionContentPlanet planet;
    std::mt19937 engine(11);
    const TunnelWalk straight = WalkTunnel(planet.Terrain(), 4000, {4096, 3000, 4096}, 400, 0, true, engine);
    ASSERT_EQ(straight.segments.size(), 401u);
    for (size_t i = 1; i < straight.segments.size(); ++i) {
        EXPECT_LE(straight.segments[i].GetCentre().y, straight.segments[i - 1].GetCentre().y) << i;
        EXPECT_LT(SegmentDistance(straight.segments[i], straight.segments[i - 1]), 1.0) << i;
    }

    std::mt19937 branching(11);
    const TunnelWalk branched = WalkTunnel(planet.Terrain(), 4000, {4096, 3000, 4096}, 400, 1, true, branching);
    ASSERT_GT(branched.segments.size(), 401u + 64u);
    ASSERT_LE(branched.segments.size(), 401u + 364u);
    int jumps = 0;
    for (size_t i = 1; i < branched.segments.size(); ++i)
        jumps += SegmentDistance(branched.segments[i], branched.segments[i - 1]) > 2.0;
    EXPECT_EQ(jumps, 1);
}

// Where the tunnel breaks the surface below the ground height (500), the liquids of the biomes
// there must agree in their low five bits; biomes without liquid and columns above the ground
// height never conflict. One step at height 100 with the biome changing at the start column.
TEST(CaveTunnels, LiquidsWhereTheTunnelOpensBelowTheGroundHeight) {
    struct Case {
        const char* name;
        uint32_t west, east; // the liquids west and east of the start column
        uint16_t height;
        int32_t markBefore;
        bool result;
        int32_t markAfter;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"two liquids", kLakeLiquid, kLavaLiquid, 100, -1, false, 3},
             {"the same low bits", kLakeLiquid, kLakeLikeLiquid, 100, -1, true, 3},
             {"no liquid", 0, 0, 100, -1, true, -1},
             {"one liquid and none", 0, kLavaLiquid, 100, -1, true, 5},
             {"above the ground height", kLakeLiquid, kLavaLiquid, 600, -1, true, -1},
             {"against the mark before", kLakeLiquid, kLakeLiquid, 100, 5, false, 5},
         }) {
        SectionContentPlanet planet;
        planet.biomes[0].LiquidBlock = c.west;
        planet.biomes[1].LiquidBlock = c.east;
        const FunctionHeightMap heights(0, 0, 8192, 8192, [&c](int64_t, int64_t) { return c.height; });
        const FunctionBiomeMap biomes([](int64_t x, int64_t) { return uint16_t(x < 4096 ? 0 : 1); });
        std::vector<CaveSegment> segments;
        int32_t mark = c.markBefore;
        std::mt19937 engine(5);
        EXPECT_EQ(planet.Terrain().GenerateCaveTunnel(heights, biomes, {4096, 100, 4096}, 0, 0, false, engine,
                                                      segments, mark),
                  c.result)
            << c.name;
        EXPECT_EQ(mark, c.markAfter) << c.name;
        EXPECT_EQ(segments.size(), 1u) << c.name;
    }
}
