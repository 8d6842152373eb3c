/*
 * Runs the planet biome grid refinement on small inputs and compares the grid cell by cell with
 * results worked out by hand. HandMadeGrid supplies a planet type and a grid of biome indices. A
 * test adjusts the type first, then calls RefinePlanetBiomeGrid, which rewrites the grid in place
 * and returns the category tables. That is why tests that expect no change copy the grid
 * beforehand. The last test uses a grown grid instead and compares a run without the job manager
 * to one with two workers.
 */
#include <gtest/gtest.h>

#include "core/JobManager.h"
#include "terrain/planet/PlanetBiomeGrid.h"
#include "tests/terrain/planet/LakePlanetType.h"

namespace {

constexpr uint32_t kGridPlanetSize = 8192; // 512 columns of 258 rows
// Rows 0 and 257 are the pole rows, so 256 surface rows lie between them.
constexpr int64_t kColumns = 512, kRows = 258;

// Cells are stored column by column, and only x wraps. The second modulo step lifts negative
// columns: At(-1, 50) becomes column 511, index 511 * 258 + 50 = 131888. z must already lie in 0
// to 257, otherwise the index lands in a neighbouring column or outside the grid.
size_t At(int64_t x, int64_t z) { return size_t(((x % kColumns + kColumns) % kColumns) * kRows + z); }

/// Biome 0 everywhere ("land", category 7), a 3 x 3 block of biome 1 ("lake", no category) around
/// (100, 100) and one of biome 1 across the seam around (0, 50); biome 2 is the shore.
struct HandMadeGrid {
    // The type's biome entries are given the addresses of these members, so a copied HandMadeGrid
    // would still refer to the biomes of its source.
    Biome_t land, lake, shore;
    PlanetType type;
    std::vector<uint16_t> grid = std::vector<uint16_t>(size_t(kColumns * kRows), 0);

    explicit HandMadeGrid(uint32_t version) {
        for (Biome_t* biome : {&land, &lake, &shore}) {
            PlanetTypeBiome entry;
            entry.Biome = biome;
            type.Biomes.push_back(entry);
        }
        type.Biomes[0].CategoryIds = {7};
        type.Biomes[2].CategoryIds = {7};
        type.SelectableBiomeCount = 1;
        type.GeneratorVersion = version;
        for (int64_t dx = -1; dx <= 1; ++dx)
            for (int64_t dz = -1; dz <= 1; ++dz) {
                // The two blocks cover 18 cells together, the number the category test subtracts.
                // They lie far enough apart that their surroundings do not overlap in the windows
                // the tests look at.
                grid[At(100 + dx, 100 + dz)] = 1;
                grid[At(dx, 50 + dz)] = 1;
            }
    }
    // Makes land (0) turn into shore (2) near lake (1). It has to be called before the refinement,
    // which reads the rule from the type.
    void ShoreRule(uint8_t size, uint8_t maxSize) {
        BiomeTransitionRuleSet set;
        set.rules[1] = {1, size, 2};
        set.MaxSize = maxSize;
        type.TransitionRules[0] = set;
    }
};

TEST(PlanetBiomeGridRefinement, VersionZeroBuildsNoTables) {
    HandMadeGrid h(0);
    // The rule would change the grid under version 1, so an untouched grid shows that version 0
    // skips transitions as well as tables.
    h.ShoreRule(1, 1);
    const std::vector<uint16_t> before = h.grid;
    const BiomeGridTables_t tables = RefinePlanetBiomeGrid(h.type, kGridPlanetSize, std::vector<uint32_t>{1}, h.grid);
    EXPECT_TRUE(tables.categoryOffsets.empty() && tables.categoryDistances.empty());
    EXPECT_EQ(h.grid, before);
}

TEST(PlanetBiomeGridRefinement, TransitionsRingTheOtherBiomeWithoutCascading) {
    for (const auto& [size, maxSize, ring] : {std::tuple{1, 1, 1}, std::tuple{2, 2, 2}}) {
        HandMadeGrid h(1);
        h.ShoreRule(uint8_t(size), uint8_t(maxSize));
        RefinePlanetBiomeGrid(h.type, kGridPlanetSize, std::vector<uint32_t>{1}, h.grid);
        for (int64_t dx = -4; dx <= 4; ++dx)
            for (int64_t dz = -4; dz <= 4; ++dz) {
                // d is the square ring around the block's centre and across the offset along the
                // other axis. With size 2, (3, 1) gives d = 3 and across = 1, so it becomes shore,
                // while (3, 2) stays land. The window of 4 cells each way leaves at least one ring
                // that has to remain land.
                const int64_t d = std::max(std::abs(dx), std::abs(dz)), across = std::min(std::abs(dx), std::abs(dz));
                // Ring 1 finds the lake next door; ring 2 reaches it only straight on (2 x 2 >= 4),
                // and a cell the ring 1 made shore does not make shore of its neighbours.
                const uint16_t want = d <= 1 ? 1 : d == 2 || (ring == 2 && d == 3 && across <= 1) ? 2 : 0;
                EXPECT_EQ(h.grid[At(100 + dx, 100 + dz)], want) << "size " << size << " at " << dx << "," << dz;
                EXPECT_EQ(h.grid[At(dx, 50 + dz)], want) << "across the seam, size " << size << " at " << dx << "," << dz;
            }
    }
}

} // namespace

namespace {

TEST(PlanetBiomeGridRefinement, CategoryDistancesAreChamferDistancesToTheBorder) {
    HandMadeGrid h(1);
    const BiomeGridTables_t tables = RefinePlanetBiomeGrid(h.type, kGridPlanetSize, std::vector<uint32_t>{1}, h.grid);
    ASSERT_EQ(tables.categoryOffsets.size(), h.grid.size());
    ASSERT_EQ(tables.categoryDistances.size(), h.grid.size() - 18) << "one entry per land cell, none per lake cell";
    // The lookup takes two steps: the cell's offset, then the distance stored there. Ask only for
    // land cells, as lake cells have no entry of their own.
    auto distance = [&](int64_t x, int64_t z) { return tables.categoryDistances[tables.categoryOffsets[At(x, z)]]; };
    // The lake spans columns 99 to 101, so column 102 is the first land. From there a straight
    // step costs 2 and a diagonal one 3, which makes (104, 104) two diagonal steps from (102,
    // 102), or 6.
    EXPECT_EQ(distance(102, 100), 0) << "next to the lake: the border";
    EXPECT_EQ(distance(103, 100), 2);
    EXPECT_EQ(distance(104, 100), 4);
    EXPECT_EQ(distance(103, 103), 3) << "one diagonal step from the border corner";
    EXPECT_EQ(distance(104, 104), 6);
    EXPECT_EQ(distance(-3, 50), 2) << "across the seam";
    EXPECT_EQ(distance(0, 0), 0) << "pole rows hold 0";

    HandMadeGrid everywhere(1);
    // Land and lake now share category 7, so no cell borders on another category. With one entry
    // per cell the distances can be indexed by At directly, without the offsets.
    everywhere.type.Biomes[1].CategoryIds = {7};
    const BiomeGridTables_t whole = RefinePlanetBiomeGrid(everywhere.type, kGridPlanetSize, std::vector<uint32_t>{1}, everywhere.grid);
    ASSERT_EQ(whole.categoryDistances.size(), everywhere.grid.size());
    for (int64_t x = 0; x < kColumns; ++x)
        for (int64_t z = 0; z < kRows; ++z)
            ASSERT_EQ(whole.categoryDistances[At(x, z)], z == 0 || z == kRows - 1 ? 0 : 0xFFFF)
                << "a category covering the planet has no border; " << x << "," << z;
}

} // namespace

namespace {

TEST(PlanetBiomeGridRefinement, RiversArePaintedWhereWaterFlowed) {
    // No sink anywhere: every surface cell is far from the sea, a source on flat ground, and the
    // droplets leave their water where they start.
    HandMadeGrid h(2);
    h.type.Biomes[0].RiverMode = 0;
    h.type.Biomes[0].RiverBiome = 2;
    h.type.Biomes[0].RiverWidth = 1;
    h.type.Biomes[1].RiverMode = 0;
    RefinePlanetBiomeGrid(h.type, kGridPlanetSize, std::vector<uint32_t>{3}, h.grid);
    // No transition rule is set and the grid starts without biome 2, so each cell counted here was
    // painted as river.
    size_t river = 0;
    for (uint16_t biome : h.grid)
        river += biome == 2;
    EXPECT_GT(river, 0u);

    HandMadeGrid dry(2); // every biome neither carries nor swallows rivers
    // A river biome alone must not be enough: the river modes keep their defaults here, and the
    // grid has to stay as it was.
    dry.type.Biomes[0].RiverBiome = 2;
    const std::vector<uint16_t> before = dry.grid;
    RefinePlanetBiomeGrid(dry.type, kGridPlanetSize, std::vector<uint32_t>{3}, dry.grid);
    EXPECT_EQ(dry.grid, before);
}

TEST(PlanetBiomeGridRefinement, WorkerThreadsGiveTheOneThreadResult) {
    PlanetType type;
    Biome_t biomes[3];
    AddRiverLakePlanet(type, biomes, 2, 2);
    const std::vector<uint32_t> seeds{4, 5};
    std::vector<uint16_t> alone = GrowPlanetBiomeGrid(type, kGridPlanetSize, 300, seeds);
    // Both runs need their own copy of the same grown grid, because the first refinement
    // overwrites its input.
    std::vector<uint16_t> pooled = alone;
    const BiomeGridTables_t aloneTables = RefinePlanetBiomeGrid(type, kGridPlanetSize, seeds, alone);
    // The first run has to come before this call, so that it works without the two workers.
    ASSERT_TRUE(JobManager::Start(2));
    const BiomeGridTables_t pooledTables = RefinePlanetBiomeGrid(type, kGridPlanetSize, seeds, pooled);
    JobManager::Stop();
    EXPECT_EQ(pooled, alone);
    EXPECT_EQ(pooledTables.categoryOffsets, aloneTables.categoryOffsets);
    EXPECT_EQ(pooledTables.categoryDistances, aloneTables.categoryDistances);
}

} // namespace
