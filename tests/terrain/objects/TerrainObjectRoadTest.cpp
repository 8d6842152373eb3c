/*
 * Follows a road from its packed placement word to the cells it paves. TryGenerate turns a
 * candidate column into a square record and stores the exact centre and angle in the record's
 * instance word, whose layout the first test fixes. Generate then takes such a box and, column by
 * column, lays the material at the ground's height and empties the cell above. Each test brings
 * its own height source, because placement reads absolute columns while paving reads those of one
 * chunk.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>

#include "terrain/TerrainRecords.h"
#include "terrain/objects/TerrainObjectKinds.h"
#include "terrain/planet/Biome.h"
#include "terrain/planet/HeightMaps.h"
#include "terrain/TerrainGeneration.h"

namespace {

using V = VECTOR3<int64_t>;

TEST(RoadPlacementValue, PackedFieldsTable) {
    const double pi = std::numbers::pi;
    struct Case {
        double x, z;
        float angle;
        uint64_t value;
        uint64_t fx, fz, turn, low;
    };
    // Fractions are taken downwards and scaled by 256: 10.5 gives 0.5 * 256 = 128, and -0.25 gives
    // 0.75 * 256 = 192. Angles are scaled so that a full turn is 65536 and then cut towards 0:
    // -0.0001 gives about -1.04, so -1, whose low 16 bits are 65535. Rounding down instead would
    // give 65534.
    for (const Case& c : std::initializer_list<Case>{
             {10.5, -0.25, float(pi), 0x1234, 128, 192, 32768, 0x1234},
             {0.999, 1.0, 0, 0xFFFFFFFFFFFF0001, 255, 0, 0, 1},   // only the low 16 bits of the value stay
             {-0.001, -1.0 / 256, float(-pi), 0, 255, 255, 32768, 0}, // -pi wraps to half a turn
             {3.0, 7.5, float(pi) - 0.001f, 0, 0, 128, 32757, 0},
             {0, 0, -0.0001f, 0, 0, 0, 65535, 0},                  // a tiny negative angle wraps to the top
             {0, 0, float(2 * pi), 0, 0, 0, 0, 0},                 // a full turn is 65536: the low 16 bits are 0
         }) {
        const uint64_t v = PackSubBlockPositionAndAngle(c.x, c.z, c.angle, c.value);
        // From the bottom the word holds 16 bits of the value, 8 of the z fraction, 8 of the x
        // fraction and 16 of the turn. The top 16 bits must stay 0 even when the value passed in
        // has them set.
        EXPECT_EQ(v >> 48, 0u) << c.x;
        EXPECT_EQ(v & 0xFFFF, c.low) << c.x;
        EXPECT_EQ((v >> 16) & 0xFF, c.fz) << c.z;
        EXPECT_EQ((v >> 24) & 0xFF, c.fx) << c.x;
        EXPECT_EQ((v >> 32) & 0xFFFF, c.turn) << c.angle;
    }
}

/// Ground over 64 x 64 columns from (0, 0): one height, some columns of their own, some without.
struct Ground final : HeightMap {
    Ground() : HeightMap(0, 0, 64, 64) {}
    uint16_t GetHeight(int64_t x, int64_t z) const override {
        const auto it = own.find({x, z});
        return it == own.end() ? 30 : it->second;
    }
    // The flag empties the whole map at once, while a column outside it is reported as not empty
    // and must be caught by ContainsCell.
    bool IsEmptyAt(int64_t x, int64_t z) const override { return ContainsCell(x, z) && empty; }
    std::map<std::pair<int64_t, int64_t>, uint16_t> own;
    bool empty = false;
};

TEST(Roads, PlacementSquareHeightsAndRefusals) {
    const TerrainObjectRoad wide(5, 3, 0x20000001), even(6, 2, 0x20000001);
    Ground ground;
    // Both columns lie in the 3 x 3 square and in the 2 x 2 one, so the two roads share y 25 and
    // the height 34 - 25 + 2 = 11.
    ground.own[{10, 10}] = 25;
    ground.own[{10, 9}] = 34;
    std::vector<TerrainObjectGenerateInfo> out;
    TerrainObject::TryGenerateArgs_t args;
    args.heights = &ground;
    args.position = {10, 0, 10};
    ASSERT_TRUE(wide.TryGenerate(args, out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].objectId, 5u);
    EXPECT_EQ(out[0].position, (V{9, 25, 9})) << "x 10 + 0.5 - 1 = 9.5: the square starts at 9";
    EXPECT_EQ(out[0].size, (V{3, 34 - 25 + 2, 3}));
    EXPECT_EQ(out[0].instanceWord, PackSubBlockPositionAndAngle(9.5, 9.5, 0, 0));

    out.clear();
    ASSERT_TRUE(even.TryGenerate(args, out));
    EXPECT_EQ(out[0].position, (V{9, 25, 9})) << "x 10 - 0.5 + 0.5 - 1 = 9.0, z 9.5";
    EXPECT_EQ(out[0].size, (V{2, 34 - 25 + 2, 2}));
    // An even width has its centre on a cell border in x, so that fraction is 0, while z stays at
    // half a cell, 0.5 * 256 = 128.
    EXPECT_EQ((out[0].instanceWord >> 24) & 0xFF, 0u);
    EXPECT_EQ((out[0].instanceWord >> 16) & 0xFF, 128u);

    // A quarter turn: the half-cell shift moves from x to z.
    args.seed = uint64_t(16384) << 32;
    out.clear();
    ASSERT_TRUE(even.TryGenerate(args, out));
    EXPECT_EQ((out[0].instanceWord >> 16) & 0xFF, 0u);
    EXPECT_EQ(out[0].position.x, 9);
    EXPECT_EQ(out[0].position.z, 9);

    out.clear();
    args.position = {200, 0, 200};
    EXPECT_FALSE(wide.TryGenerate(args, out)) << "no column of the square in the map";
    // The position goes back inside the map together with this flag, so the second refusal is due
    // to empty columns and not to the map's edge.
    ground.empty = true;
    args.position = {10, 0, 10};
    EXPECT_FALSE(wide.TryGenerate(args, out)) << "every column of the square empty";
    EXPECT_TRUE(out.empty());
    ground.empty = false;
    const std::vector<OpenConnection_t> open(1);
    args.openConnections = &open;
    EXPECT_FALSE(wide.TryGenerate(args, out));
}

/// A chunk's columns: each its own height and biome.
struct Columns final : ChunkHeightMap {
    Columns() : ChunkHeightMap(0, nullptr, nullptr, offset, biomes) {}
    int64_t GetHeight(uint64_t x, uint64_t z) const override {
        const auto it = heights.find({x, z});
        return it == heights.end() ? 10 : it->second;
    }
    // Columns 0 to 2 have the biome and those from 3 on have none, so one row of eight shows both
    // the biome's material and the default.
    const BiomeBase_t* GetBiome(uint64_t x, uint64_t) const override { return x < 3 ? &grass : nullptr; }
    std::map<std::pair<uint64_t, uint64_t>, int64_t> heights;
    BiomeBase_t grass;
    static inline const Offset_t offset{};
    static inline const std::vector<const BiomeBase_t*> biomes{};
};

TEST(Roads, PavingByBiomeAndTheCellAbove) {
    TerrainObjectRoad road(5, 3, 0x20000001);
    Columns columns;
    // The key is taken from column (0, 0) itself, so it matches whatever Generate looks up for the
    // columns with that biome.
    road.materialsByBiomeKey[columns.GetColumn(0, 0)] = 0x20000002;
    // These are the limits of a chunk's y range, 0 to 127: the last cell, a height above the
    // chunk, and -1, where only the cell above the ground, y 0, is inside.
    columns.heights[{4, 0}] = 127;
    columns.heights[{5, 0}] = 200;
    columns.heights[{6, 0}] = -1;
    auto chunk = std::make_unique<TerrainRecords::FullChunk_t>();
    const auto cell = [&](int64_t x, int64_t y, int64_t z) -> uint32_t& {
        return chunk->cells[TerrainRecords::FullChunk_t::IndexOf({uint8_t(x), uint8_t(y), uint8_t(z)})];
    };
    for (int64_t x = 0; x < 8; ++x) {
        // Every column gets a marked cell at each height that could be touched, so an unwanted
        // write shows as clearly as a skipped one.
        cell(x, 10, 0) = 0x18000005;
        cell(x, 11, 0) = 0x28000006;
        cell(x, 127, 0) = 0x20000007;
        cell(x, 0, 0) = 0x20000008;
    }
    // The box runs from x -2 to 7 and has to be cut to 0 to 7. Its y range holds only cell 0, yet
    // the paving lands at y 10, so the column's height decides.
    road.Generate(*chunk, columns, {-2, 0, 0}, {10, 1, 1}, 0, 0, nullptr, "");
    EXPECT_EQ(cell(0, 10, 0), 0x18000000u | 0x20000002) << "the biome's material, bits 27 and 28 kept";
    // Emptying keeps bits 27 and 28 as paving does: 0x28000006 has bit 27 set and leaves
    // 0x08000000.
    EXPECT_EQ(cell(0, 11, 0), 0x08000000u) << "the cell above emptied";
    EXPECT_EQ(cell(3, 10, 0), 0x18000000u | 0x20000001) << "a biome without a material: the default";
    EXPECT_EQ(cell(4, 127, 0), 0x20000001u) << "paved at the top, nothing above to clear";
    EXPECT_EQ(cell(5, 127, 0), 0x20000007u) << "a column above the chunk is left alone";
    EXPECT_EQ(cell(5, 10, 0), 0x18000005u);
    EXPECT_EQ(cell(6, 0, 0), 0u) << "a height of -1 paves nothing and clears the bottom cell";
    EXPECT_EQ(cell(7, 10, 0), 0x18000001u | 0x20000000);
    EXPECT_EQ(cell(8 - 1, 11, 0), 0x08000000u) << "the box ends at x 7";

    // The box is 3 cells higher than the record, 4 + 3 = 7. As an unsigned word, -513 has every
    // bit set except bit 9.
    EXPECT_EQ(road.GetAABBs({1, 2, 3}, {3, 4, 3}, 0),
              (std::vector<TerrainObject::AABB_t>{{{1, 2, 3}, {3, 7, 3}, 1, uint64_t(-513)}}));
    EXPECT_EQ(road.GetFootprint(), (V{3, 1, 3}));
    EXPECT_EQ(road.GetGenerationInfo(), (TerrainObject::GenerationInfo_t{3, true}));
    EXPECT_EQ(road.GetTypeID(), 7u);
}

} // namespace
