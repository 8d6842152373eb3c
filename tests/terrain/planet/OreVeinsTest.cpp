#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "terrain/TerrainGeneration.h"
#include "tests/items/ItemTestSupport.h"
#include "tests/terrain/planet/SectionContentPlanet.h"

namespace {

using OreCells = std::map<Terrain::LocalCell_t, uint8_t>;

OreCells RollOres(PlanetTerrain& planet, BigPlanetChunk_t& bigChunk, const Terrain::Cell_t& position,
                  const PlanetTerrain::ColumnHeightSource_t& height = {}) {
    PlanetTerrain::RolledContent_t rolled;
    planet.RollChunkContent(bigChunk, {}, position, &rolled, height, 1.0);
    return OreCells(rolled.begin(), rolled.end());
}

std::set<Terrain::LocalCell_t> CellsOf(const OreCells& ores) {
    std::set<Terrain::LocalCell_t> cells;
    for (const auto& [cell, ore] : ores)
        cells.insert(cell);
    return cells;
}

}  // namespace

// The boxes follow the section's x and height index only: two sections of one x and height give
// the same cells whatever their z, while their ores follow the biome at each vein's centre.
TEST(OreVeins, TheSameXAndSectionGiveTheSameBoxes) {
    SectionContentPlanet planet;
    planet.biomes[0].Ores = {{.OreId = 4, .Probability = 1.0}};
    planet.biomes[1].Ores = {{.OreId = 6, .Probability = 1.0}};
    HandMadeBigChunk bigChunk(planet.Terrain(), [](int64_t, int64_t) { return uint16_t(4000); },
                              [](int64_t, int64_t z) { return uint16_t(z < 512 ? 0 : 1); });

    const OreCells first = RollOres(*planet.terrain, bigChunk.record, {64, 0, 0});
    const OreCells sameX = RollOres(*planet.terrain, bigChunk.record, {64, 0, 448});
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(CellsOf(first), CellsOf(sameX));
    EXPECT_EQ(first.begin()->second, 4);
    EXPECT_EQ(sameX.begin()->second, 6);
    EXPECT_NE(CellsOf(first), CellsOf(RollOres(*planet.terrain, bigChunk.record, {128, 0, 0}))) << "another x";
    EXPECT_NE(CellsOf(first), CellsOf(RollOres(*planet.terrain, bigChunk.record, {64, 64, 0}))) << "another section";
    EXPECT_EQ(RollOres(*planet.terrain, bigChunk.record, {64, 0, 0}), first) << "rolled again";
}

// Ores by the depth of the vein's centre (here under a ground 64 cells up, from the height
// source) and by the planet's level (10): 1 down to 10 cells deep, 2 deeper, 3 never (its levels
// are 50 to 60), and no vein whose centre lies above the ground.
TEST(OreVeins, DepthRangesAndLevelChooseTheOre) {
    SectionContentPlanet planet;
    planet.biomes[0].Ores = {{.OreId = 3, .MinLevel = 50, .MaxLevel = 60, .Probability = 100.0},
                             {.OreId = 1, .MinDepth = 0, .MaxDepth = 10, .Probability = 1.0},
                             {.OreId = 2, .MinDepth = 11, .MaxDepth = 1000, .Probability = 1.0}};
    HandMadeBigChunk bigChunk(planet.Terrain(10), [](int64_t, int64_t) { return uint16_t(4000); },
                              [](int64_t, int64_t) { return uint16_t(0); });
    const OreCells ores = RollOres(*planet.terrain, bigChunk.record, {0, 0, 0},
                                   [](uint8_t, uint8_t) { return int32_t(64); });
    std::set<uint8_t> seen;
    for (const auto& [cell, ore] : ores) {
        seen.insert(ore);
        EXPECT_LE(cell.y, 67) << "a vein's cells lie at most three above its centre";
        if (cell.y < 50) {
            EXPECT_EQ(ore, 2) << int(cell.y);
        }
        if (cell.y >= 56) {
            EXPECT_EQ(ore, 1) << int(cell.y);
        }
    }
    EXPECT_EQ(seen, (std::set<uint8_t>{1, 2}));

    // Without a height source, or where it gives no value, the big chunk's ground is read.
    EXPECT_EQ(RollOres(*planet.terrain, bigChunk.record, {0, 0, 0},
                       [](uint8_t, uint8_t) { return PlanetTerrain::kNoColumnHeight; }),
              RollOres(*planet.terrain, bigChunk.record, {0, 0, 0}));
}

// In the section's cells only ground that can hold ore, below the ground, takes it (bits 13 to
// 20); ore-less blocks, liquid and air keep their values. Every marked cell of the map is one of
// the rolled cells, marked or not by the same draws.
TEST(OreVeins, OnlyOreBearingGroundTakesTheOre) {
    ItemDataFixture items;
    items.Load(R"(<item Name="Rock" ID="7" Type="block"><blockType>solid</blockType><blockID>7</blockID><canContainOre/></item>
                  <item Name="Brick" ID="8" Type="block"><blockType>solid</blockType><blockID>8</blockID></item>)");
    SectionContentPlanet planet;
    planet.biomes[0].Ores = {{.OreId = 0xA5, .Probability = 1.0}};
    HandMadeBigChunk bigChunk(planet.Terrain(), [](int64_t x, int64_t) { return uint16_t(x < 64 ? 56 : 30); },
                              [](int64_t, int64_t) { return uint16_t(0); });
    auto original = [](int64_t y) -> uint32_t {
        if (y < 40)
            return 0x20000007; // rock
        if (y < 48)
            return 0x20000008; // brick
        return y < 52 ? 0x40000002 : 0; // liquid, then air
    };
    Terrain::FullChunk_t section;
    for (size_t i = 0; i < section.cells.size(); ++i)
        section.cells[i] = original(int64_t(i / 128 % 128));
    PlanetTerrain::RolledContent_t rolled;
    planet.terrain->RollChunkContent(bigChunk.record, section.cells, {0, 0, 0}, &rolled, {}, 1.0);
    ASSERT_FALSE(rolled.empty());

    size_t changed = 0;
    for (uint32_t x = 0; x < 128; ++x)
        for (uint32_t y = 0; y < 128; ++y)
            for (uint32_t z = 0; z < 128; ++z) {
                const Terrain::LocalCell_t cell{uint8_t(x), uint8_t(y), uint8_t(z)};
                const uint32_t value = section.cells[Terrain::FullChunk_t::IndexOf(cell)];
                const bool oreBearing = original(y) == 0x20000007 && y < (x < 64 ? 56u : 30u);
                if (rolled.count(cell) != 0 && oreBearing) {
                    EXPECT_EQ(value, 0x20000007u | 0xA5u << 13);
                    ++changed;
                } else {
                    EXPECT_EQ(value, original(y)) << x << " " << y << " " << z;
                }
            }
    EXPECT_GT(changed, 0u);
    for (const auto& [cell, ore] : rolled)
        EXPECT_EQ(ore, 0xA5);
}
