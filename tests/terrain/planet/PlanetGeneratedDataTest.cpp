/*
 * Generates big chunks of small planets with the default and the biome noise generator and checks
 * their heights and biomes. A planet object holds the type and the inputs, and Compute takes a big
 * chunk's key and returns a freshly readable block of data. Tests compare such blocks with each
 * other, with neighbouring blocks, with flat pole values or with recorded hashes. The last test
 * calls the generator functions directly to see which one the type's version selects.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "tests/terrain/planet/BiomeNoisePlanet.h"
#include "tests/terrain/planet/DefaultGeneratorPlanet.h"

namespace {

// Keys count in steps of two cells: a big chunk is 1024 cells wide, yet its neighbour's key is 512
// higher. The key z = 8192 / 2 = 4096 therefore starts at cell 8192, the first row beyond the
// planet.
constexpr int64_t kDataPlanetCells = 8192;

struct DefaultPlanet : DefaultGeneratorPlanet {
    DefaultPlanet() : DefaultGeneratorPlanet(kDataPlanetCells) {}
};

TEST(PlanetGeneratedData, DefaultGeneratorRepeatsAndKeepsHeightsInBounds) {
    DefaultPlanet planet;
    const auto a = planet.Compute({512, 1024});
    const auto b = planet.Compute({512, 1024});
    // The comparison covers the complete arrays, including the margin cells at -1 and 1024 around
    // the big chunk.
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
    // Column 1024 of the western block is its margin and the same place as column 0 of the eastern
    // one. If they differed, the ground would show a step at the seam. The stride of 97 samples 11
    // rows, from -1 to 969.
    for (int64_t z = -1; z <= 1024; z += 97)
        EXPECT_EQ(a->Height(1024, z), east->Height(0, z)) << z;
}

TEST(PlanetGeneratedData, PolesAreFlatAndBeyondThePlanetOneBiome) {
    DefaultPlanet planet;
    const uint16_t ground = planet.type.GroundHeight;
    const auto pole = planet.Compute({0, 0});
    for (int64_t x = -1; x <= 1024; ++x)
        ASSERT_EQ(pole->Height(x, -1), ground - 35) << "the row before the planet's first is flat, x " << x;
    // This key starts at cell -1024, so the block's own rows 0 to 1023 lie before the planet.
    const auto outside = planet.Compute({0, -512});
    EXPECT_TRUE(std::all_of(outside->biome.begin(), outside->biome.end(), [](uint16_t b) { return b == 9; }))
        << "the map's first entry everywhere";
    const auto top = planet.Compute({0, kDataPlanetCells / 2});
    EXPECT_TRUE(std::all_of(top->biome.begin(), top->biome.end(), [&](uint16_t b) { return b == planet.coarse[1 + 256]; }));
    EXPECT_EQ(top->Height(5, 5), ground - 35);
}


// Taking sizeof of the members works because both arrays are stored inside GeneratedData. If one
// became a vector, sizeof would give the size of its handle and the comparison would miss almost
// all of the data.
bool SameGeneratedData(const GeneratedData& a, const GeneratedData& b) {
    return std::memcmp(a.height.data(), b.height.data(), sizeof a.height) == 0 &&
           std::memcmp(a.biome.data(), b.biome.data(), sizeof a.biome) == 0;
}

TEST(PlanetGeneratedData, BiomeNoiseGeneratorRepeatsAndKeepsHeightsInBounds) {
    const BiomeNoisePlanet planet(kDataPlanetCells, 1);
    const auto a = planet.Compute({512, 1024});
    // A second planet object, rather than a second Compute on the first, shows that the result
    // depends on the construction arguments and not on state left by earlier calls.
    const BiomeNoisePlanet twin(kDataPlanetCells, 1);
    EXPECT_TRUE(SameGeneratedData(*a, *twin.Compute({512, 1024}))) << "a planet built from equal seeds";

    const auto [low, high] = std::minmax_element(a->height.begin(), a->height.end());
    // Exact values are expected, not just bounds: the noise has to overshoot at both ends for the
    // clamp to show. The upper limit is 4080 here, while the default generator's test allows up to
    // 4094.
    EXPECT_EQ(*low, 1) << "the strong noise of the peaks is cut at the lowest height";
    EXPECT_EQ(*high, 4080) << "and at the highest";
    const std::set<uint16_t> heights(a->height.begin(), a->height.end());
    EXPECT_GT(heights.size(), 100u) << "the formulas shape the ground";

    // Biomes come straight from the grown fine map: every biome of the stripes, nothing else.
    const std::set<uint16_t> seen(a->biome.begin(), a->biome.end());
    EXPECT_EQ(seen, (std::set<uint16_t>{0, 1, 2}));

    // The borders agree with the neighbouring big chunks' cells, blended borders included.
    const auto east = planet.Compute({1024, 1024});
    const auto north = planet.Compute({512, 1536});
    // Running from -1 to 1024 includes the corners, where the margins of two directions meet. The
    // key z of 1536 is 512 above this block's, so its row 0 is row 1024 here.
    for (int64_t k = -1; k <= 1024; ++k) {
        ASSERT_EQ(a->Height(1024, k), east->Height(0, k)) << k;
        ASSERT_EQ(a->Height(k, 1024), north->Height(k, 0)) << k;
    }
}

/// FNV-1a over the biome and height arrays.
uint64_t HashOf(const GeneratedData& data) {
    uint64_t h = 14695981039346656037ull;
    auto add = [&](uint16_t v) {
        // The low byte goes in first, so 0x0102 is hashed as 02, then 01, whatever the byte order
        // of the machine. Changing this order, or hashing heights before biomes, would invalidate
        // the recorded hashes.
        for (int shift : {0, 8}) {
            h ^= uint8_t(v >> shift);
            h *= 1099511628211ull;
        }
    };
    for (uint16_t v : data.biome)
        add(v);
    for (uint16_t v : data.height)
        add(v);
    return h;
}

// Big chunks whose blended borders meet all three biomes (and the distance table from version 2):
// a change to how generation counts or orders anything shows here as other bytes, and every
// saved planet would then change under its players. With a cellular layer, two neighbouring big
// chunks computed in turn read the noise values the first one shared.
TEST(PlanetGeneratedData, BiomeNoiseGeneratorKeepsEveryByteOfItsBigChunks) {
    // hashes runs parallel to origins: entry k is the expected hash of the big chunk at
    // origins[k], so both lists must have the same length and order.
    struct Case {
        uint32_t version;
        bool cellular;
        std::vector<Terrain::ChunkKey_t> origins;
        std::vector<uint64_t> hashes;
    };
    const std::initializer_list<Case> cases{
        {1, false, {{512, 1024}}, {13830137246694853809ull}},
        {2, false, {{1024, 512}}, {14191444422343525610ull}},
        {1, true, {{512, 1024}, {1024, 1024}}, {13106118223952078682ull, 16673364103440713517ull}},
    };
    for (const Case& c : cases) {
        // One planet serves all origins of a case. Building it inside the inner loop would give
        // the second cellular big chunk no shared noise values to read, and that path would go
        // untested.
        const BiomeNoisePlanet planet(kDataPlanetCells, c.version, true, 32, c.cellular);
        for (size_t k = 0; k < c.origins.size(); ++k)
            EXPECT_EQ(HashOf(*planet.Compute(c.origins[k])), c.hashes[k])
                << "version " << c.version << (c.cellular ? ", cellular" : "") << ", big chunk " << k;
    }
}

TEST(PlanetGeneratedData, BiomeNoiseGeneratorFlattensThePolesAndFillsBeyondThePlanet) {
    const BiomeNoisePlanet planet(kDataPlanetCells, 1);
    const uint16_t flat = planet.type.GroundHeight - 35;
    const auto outside = planet.Compute({0, -512});
    EXPECT_TRUE(std::all_of(outside->biome.begin(), outside->biome.end(), [](uint16_t b) { return b == 2; }));
    EXPECT_TRUE(std::all_of(outside->height.begin(), outside->height.end(), [&](uint16_t h) { return h == flat; }));
    const auto top = planet.Compute({2048, kDataPlanetCells / 2});
    EXPECT_TRUE(std::all_of(top->biome.begin(), top->biome.end(), [&](uint16_t b) { return b == planet.coarse[1 + 256]; }));
    EXPECT_TRUE(std::all_of(top->height.begin(), top->height.end(), [&](uint16_t h) { return h == flat; }));

    // The pole factor reaches 0 eight cells before each limit of the planet.
    const auto south = planet.Compute({0, 0});
    // Key 4096 - 512 = 3584 starts at cell 7168, so local row 1023 is the planet's last row, 8191.
    // The flat rows to check are then 1016 to 1023 plus the margin row 1024.
    const auto last = planet.Compute({0, kDataPlanetCells / 2 - 512});
    for (int64_t x = -1; x <= 1024; ++x) {
        for (int64_t z = -1; z <= 7; ++z)
            ASSERT_EQ(south->Height(x, z), flat) << x << ", " << z;
        for (int64_t z = 1024 - 8; z <= 1024; ++z)
            ASSERT_EQ(last->Height(x, z), flat) << x << ", " << z;
    }
    // Guards against a generator that is flat everywhere, which would pass the checks above. One
    // shaped cell in row 9 is enough, and the search stops there.
    bool shaped = false;
    for (int64_t x = 0; x < 1024 && !shaped; ++x)
        shaped = south->Height(x, 9) != flat;
    EXPECT_TRUE(shaped) << "a row inside the limits is not flat";
}

TEST(PlanetGeneratedData, BiomeNoiseWeightsFallWithTheDistanceTableFromVersionTwo) {
    // A planet of "Plain" only: its height is ground + weight / 64 * 40 + 10 away from the poles.
    const std::vector<uint16_t> far(256 * 256, 16384); // lowers every weight by 0.5
    // Worked through the formula: weight 32 gives 32 / 64 * 40 + 10 = 30, and weight 64 gives 50.
    // With the distance table, version 2 lowers 0.5 to 0, leaving 10, and lowers 1 to 0.5, giving
    // 30. Version 1 ignores the table, so its result stays 30.
    struct Case_t {
        uint32_t version;
        uint16_t weight;
        bool distance;
        int expectedAboveGround;
    } const cases[] = {
        {1, 32, false, 30}, {1, 64, false, 50}, {1, 200, false, 50} /* clamped to 1 */, {1, 32, true, 30},
        {2, 32, false, 30}, {2, 32, true, 10}, {2, 64, true, 30},
    };
    for (const Case_t& c : cases) {
        BiomeNoisePlanet planet(kDataPlanetCells, c.version, false, c.weight);
        if (c.distance)
            planet.inputs.distanceNoise = far;
        // This block covers rows 2048 to 3071, well away from both poles, whose flattening would
        // otherwise change the expected height.
        const auto data = planet.Compute({512, 1024});
        const int expected = planet.type.GroundHeight + c.expectedAboveGround;
        // The expected height holds for biome 0 only, so the biome is checked first.
        EXPECT_TRUE(std::all_of(data->biome.begin(), data->biome.end(), [](uint16_t b) { return b == 0; }));
        EXPECT_TRUE(std::all_of(data->height.begin(), data->height.end(), [&](uint16_t h) { return h == expected; }))
            << "version " << c.version << ", weight " << c.weight << ", distance " << c.distance << ": "
            << data->Height(5, 5);
    }
}

TEST(PlanetGeneratedData, GeneratorVersionSelectsTheGenerator) {
    DefaultPlanet planet;
    // Each block is 4 MiB: kept off the stack.
    const auto selectedBlock = std::make_unique<GeneratedData>(), direct = std::make_unique<GeneratedData>();
    GeneratedData& selected = *selectedBlock;
    ComputeGeneratedData(planet.inputs, {512, 1024}, selected);
    ComputeDefaultGeneratedData(planet.inputs, {512, 1024}, *direct);
    EXPECT_TRUE(SameGeneratedData(selected, *direct)) << "version 0: the default generator";

    for (const uint32_t version : {1u, 7u}) {
        // Only the type changes, so the inputs have to see this new version through the planet
        // rather than keep the one from its construction.
        planet.type.GeneratorVersion = version;
        auto biomeNoise = std::make_unique<GeneratedData>();
        ComputeGeneratedData(planet.inputs, {512, 1024}, selected);
        ComputeBiomeNoiseGeneratedData(planet.inputs, {512, 1024}, *biomeNoise);
        EXPECT_TRUE(SameGeneratedData(selected, *biomeNoise)) << "version " << version;
        // selected still held the default generator's data before this round's first call, so a
        // call that wrote nothing, or chose the default again, would be noticed here.
        EXPECT_FALSE(SameGeneratedData(selected, *direct)) << "version " << version;
    }
}

} // namespace
