/*
 * Checks the height and biome maps that answer queries by world cell: views over nine big chunk
 * blocks, object maps with their own cells, maps that lay an offset rectangle over a parent, and
 * constant maps. The inputs mark single elements with distinct values, so a wrong row order,
 * border or edge shows up as a wrong number. Together the tests fix who answers for a cell, when a
 * cell counts as empty and where a rectangle ends.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "terrain/planet/BiomeIdentifiers.h"
#include "terrain/planet/HeightMaps.h"
#include "terrain/planet/PlanetTerrain.h"

namespace {

/// The 3 x 3 big chunks around centre key (512, 512): cells 0 to 3071 on both axes; each block
/// holds its own number everywhere but in the elements a test marks.
struct BigChunkArrays {
    // These vectors own the cells and the block arrays only point into them, so they must outlive
    // the maps and must not be resized. Growing the outer vector is harmless, since moving an
    // inner vector keeps its buffer.
    std::vector<std::vector<uint16_t>> heights, biomes;
    BigChunkHeightBlocks_t heightBlocks{};
    BigChunkBiomeBlocks_t biomeBlocks{};
    BigChunkArrays() {
        // Block b covers x block b % 3 and z block b / 3, so block 7 is x block 1, z block 2.
        for (size_t b = 0; b < 9; ++b) {
            // A height block has 1026 cells a side, a border cell around the 1024 of the big
            // chunk; a biome block has no border.
            heights.emplace_back(size_t(1026 * 1026), uint16_t(b));
            biomes.emplace_back(size_t(1024 * 1024), uint16_t(b));
            heightBlocks[b] = heights[b].data();
            biomeBlocks[b] = biomes[b].data();
        }
    }
};

TEST(HeightMaps, BigChunkArraysReadTheirBlocks) {
    BigChunkArrays arrays;
    // Local cell (0, 0) sits behind the border at row 1, element 1: 1 * 1026 + 1 = 1027. Rows
    // follow x and elements follow z.
    arrays.heights[4][1027] = 4242;
    arrays.heights[5][(1023 + 1) * 1026 + 1] = 515; // x 1023 of block 5: the far column of the middle row
    arrays.biomes[8][1023 * 1024 + 1023] = 88;
    const BigChunkContainerArrayHeightMap heights(arrays.heightBlocks, 0, 0, 3072, 3072);
    const BigChunkContainerArrayBiomes biomes(arrays.biomeBlocks, 0, 0, 3072, 3072);
    EXPECT_EQ(heights.GetHeight(1024, 1024), 4242) << "the first cell of the centre big chunk";
    // x 3071 is 2 * 1024 + 1023 and z 1024 is 1 * 1024 + 0, which gives block 1 * 3 + 2 = 5, local
    // cell (1023, 0).
    EXPECT_EQ(heights.GetHeight(3071, 1024), 515);
    EXPECT_EQ(heights.GetHeight(1500, 2500), 7) << "x block 1, z block 2";
    EXPECT_EQ(biomes.GetBiome(3071, 3071), 88) << "the last column of the rectangle";
    EXPECT_EQ(biomes.GetBiome(10, 2000), 3);
    EXPECT_EQ(heights.GetHeight(-1, 5), 0) << "outside the big chunks";
    EXPECT_EQ(heights.GetBounds(), (HeightMap::Bounds_t{0, 0, 3072, 3072}));
    EXPECT_TRUE(heights.ContainsArea(3000, 0, 72, 3072)) << "ends at the far edge";
    EXPECT_FALSE(heights.ContainsArea(3000, 0, 73, 3072));
    EXPECT_FALSE(heights.ContainsArea(-1, 0, 1, 1));
    EXPECT_TRUE(heights.ContainsCell(3071, 0));
    EXPECT_FALSE(heights.ContainsCell(3072, 0));
    EXPECT_FALSE(heights.IsEmptyAt(5, 5));
    EXPECT_FALSE(heights.IsObjectMap());
    EXPECT_EQ(heights.GetLayer(), 2);
    EXPECT_EQ(heights.GetDefaultHeight(), HeightMap::kNoDefaultHeight);
    // The row helpers take raw indices: the first height cell is row 1, element 1 because of the
    // border, while the last biome cell is simply 1023, 1023.
    EXPECT_EQ(*ElementPointer(HeightRowPointer(arrays.heightBlocks[4], 1), 1), 4242);
    EXPECT_EQ(*ElementPointer(BiomeRowPointer(arrays.biomeBlocks[8], 1023), 1023), 88);
}

TEST(HeightMaps, ObjectMapsEmptyColumnsOffsetsAndTheirParent) {
    // The object covers x 100 to 109 and z 200 to 219 with default height 55 on layer 1. Its cells
    // start out empty, but a column outside the rectangle does not count as empty.
    TerrainObjectHeightMap object(100, 200, 10, 20, 55, 1);
    for (const auto& [x, z, inside] : {std::tuple{100, 200, true}, std::tuple{109, 219, true}, std::tuple{110, 200, false},
                                       std::tuple{99, 205, false}})
        EXPECT_EQ(object.IsEmptyAt(x, z), inside) << x << "," << z;
    // Here rows follow z, unlike in the big chunk blocks: row 3, column 2 of a map 10 wide is cell
    // (102, 203).
    object.heights[size_t(3 * 10 + 2)] = 40;
    EXPECT_EQ(object.GetHeight(102, 203), 40);
    EXPECT_FALSE(object.IsEmptyAt(102, 203));
    EXPECT_TRUE(object.IsObjectMap() && object.IsRawObjectMap());
    EXPECT_EQ(object.GetLayer(), 1);
    EXPECT_EQ(object.GetDefaultHeight(), 55u);

    // Four cells, x running first: (102, 203) is 0x8000, (103, 203) is 7, (102, 204) is 0xFFF5 and
    // (103, 204) is 9.
    auto stored = std::make_shared<std::vector<uint16_t>>(std::vector<uint16_t>{0x8000, 7, 0xFFF5, 9});
    const TerrainObjectHeightMapEx ex(object, 102, 203, 2, 2, stored, 2, 0x10);
    // The parent holds 40 at this cell, but inside the inner rectangle the stored value plus the
    // offset wins: 0x8000 + 0x10.
    EXPECT_EQ(ex.GetHeight(102, 203), 0x8010);
    EXPECT_TRUE(ex.IsEmptyAt(102, 203)) << "0x8010 still has no ground";
    EXPECT_EQ(ex.GetHeight(103, 203), 0x17);
    // 0xFFF5 + 0x10 is 0x10005, cut to 0x0005, so a stored value with the top bit set can still
    // turn into ground.
    EXPECT_EQ(ex.GetHeight(102, 204), 0x0005) << "the offset wraps at 16 bits";
    EXPECT_FALSE(ex.IsEmptyAt(102, 204));
    EXPECT_EQ(ex.GetHeight(101, 203), 0x8000) << "the parent answers outside the inner rectangle";
    EXPECT_FALSE(ex.IsEmptyAt(101, 203)) << "only the inner rectangle can be empty";
    // Bounds hold the first cell and then the exclusive end: 102 + 2 and 203 + 2.
    EXPECT_EQ(ex.GetBounds(), (HeightMap::Bounds_t{102, 203, 104, 205}));
    EXPECT_TRUE(ex.ContainsArea(102, 203, 2, 2));
    EXPECT_FALSE(ex.ContainsArea(101, 203, 2, 2));
    EXPECT_TRUE(ex.IsObjectMap());
    EXPECT_FALSE(ex.IsRawObjectMap());
    // The parent's default height of 55 is not passed on.
    EXPECT_EQ(ex.GetDefaultHeight(), HeightMap::kNoDefaultHeight);

    const TerrainEffectHeightMap effect(321);
    EXPECT_EQ(effect.GetHeight(-5000000, 99999999), 321);
    EXPECT_TRUE(effect.ContainsArea(-1000000, 1000000, 5000, 5000));
    EXPECT_FALSE(effect.IsEmptyAt(0, 0));
}

// The edges of a landscape's height map: the offset is added before the empty test, the inner
// rectangle decides who answers, and only cells inside both rectangles can be empty.
TEST(HeightMaps, LandscapeHeightMapOffsetsAndEdges) {
    struct Case {
        uint16_t stored;
        uint16_t offset;
        uint16_t want;
        bool empty;
    };
    const TerrainEffectHeightMap ground(60);
    // The second row becomes empty only through its offset, 0x7FFF + 1 = 0x8000; the third stops
    // being empty, as 0xFFFF + 2 wraps to 1.
    for (const Case& c : std::initializer_list<Case>{{0x8000, 0, 0x8000, true},
                                                     {0x7FFF, 1, 0x8000, true},
                                                     {0xFFFF, 2, 1, false},
                                                     {0x1234, 0, 0x1234, false}}) {
        auto stored = std::make_shared<std::vector<uint16_t>>(std::vector<uint16_t>(9, c.stored));
        // Base rectangle 0..9 x 0..9; inner 8..10 x 8..10 sticks out of it.
        const TerrainObjectHeightMapEx map(TerrainObjectHeightMap(0, 0, 10, 10, 0, 2), 8, 8, 3, 3, stored, 2, c.offset);
        EXPECT_EQ(map.GetHeight(8, 8), c.want) << c.stored << "+" << c.offset;
        EXPECT_EQ(map.IsEmptyAt(8, 8), c.empty) << c.stored << "+" << c.offset;
        EXPECT_FALSE(map.IsEmptyAt(10, 10)) << "inside the inner rectangle but outside the base one";
    }
    auto stored = std::make_shared<std::vector<uint16_t>>(std::vector<uint16_t>(16, 5));
    // The inner rectangle covers x 100 to 103 and z 200 to 203; outside it the constant 60 of the
    // ground map answers.
    const TerrainObjectHeightMapEx map(ground, 100, 200, 4, 4, stored, 1, 0);
    EXPECT_EQ(map.GetHeight(103, 203), 5);
    EXPECT_EQ(map.GetHeight(104, 203), 60) << "x = inner x + width is the fallback's";
    EXPECT_EQ(map.GetHeight(103, 199), 60);
    EXPECT_TRUE(map.ContainsArea(100, 200, 4, 4));
    EXPECT_FALSE(map.ContainsArea(101, 200, 4, 4));
    EXPECT_EQ(map.GetLayer(), 1);

    const HeightMap& world = EmptyWorldHeightMap();
    EXPECT_EQ(world.GetHeight(-(int64_t(1) << 61), int64_t(1) << 61), 0);
    // The far edge, -2^62 + 2^63 - 1 = 2^62 - 1, still fits in 64 bits.
    EXPECT_TRUE(world.ContainsArea(-(int64_t(1) << 62), 0, INT64_MAX, 5));
    EXPECT_FALSE(world.IsEmptyAt(0, 0));
}

// Biome maps of landscapes: the cached map answers each cell's record inside its square and none
// outside; the single map one biome everywhere; both name no planet biome.
TEST(HeightMaps, LandscapeBiomeMaps) {
    BiomeBase_t sand, rock;
    sand.LiquidBlock = 1;
    rock.LiquidBlock = 2;
    const BiomeIdentifierSingle a("TerrainObject.Cave.Biome.Sand", Biome_t(sand));
    const BiomeIdentifierSingle b("TerrainObject.Cave.Biome.Rock", Biome_t(rock));
    // A 2 x 2 square at (-1, 5), rows along z: (-1,5) a, (0,5) b, (-1,6) none, (0,6) a.
    auto records = std::make_shared<const std::vector<const BiomeIdentifierSingle*>>(
        std::vector<const BiomeIdentifierSingle*>{&a, &b, nullptr, &a});
    // A weak pointer adds no owner, so it shows when the last strong reference is gone.
    std::weak_ptr<const std::vector<const BiomeIdentifierSingle*>> watch = records;
    const PlanetTerrain* planet = nullptr; // the landscape maps never ask the planet
    {
        // The move hands over the test's only strong reference, leaving the map as sole owner of
        // the records.
        const TerrainObjectBiomeMapCached cached(-1, 5, 2, 2, std::move(records));
        struct Case {
            int64_t x, z;
            const BiomeIdentifierSingle* want;
        };
        // Besides the four cells of the square, the table probes one step past its x end, before
        // its z start and before its x start. An unset record and a cell outside both give null.
        for (const Case& c : std::initializer_list<Case>{
                 {-1, 5, &a}, {0, 5, &b}, {-1, 6, nullptr}, {0, 6, &a}, {1, 5, nullptr}, {-1, 4, nullptr}, {-2, 6, nullptr}}) {
            EXPECT_EQ(cached.GetBiomeA(*planet, c.x, c.z), c.want) << c.x << "," << c.z;
            // The addresses are compared, so the map must return the record's own full biome and
            // not a copy.
            EXPECT_EQ(cached.GetBiomeB(*planet, c.x, c.z), c.want ? &c.want->GetFullBiome() : nullptr) << c.x << "," << c.z;
            EXPECT_EQ(cached.GetBiome(c.x, c.z), kNoPlanetBiome);
        }
        EXPECT_FALSE(watch.expired()) << "the map keeps the cache's records alive";
    }
    EXPECT_TRUE(watch.expired());

    const BiomeIdentifierSingleBase island("TerrainObject.7.Biome", sand);
    const BiomeBase_t* islandBiome = const_cast<BiomeIdentifierSingleBase&>(island).GetBiome();
    const TerrainObjectBiomeMapSingle single(islandBiome, &island);
    for (const auto& [x, z] : {std::pair<int64_t, int64_t>{0, 0}, {-1000000000000000, 1000000000000000}}) {
        EXPECT_EQ(single.GetBiomeA(*planet, x, z), &island);
        EXPECT_EQ(single.GetBiomeB(*planet, x, z), islandBiome);
        EXPECT_EQ(single.GetBiome(x, z), kNoPlanetBiome);
    }
}

} // namespace
