/*
 * Checks the small helpers that deal with neighbouring big chunks and with the objects, spawn
 * definitions and points of interest placed in them. The tests using the fixture share a planet
 * whose x axis wraps, and many of their cases sit on the seam, where a plain subtraction of
 * coordinates would go the long way round. Keys are in units and cell positions in half units, so
 * both scales appear side by side. The remaining tests need no planet and feed hand-made flag
 * words, maps and boxes straight to the helpers.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "terrain/planet/BigChunkNeighbours.h"
#include "terrain/planet/GeneratedPoI.h"
#include "terrain/planet/TerrainObjectGenerateInfo.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/planet/TestPlanet.h"

namespace {

using Key = Terrain::ChunkKey_t;
// Neighbouring keys differ by 512 units, which is 1024 cells, so 16 big chunks go once round x.
constexpr int64_t kNeighbourPlanetCells = 16384; // x wraps every 16384 cells, 8192 units

struct NeighbourPlanet : ::testing::Test {
    // Must stay declared before the planet, which is built from its path and is destroyed first.
    TempFolder folder;
    TestPlanet planet{kNeighbourPlanetCells, folder.Path("")};
};

TEST_F(NeighbourPlanet, NeighbourOffsetsEncodeClampedAndPointAtWrappedKeys) {
    struct Case {
        int64_t dx, dz;
        uint8_t byte;
        Key fromOrigin; // the key the byte points to from big chunk (0, 1024)
    };
    // Each offset is clamped to -1..1, raised by one and stored in two bits, x above z: (-5, 0)
    // becomes (0, 1), so 0b0001. Decoding steps 512 units per offset and wraps x, so from x 0 one
    // step back is -512, which is 7680.
    for (const Case& c : std::initializer_list<Case>{{-5, 0, 0b0001, {7680, 1024}},
                                                     {1, 1, 0b1010, {512, 1536}},
                                                     {0, 0, 0b0101, {0, 1024}},
                                                     {-1, -1, 0b0000, {7680, 512}},
                                                     {9, -9, 0b1000, {512, 512}}}) {
        EXPECT_EQ(EncodeNeighbourOffset(c.dx, c.dz), c.byte) << c.dx << "," << c.dz;
        EXPECT_EQ(GetNeighbourBigChunkKey(c.byte, planet, {0, 1024}), c.fromOrigin) << int(c.byte);
    }
    EXPECT_EQ(GetNeighbourBigChunkKey(0b0101, planet, {8192, 1024}), (Key{0, 1024})) << "the key itself, wrapped";
}

TEST_F(NeighbourPlanet, BigChunkDifferenceRoundsTowardZeroTheShortWayRound) {
    struct Case {
        VECTOR2<int64_t> a, b, want;
    };
    // The difference is in whole big chunks of 1024 cells with the remainder dropped, so both 1023
    // and -1023 give 0. In the last case, going from 100 to 15384 is 15284 cells forward but only
    // 1100 back, hence -1.
    for (const Case& c : std::initializer_list<Case>{{{0, 0}, {1023, 0}, {0, 0}},
                                                     {{0, 0}, {1024, 2048}, {1, 2}},
                                                     {{0, 0}, {-1023, -1024}, {0, -1}},
                                                     {{0, 0}, {16383, 0}, {0, 0}},           // one cell across the seam
                                                     {{100, 0}, {16384 - 1000, 0}, {-1, 0}}}) // 1100 cells back
        EXPECT_EQ(GetBigChunkDifference(planet, c.a, c.b), c.want) << c.b.x << "," << c.b.y;
}

TEST(BigChunkHelpers, FirstMarkedNodeFromWhereTheWalkStands) {
    using Map = std::map<int, std::vector<uint8_t>>;
    // Nodes 1 and 4 count as marked through 0x10 and 0x31, which both have bit 0x10 set. 0x0F
    // shows that the low four bits do not mark a node, and node 3 that an empty list is passed
    // over.
    const Map map{{1, {0x10}}, {2, {0x01, 0x0F}}, {3, {}}, {4, {0x02, 0x31}}, {5, {0x00}}};
    auto byte = [](uint8_t entry) { return entry; };
    Map::const_iterator node = map.begin();
    EXPECT_EQ(FindFirstMarkedNode(node, map.end(), byte), 1);
    EXPECT_EQ(node->first, 1) << "the starting node counts";
    // The search moves the iterator it is given and stops on the node found, so without this step
    // the next call would find the same node again.
    ++node;
    EXPECT_EQ(FindFirstMarkedNode(node, map.end(), byte), 1);
    EXPECT_EQ(node->first, 4) << "any entry of a node's list marks it";
    ++node;
    EXPECT_EQ(FindFirstMarkedNode(node, map.end(), byte), 0);
    EXPECT_TRUE(node == map.end());
}

TEST_F(NeighbourPlanet, StepGridCellsStartEmptyAndAreFoundTheShortWayRound) {
    // The grid starts 8 cells west of the seam and is 16 by 4 cells, so it covers x -8 to 7 and z
    // 1000 to 1003.
    StepGrid_t grid({0, 512}, 7, planet, {}, {16384 - 8, 1000}, 16, 4);
    ASSERT_NE(grid.FindCell(16384 - 8, 1000), nullptr);
    for (int64_t x = -8; x < 8; ++x)
        for (int64_t z = 1000; z < 1004; ++z) {
            StepGrid_t::Cell_t* cell = grid.FindCell(x, z);
            ASSERT_NE(cell, nullptr) << x << "," << z;
            EXPECT_EQ(cell->a | cell->b | cell->c, 0u);
            EXPECT_TRUE(grid.FindMap(x, z)->empty());
        }
    grid.FindCell(7, 1003)->value = 42;
    EXPECT_EQ(grid.FindCell(16384 + 7, 1003)->value, 42u) << "one cell, whichever way it is named";
    // One step past each edge must give null and not the cell at the opposite edge.
    EXPECT_EQ(grid.FindCell(8, 1000), nullptr);
    EXPECT_EQ(grid.FindCell(-9, 1000), nullptr);
    EXPECT_EQ(grid.FindCell(0, 1004), nullptr);
    EXPECT_EQ(grid.FindMap(0, 999), nullptr);
}

TEST_F(NeighbourPlanet, CompactObjectBoxCentreExtentsFlagAndCellBox) {
    CompactObjectBox zero;
    zero.x = 300;
    zero.z = -40;
    // Each offset counts quarters from -64, so a zero field means 64 below the base: 300 - 64 =
    // 236 and -40 - 64 = -104.
    EXPECT_EQ(zero.GetCentre(), (VECTOR3<double>{236, -64, -104})) << "all offsets 0, section 0";

    CompactObjectBox box;
    box.x = 100;
    box.z = 200;
    box.yBlock = 1;
    // Three ten-bit offsets with the flag in bit 30 above them. 256 quarters less 64 is 0, which
    // leaves x and z as they are. The middle field is y: 258 / 4 - 64 = 0.5, plus 64 for section
    // 1, gives 64.5.
    box.fraction = 256u << 20 | 258u << 10 | 256u | 0x40000000u;
    box.radiusX = 4;
    box.radiusY = 8;
    box.radiusZ = 2;
    EXPECT_EQ(box.GetCentre(), (VECTOR3<double>{100, 64.5, 200}));
    EXPECT_EQ(box.GetHalfExtents(), (VECTOR3<float>{1, 2, 0.5f}));
    EXPECT_TRUE(box.GetFlag());
    box.fraction &= ~0x40000000u;
    EXPECT_FALSE(box.GetFlag());
    // Cells 2 x (centre -/+ half) widened by one on every side.
    EXPECT_EQ(box.GetCellBox(planet, {0, 0, 0}), (std::array<int64_t, 6>{197, 124, 398, 7, 11, 5}));
}

TEST(BigChunkHelpers, ObjectFlagWordAccessors) {
    struct Case {
        uint32_t flags;
        bool bit1, bit2, provides, has;
        std::array<int64_t, 3> landscape;
    };
    // The first two landscape numbers are two-bit fields at bits 5 and 7 stored one higher, so 0
    // reads as -1. The third is 15 bits from bit 9, stored as it is; bit 24 in the last case must
    // not leak into it. Bit 4 makes both landscape tests true, bit 3 only the second.
    for (const Case& c : std::initializer_list<Case>{
             {0, false, false, false, false, {-1, -1, 0}},
             {0x2, true, false, false, false, {-1, -1, 0}},
             {0x4, false, true, false, false, {-1, -1, 0}},
             {0x8, false, false, false, true, {-1, -1, 0}},
             {0x10 | 1u << 5 | 2u << 7 | 0x7FFFu << 9, false, false, true, true, {0, 1, 0x7FFF}},
             {2u << 5 | 0u << 7 | 5u << 9 | 1u << 24, false, false, false, false, {1, -1, 5}}}) {
        TerrainObjectGenerateInfo info;
        info.flags = c.flags;
        EXPECT_EQ(info.GetFlagBit1(), c.bit1) << c.flags;
        EXPECT_EQ(info.GetFlagBit2(), c.bit2) << c.flags;
        EXPECT_EQ(info.ProvidesLandscape(), c.provides) << c.flags;
        EXPECT_EQ(info.HasLandscape(), c.has) << c.flags;
        EXPECT_EQ(info.GetLandscapeReference(), c.landscape) << c.flags;
    }
}

TEST(BigChunkHelpers, SpawnDefinitionsByNamesAndKind) {
    TerrainObjectGenerateInfo placement;
    EXPECT_TRUE(FindSpawnDefinitions(placement, "a", "b", true).empty()) << "no spawn map";
    EXPECT_TRUE(GetAllSpawnDefinitions(placement).empty());

    auto point = [](uint64_t item) {
        TerrainObjectSpawnDefinition_t d;
        d.itemId = item;
        return d;
    };
    // Filled out of key order on purpose, so that the expected lists can only come from the order
    // of the keys.
    auto map = std::make_shared<TerrainObjectSpawnMap_t>();
    (*map)[{"b", "x", 0}] = {point(5)};
    (*map)[{"a", "b", 1}] = {point(3)};
    (*map)[{"a", "b", 0}] = {point(1), point(2)};
    (*map)[{"a", "c", 0}] = {point(4)};
    placement.spawnDefinitions = map;
    auto items = [](const std::vector<TerrainObjectSpawnDefinition_t>& list) {
        std::vector<uint64_t> ids;
        for (const auto& d : list)
            ids.push_back(d.itemId);
        return ids;
    };
    EXPECT_EQ(items(FindSpawnDefinitions(placement, "a", "b", false)), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(items(FindSpawnDefinitions(placement, "a", "b", true)), (std::vector<uint64_t>{1, 2, 3}));
    // Both names must match one key: "a" and "x" each occur, but not together.
    EXPECT_TRUE(FindSpawnDefinitions(placement, "a", "x", true).empty());
    EXPECT_EQ(items(GetAllSpawnDefinitions(placement)), (std::vector<uint64_t>{1, 2, 3, 4, 5}))
        << "key order: names, then kind 0 before kind 1";
    EXPECT_EQ(point(0).factor, 1.0);
}

TEST(BigChunkHelpers, GeneratedPoIAreaOnlyOnceItHoldsSomething) {
    GeneratedPoI poi;
    EXPECT_TRUE(poi.GetArea().boxes.empty()) << "nothing placed: the box is still inverted";
    // Y and z are left inverted here while x runs from 10 to 20, which is enough for one box.
    poi.boxMin = {10, 0, 30};
    poi.boxMax = {20, -5, 20};
    const GeneratedPoI::Area_t area = poi.GetArea();
    EXPECT_EQ(area.origin, (VECTOR3<int64_t>{0, 0, 0}));
    EXPECT_EQ(area.boxes, (std::vector<GeneratedPoI::Box_t>{{{10, 0, 30}, {20, -5, 20}}})) << "only x is compared";
    // Equal x ends count as empty, so the minimum must be strictly below the maximum.
    poi.boxMax.x = 10;
    EXPECT_TRUE(poi.GetArea().boxes.empty());
}

} // namespace
