/*
 * Checks the arithmetic that turns cells and positions into chunk, section, big chunk, stripe and
 * model keys. A cell is half a unit wide, so a chunk is 128 cells or 64 units, and keys are given
 * in units. Tables of cases probe the borders, negative values and extremes, first on a terrain
 * without wrapping, then on one whose x axis wraps. The last tests decode model anchors, which
 * locate a model's origin or, for columns, carry its state.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "terrain/TerrainModel.h"
#include "terrain/TerrainRecords.h"
#include "tests/terrain/FlatTerrain.h"

namespace {

using Key = Terrain::ChunkKey_t;


} // namespace

TEST(TerrainKeys, ChunkKeysRoundTowardMinusInfinity) {
    FlatTerrain ship(false);
    struct CellCase {
        int64_t x, z;
        Key want;
    };
    // The key is (cell >> 7) * 64. Cell -1 gives -64, where a division truncating toward zero
    // would give 0. At the 64-bit limits the product still fits, as the shift comes first.
    for (const CellCase& c : std::initializer_list<CellCase>{
             {0, 0, {0, 0}},          {-1, -128, {-64, -64}},   {127, 128, {0, 64}},   {128, 0, {64, 0}},
             {-128, -129, {-64, -128}}, {INT64_MIN, INT64_MAX, {(INT64_MIN >> 7) * 64, (INT64_MAX >> 7) * 64}}})
        EXPECT_EQ(ship.GetChunkKeyOfCell(c.x, c.z), c.want) << c.x << "," << c.z;

    struct PositionCase {
        double x, z;
        Key want;
    };
    // Positions are rounded down to cells first: -0.25 is cell -1, hence -64. Values beyond the
    // 64-bit range are clamped to its ends, and NaN counts as 0.
    for (const PositionCase& c : std::initializer_list<PositionCase>{
             {-0.25, 0, {-64, 0}}, {63.99, 63.99, {0, 0}}, {64, 64, {64, 64}}, {-64, -64.5, {-64, -128}},
             {1e300, -1e300, {(INT64_MAX >> 7) * 64, (INT64_MIN >> 7) * 64}}, {std::nan(""), 0, {0, 0}}})
        EXPECT_EQ(ship.GetChunkKey(c.x, c.z), c.want) << c.x << "," << c.z;
}

TEST(TerrainKeys, SectionKeysAndValidHeights) {
    FlatTerrain ship(false);
    struct Case {
        Terrain::Cell_t cell;
        Terrain::SectionKey_t want;
    };
    // Heights use the same 128-cell steps: 4095 >> 7 is 31, giving 1984. Outside 0 to 4095 the
    // result is the default key, not a clamped one.
    for (const Case& c : std::initializer_list<Case>{{{0, 0, 0}, {0, 0, 0, true}},
                                                     {{-1, 128, 300}, {-64, 64, 128, true}},
                                                     {{5, 4095, 5}, {0, 1984, 0, true}},
                                                     {{5, 4096, 5}, {}},
                                                     {{5, -1, 5}, {}}})
        EXPECT_EQ(ship.GetSectionKey(c.cell), c.want) << c.cell.x << "," << c.cell.y << "," << c.cell.z;
    for (auto [y, valid] : std::initializer_list<std::pair<int64_t, bool>>{
             {-1, false}, {0, true}, {4095, true}, {4096, false}, {INT64_MIN, false}})
        EXPECT_EQ(ship.IsValidCell({0, y, 0}), valid) << y;
}

TEST(TerrainKeys, StripesAndBigChunks) {
    struct Case {
        Key key;
        uint32_t stripe;
    };
    // Row (x >> 6) & 31, column (z >> 6) & 31: negative keys wrap like a true modulo.
    for (const Case& c : std::initializer_list<Case>{{{0, 0}, 0},        {{-64, 0}, 31 * 32},  {{0, -64}, 31},
                                                     {{64, 64}, 33},     {{2048, 2048}, 0},    {{-2048, 1984}, 31},
                                                     {{1984, -2048}, 31 * 32}})
        EXPECT_EQ(TerrainRecords::GetChunkStripe(c.key), c.stripe) << c.key.x << "," << c.key.y;
    // Big chunks are 512 units wide, so the shift is 9: -512 gives row 31 and 512 gives column 1,
    // stripe 993.
    EXPECT_EQ(TerrainRecords::GetBigChunkStripe({-512, 512}), 31u * 32 + 1);

    FlatTerrain ship(false);
    // Big chunk keys also round down: -64 belongs to -512, not 0.
    EXPECT_EQ(ship.GetBigChunkKey({576, -64}), (Key{512, -512}));
    EXPECT_EQ(ship.GetBigChunkKey({-512, 511}), (Key{-512, 0}));
}

TEST(TerrainKeys, ConversionsAtTheWrapEdge) {
    // That is 16 chunks around, so the last chunk key is 960. Only x wraps; z keeps its sign.
    FlatTerrain planet(true, 2048); // x wraps every 2048 cells, 1024 units
    struct Case {
        int64_t x, z;
        Key want;
    };
    for (const Case& c : std::initializer_list<Case>{{-1, 0, {960, 0}},   {2047, 5, {960, 0}},   {2048, 5, {0, 0}},
                                                     {-2048, -1, {0, -64}}, {4095, 0, {960, 0}}, {-2049, 0, {960, 0}}})
        EXPECT_EQ(planet.GetChunkKeyOfCell(c.x, c.z), c.want) << c.x << "," << c.z;
    EXPECT_EQ(planet.GetChunkKey(-0.25, 0), (Key{960, 0}));
    EXPECT_EQ(planet.GetChunkKey(1024, 0), (Key{0, 0}));
    // 1600 - 1024 = 576, which lies in the big chunk at 512: the wrap comes before the rounding.
    EXPECT_EQ(planet.GetBigChunkKey({1600, 0}), (Key{512, 0}));
    EXPECT_EQ(planet.GetSectionKey({-1, 200, 0}), (Terrain::SectionKey_t{960, 64, 0, true}));
    // A model whose origin lies across the wrap edge.
    EXPECT_EQ(planet.GetModelPositionOfCell(0x00010000, 3, {0, 10, 0}), ModelPosition(2047, 10, 0, 3));
}

TEST(TerrainKeys, ModelOriginsOfCells) {
    FlatTerrain ship(false);
    struct Case {
        uint32_t anchor;
        uint8_t layer;
        Terrain::Cell_t cell;
        TerrainModelPosition_t want;
    };
    // The low three bytes are the offsets x, y, z back to the origin: 0x010203 takes (10, 20, 30)
    // to (9, 18, 27). With the top bit set only the lowest byte counts, as a y offset.
    for (const Case& c : std::initializer_list<Case>{
             {0x00010203, 4, {10, 20, 30}, ModelPosition(9, 18, 27, 4)},
             {0x80000002, 0, {5, 7, 5}, ModelPosition(5, 5, 5, 0)},
             {0x800ABC02, 255, {-5, 7, -5}, ModelPosition(-5, 5, -5, 255)}, // column: the state bits are no offsets
             {0x10FFFFFF, 1, {0, 0, 0}, ModelPosition(-255, -255, -255, 1)}}) // the keep bit is no offset either
        EXPECT_EQ(ship.GetModelPositionOfCell(c.anchor, c.layer, c.cell), c.want) << std::hex << c.anchor;
}

TEST(TerrainKeys, ModelDescriptionsOfCells) {
    FlatTerrain ship(false);
    Terrain::ModelMap_t models;
    // The only model in the map; its origin is where anchor 0x00010203 leads from cell (10, 20,
    // 30).
    models.emplace(ModelPosition(9, 18, 27, 4), Terrain::ModelDesc_t(nullptr, nullptr, 0x42, 0, {}));

    EXPECT_EQ(ship.GetModelDescOfCell(0x00010203, 4, models, {10, 20, 30}).state, 0x42u);
    // Same origin, other index: no model there.
    EXPECT_EQ(ship.GetModelDescOfCell(0x00010203, 5, models, {10, 20, 30}).state, 0u);
    // A column model is described by its anchor alone: state bits 0-11 and 24-31, and 0x10000.
    const uint32_t column = 0x80000000u | (7u << 20) | (0xABCu << 8) | 2u;
    Terrain::ModelDesc_t plant = ship.GetModelDescOfCell(column, 0, models, {10, 20, 30});
    // The anchor 0x807ABC02 becomes state 0x07010ABC. The map has no entry at this column's
    // origin, so the description cannot come from there.
    EXPECT_EQ(plant.state, 0xABCu | 0x10000u | (7u << 24));
    EXPECT_EQ(plant.generatedState, plant.state);
    EXPECT_FALSE(plant.item);
    EXPECT_EQ(plant.placementSource, 0u);
}
