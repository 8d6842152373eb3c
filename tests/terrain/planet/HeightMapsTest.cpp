#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "terrain/planet/HeightMaps.h"

namespace {

/// The 3 x 3 big chunks around centre key (512, 512): cells 0 to 3071 on both axes; each block
/// holds its own number everywhere but in the elements a test marks.
struct BigChunkArrays {
    std::vector<std::vector<uint16_t>> heights, biomes;
    BigChunkHeightBlocks_t heightBlocks{};
    BigChunkBiomeBlocks_t biomeBlocks{};
    BigChunkArrays() {
        for (size_t b = 0; b < 9; ++b) {
            heights.emplace_back(size_t(1026 * 1026), uint16_t(b));
            biomes.emplace_back(size_t(1024 * 1024), uint16_t(b));
            heightBlocks[b] = heights[b].data();
            biomeBlocks[b] = biomes[b].data();
        }
    }
};

TEST(HeightMaps, BigChunkArraysReadTheirBlocks) {
    BigChunkArrays arrays;
    arrays.heights[4][1027] = 4242;
    arrays.heights[5][(1023 + 1) * 1026 + 1] = 515; // x 1023 of block 5: the far column of the middle row
    arrays.biomes[8][1023 * 1024 + 1023] = 88;
    const BigChunkContainerArrayHeightMap heights(arrays.heightBlocks, 0, 0, 3072, 3072);
    const BigChunkContainerArrayBiomes biomes(arrays.biomeBlocks, 0, 0, 3072, 3072);
    EXPECT_EQ(heights.GetHeight(1024, 1024), 4242) << "the first cell of the centre big chunk";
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
    EXPECT_EQ(*ElementPointer(HeightRowPointer(arrays.heightBlocks[4], 1), 1), 4242);
    EXPECT_EQ(*ElementPointer(BiomeRowPointer(arrays.biomeBlocks[8], 1023), 1023), 88);
}

TEST(HeightMaps, ObjectMapsEmptyColumnsOffsetsAndTheirParent) {
    TerrainObjectHeightMap object(100, 200, 10, 20, 55, 1);
    for (const auto& [x, z, inside] : {std::tuple{100, 200, true}, std::tuple{109, 219, true}, std::tuple{110, 200, false},
                                       std::tuple{99, 205, false}})
        EXPECT_EQ(object.IsEmptyAt(x, z), inside) << x << "," << z;
    object.heights[size_t(3 * 10 + 2)] = 40;
    EXPECT_EQ(object.GetHeight(102, 203), 40);
    EXPECT_FALSE(object.IsEmptyAt(102, 203));
    EXPECT_TRUE(object.IsObjectMap() && object.IsRawObjectMap());
    EXPECT_EQ(object.GetLayer(), 1);
    EXPECT_EQ(object.GetDefaultHeight(), 55u);

    auto stored = std::make_shared<std::vector<uint16_t>>(std::vector<uint16_t>{0x8000, 7, 0xFFF5, 9});
    const TerrainObjectHeightMapEx ex(object, 102, 203, 2, 2, stored, 2, 0x10);
    EXPECT_EQ(ex.GetHeight(102, 203), 0x8010);
    EXPECT_TRUE(ex.IsEmptyAt(102, 203)) << "0x8010 still has no ground";
    EXPECT_EQ(ex.GetHeight(103, 203), 0x17);
    EXPECT_EQ(ex.GetHeight(102, 204), 0x0005) << "the offset wraps at 16 bits";
    EXPECT_FALSE(ex.IsEmptyAt(102, 204));
    EXPECT_EQ(ex.GetHeight(101, 203), 0x8000) << "the parent answers outside the inner rectangle";
    EXPECT_FALSE(ex.IsEmptyAt(101, 203)) << "only the inner rectangle can be empty";
    EXPECT_EQ(ex.GetBounds(), (HeightMap::Bounds_t{102, 203, 104, 205}));
    EXPECT_TRUE(ex.ContainsArea(102, 203, 2, 2));
    EXPECT_FALSE(ex.ContainsArea(101, 203, 2, 2));
    EXPECT_TRUE(ex.IsObjectMap());
    EXPECT_FALSE(ex.IsRawObjectMap());
    EXPECT_EQ(ex.GetDefaultHeight(), HeightMap::kNoDefaultHeight);

    const TerrainEffectHeightMap effect(321);
    EXPECT_EQ(effect.GetHeight(-5000000, 99999999), 321);
    EXPECT_TRUE(effect.ContainsArea(-1000000, 1000000, 5000, 5000));
    EXPECT_FALSE(effect.IsEmptyAt(0, 0));
}

} // namespace
