// The sink and category distances of the biome grid against the first relaxation, kept as a
// reference: random grids of odd shapes (one column, one row, seams, pole rows of any biome), and
// the grid of a grown lake planet.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/JobManager.h"
#include "terrain/planet/NoiseCaches.h"
#include "terrain/planet/PlanetBiomeGrid.h"
#include "tests/terrain/planet/LakePlanetType.h"
#include "tests/terrain/planet/ReferenceBiomeGridDistances.h"

namespace {

/// Biomes with overlapping categories: 0 {1, 2}, 1 {2} (a sink), 2 {2, 3, 2} (listed twice),
/// 3 none, 4 {3, 1}; grid value 5 names no biome.
struct MixedCategoryType {
    Biome_t biomes[5];
    PlanetType type;
    MixedCategoryType() {
        const std::vector<uint32_t> categories[5] = {{1, 2}, {2}, {2, 3, 2}, {}, {3, 1}};
        for (size_t i = 0; i < 5; ++i) {
            PlanetTypeBiome entry;
            entry.Biome = &biomes[i];
            entry.CategoryIds = categories[i];
            type.Biomes.push_back(entry);
        }
        type.Biomes[1].RiverMode = 1;
        type.Biomes[3].RiverMode = 2;
        type.GeneratorVersion = 2;
    }
};

/// A grid of a background biome with rectangles of others painted over it, pole rows included;
/// `palette` limits the biomes used.
std::vector<uint16_t> PaintedGrid(std::mt19937& random, int64_t columns, int64_t rows, std::vector<uint16_t> palette) {
    auto pick = [&] { return palette[random() % palette.size()]; };
    std::vector<uint16_t> grid(size_t(columns * rows), pick());
    const int rectangles = int(random() % 6);
    for (int r = 0; r < rectangles; ++r) {
        const int64_t x0 = random() % columns, z0 = random() % rows;
        const int64_t w = 1 + random() % columns, h = 1 + random() % std::max<int64_t>(1, rows / 2);
        const uint16_t biome = pick();
        for (int64_t x = x0; x < x0 + w; ++x)
            for (int64_t z = z0; z < std::min(rows, z0 + h); ++z)
                grid[size_t((x % columns) * rows + z)] = biome;
    }
    return grid;
}

/// The reference relaxation's tables of one grid, taken once for every run compared with them.
struct ReferenceDistances {
    BiomeGridTables_t tables;
    std::vector<int16_t> sinks;

    ReferenceDistances(const PlanetType& type, int64_t columns, int64_t surfaceRows, const std::vector<uint16_t>& grid)
        : tables(reference_distances::CategoryTables(type, columns, surfaceRows, grid)),
          sinks(reference_distances::SinkDistances(type, columns, surfaceRows, grid)) {}

    void ExpectMatch(const PlanetType& type, int64_t columns, int64_t surfaceRows, const std::vector<uint16_t>& grid,
                     const std::string& label) const {
        const BiomeGridTables_t actual = ComputeBiomeCategoryTables(type, columns, surfaceRows, grid);
        EXPECT_EQ(actual.categoryOffsets, tables.categoryOffsets) << label;
        EXPECT_EQ(actual.categoryDistances, tables.categoryDistances) << label;
        EXPECT_EQ(ComputeSinkDistances(type, columns, surfaceRows, grid), sinks) << label;
    }
};

void ExpectReferenceDistances(const PlanetType& type, int64_t columns, int64_t surfaceRows,
                              const std::vector<uint16_t>& grid, const std::string& label) {
    ReferenceDistances(type, columns, surfaceRows, grid).ExpectMatch(type, columns, surfaceRows, grid, label);
}

TEST(BiomeGridDistances, OddShapedRandomGridsMatchTheRelaxation) {
    const MixedCategoryType mixed;
    // Palettes: every biome; two biomes sharing category 2 everywhere (reached from the poles only
    // when category 1 comes near them); one biome alone (nothing reached); sinks and land only.
    const std::vector<std::vector<uint16_t>> palettes = {
        {0, 1, 2, 3, 4, 5}, {0, 1}, {0, 1, 1, 1, 1}, {2}, {0, 1, 3}};
    const std::pair<int64_t, int64_t> shapes[] = {{1, 1}, {1, 6}, {2, 1}, {3, 2}, {5, 9}, {7, 4}, {16, 3}, {33, 17}, {64, 40}};
    std::mt19937 random(44);
    for (const auto& [columns, surfaceRows] : shapes)
        for (size_t palette = 0; palette < palettes.size(); ++palette)
            for (int round = 0; round < 12; ++round) {
                const std::vector<uint16_t> grid = PaintedGrid(random, columns, surfaceRows + 2, palettes[palette]);
                ExpectReferenceDistances(mixed.type, columns, surfaceRows, grid,
                                         std::to_string(columns) + " x " + std::to_string(surfaceRows) + ", palette " +
                                             std::to_string(palette) + ", round " + std::to_string(round));
            }
}

TEST(BiomeGridDistances, AGrownLakePlanetMatchesTheRelaxationWithAndWithoutWorkers) {
    PlanetType type;
    Biome_t biomes[4];
    AddRiverLakePlanet(type, biomes, 3, 0);
    const std::vector<uint32_t> seeds{7, 1};
    const std::vector<uint16_t> grid = GrowPlanetBiomeGrid(type, 8192, 300, seeds);
    const ReferenceDistances reference(type, 512, 256, grid);
    reference.ExpectMatch(type, 512, 256, grid, "one thread");
    ASSERT_TRUE(JobManager::Start(3));
    reference.ExpectMatch(type, 512, 256, grid, "three workers");
    JobManager::Stop();
}

} // namespace

namespace {

uint64_t GridDigest(std::span<const uint16_t> values, uint64_t digest = 1469598103934665603ull) {
    for (const uint16_t value : values)
        digest = (digest ^ value) * 1099511628211ull;
    return digest;
}

/// Digests of grids grown and refined before the growth's lookups and the distance passes were
/// made cheap: the cheaper code must grow the very same planets.
TEST(BiomeGridDistances, GrownAndRefinedGridsKeepTheirPinnedDigests) {
    struct Case_t {
        uint32_t version, size, temperature;
        std::vector<uint32_t> seeds;
        bool poleList;
        uint64_t grown, refined;
    };
    const Case_t cases[] = {
        {0, 8192, 300, {1, 2}, true, 4448170086955756240ull, 4448170086955756240ull},
        {1, 8192, 250, {3}, false, 14818692466642681328ull, 11242920230056918444ull},
        {2, 8192, 300, {4, 5}, true, 15437725001741413241ull, 245685515866659262ull},
        {2, 16384, 255, {1, 2, 3, 4, 5}, true, 2006119120733984808ull, 4128704751372909668ull},
        {1, 24576, 280, {9, 9}, true, 16212532659826019704ull, 7306858302165124453ull},
    };
    // The digests were taken with the river noise table as a fresh process has it (all zero); a
    // test that loaded the table before must not change what this one grows.
    const std::vector<uint8_t> loadedNoise(std::begin(NoiseCaches::RiverNoise), std::end(NoiseCaches::RiverNoise));
    std::fill(std::begin(NoiseCaches::RiverNoise), std::end(NoiseCaches::RiverNoise), uint8_t(0));
    for (const Case_t& c : cases) {
        PlanetType type;
        Biome_t biomes[5];
        AddClimateLakePlanet(type, biomes, c.poleList);
        type.GeneratorVersion = c.version;
        std::vector<uint16_t> grid = GrowPlanetBiomeGrid(type, c.size, c.temperature, c.seeds);
        EXPECT_EQ(GridDigest(grid), c.grown) << c.version << " " << c.size;
        const BiomeGridTables_t tables = RefinePlanetBiomeGrid(type, c.size, c.seeds, grid);
        std::vector<uint16_t> offsetHalves;
        for (const uint32_t offset : tables.categoryOffsets) {
            offsetHalves.push_back(uint16_t(offset));
            offsetHalves.push_back(uint16_t(offset >> 16));
        }
        EXPECT_EQ(GridDigest(tables.categoryDistances, GridDigest(offsetHalves, GridDigest(grid))), c.refined)
            << c.version << " " << c.size;
    }
    std::copy(loadedNoise.begin(), loadedNoise.end(), std::begin(NoiseCaches::RiverNoise));
}

} // namespace
