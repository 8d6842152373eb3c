#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#include "tests/terrain/planet/DefaultGeneratorPlanet.h"

namespace {

constexpr int64_t kDataPlanetCells = 8192;

struct DefaultPlanet : DefaultGeneratorPlanet {
    DefaultPlanet() : DefaultGeneratorPlanet(kDataPlanetCells) {}
};

TEST(PlanetGeneratedData, DefaultGeneratorRepeatsAndKeepsHeightsInBounds) {
    DefaultPlanet planet;
    const auto a = planet.Compute({512, 1024});
    const auto b = planet.Compute({512, 1024});
    EXPECT_EQ(std::memcmp(a->height.data(), b->height.data(), sizeof a->height), 0);
    EXPECT_EQ(std::memcmp(a->biome.data(), b->biome.data(), sizeof a->biome), 0);
    const auto [low, high] = std::minmax_element(a->height.begin(), a->height.end());
    EXPECT_GE(*low, 1);
    EXPECT_LE(*high, 4094);
    EXPECT_NE(*low, *high) << "the noise shapes the ground";

    // Every cell of the fine biome map is grown: only biomes of the coarse map appear.
    std::set<uint16_t> seen(a->biome.begin(), a->biome.end());
    EXPECT_GT(seen.size(), 1u);
    for (uint16_t biome : seen)
        EXPECT_TRUE(biome >= 1 && biome <= 3) << biome;

    // The borders agree with the neighbouring big chunk's cells.
    const auto east = planet.Compute({1024, 1024});
    for (int64_t z = -1; z <= 1024; z += 97)
        EXPECT_EQ(a->Height(1024, z), east->Height(0, z)) << z;
}

TEST(PlanetGeneratedData, PolesAreFlatAndBeyondThePlanetOneBiome) {
    DefaultPlanet planet;
    const uint16_t ground = planet.type.GroundHeight;
    const auto pole = planet.Compute({0, 0});
    for (int64_t x = -1; x <= 1024; ++x)
        ASSERT_EQ(pole->Height(x, -1), ground - 35) << "the row before the planet's first is flat, x " << x;
    const auto outside = planet.Compute({0, -512});
    EXPECT_TRUE(std::all_of(outside->biome.begin(), outside->biome.end(), [](uint16_t b) { return b == 9; }))
        << "the map's first entry everywhere";
    const auto top = planet.Compute({0, kDataPlanetCells / 2});
    EXPECT_TRUE(std::all_of(top->biome.begin(), top->biome.end(), [&](uint16_t b) { return b == planet.coarse[1 + 256]; }));
    EXPECT_EQ(top->Height(5, 5), ground - 35);
}

} // namespace
