/*
 * Checks that a quest structure is either placed with its boxes and list entries or leaves the
 * object lists as they were. The placement tests hand PlaceQuestStructure two callbacks, one asked
 * about element boxes and one about the finished element list, then read the object list, the
 * removed list and the grid. Everything works on the state inside the fixture, so each placement
 * scenario builds a new one. The last test calls the cell check directly and follows its covered
 * rectangle and per-cell cache.
 */
#include "game/quests/generation/QuestStructurePlacement.h"

#include <gtest/gtest.h>

#include "terrain/planet/PlacementGrid.h"
#include "tests/game/quests/generation/FakeStructure.h"
#include "tests/game/quests/generation/SyntheticBigChunk.h"

using namespace QuestGenerationTest;

namespace {

/// The flat area of the fixture with a one-element structure of 16 x 8 x 16 units (object 300).
struct PlacementFixture : Fixture {
    FakeStructure tower{300, {Object(300, {0, 0, 0}, {16, 8, 16})}};
    PlacementGrid_t grid = PlacementGrid_t::Fresh(terrain, {1024, 1024});
    std::unique_ptr<bool[]> touched;
    PlacementFixture() {
        // The state keeps the tower's address, so a copied fixture would still point at the tower
        // of the first one.
        state.terrainObjects[300] = &tower;
        // One flag for each of the 3 x 3 big chunks. make_unique starts them at false, so the loop
        // has to set them.
        touched = std::make_unique<bool[]>(9);
        for (size_t i = 0; i < 9; ++i)
            touched[i] = true;
    }
    bool Place(VECTOR3<int64_t> origin, QuestStructureResult_t& result, int* finalCalls = nullptr) {
        QuestStructureCellCheck_t cells(state, flat, 1, 1, {}, {});
        // Accepts every element list, so a refusal seen through Place has another cause.
        auto final = [&](const std::vector<TerrainObjectGenerateInfo>&, uint64_t) {
            if (finalCalls)
                ++*finalCalls;
            return true;
        };
        return PlaceQuestStructure(state, {1024, 1024}, {256, 256}, tower, origin, flat, {touched.get(), 9}, state.engine, grid,
                                   result, QuestElementCheck_t(cells), QuestFinalCheck_t(final));
    }
};

} // namespace

TEST(PlaceQuestStructure, AcceptedRefusedByLevelRangeByANeighboursBoxAndByTheArea) {
    struct Case {
        const char* name;
        VECTOR3<int64_t> origin;
        // A plain function pointer takes only lambdas without captures, so a case makes its
        // changes through the fixture argument.
        void (*prepare)(PlacementFixture&);
        bool placed;
    };
    // From 1100 the tower spans 1100..1115, which is 76..91 units into the area and so cells 9 to
    // 11 on both axes. Its levels 40..47 meet the range 45..46 but stay below 60. Starting at 1274
    // it would end past the area's edge at 1280.
    for (const Case& c : std::initializer_list<Case>{
             {"accepted", {1100, 40, 1100}, [](PlacementFixture&) {}, true},
             {"a level range in a covered cell", {1100, 40, 1100},
              [](PlacementFixture& f) { f.flat.Cell(10, 10)->levels.GetOrAdd(45, 46); }, false},
             {"a level range above leaves it alone", {1100, 40, 1100},
              [](PlacementFixture& f) { f.flat.Cell(10, 10)->levels.GetOrAdd(60, 70); }, true},
             {"a neighbour's box in the grid", {1100, 40, 1100},
              [](PlacementFixture& f) { f.grid.Add({1110, 44, 1110}, {2, 2, 2}, 0x20, {~uint64_t(0)}); }, false},
             {"a cell of another area", {1100, 40, 1100}, [](PlacementFixture& f) { f.flat.Cell(11, 11)->areaId = 2; }, false},
             {"reaching out of the area", {1024 + 250, 40, 1100}, [](PlacementFixture&) {}, false},
             {"west of the area", {1010, 40, 1100}, [](PlacementFixture&) {}, false},
         }) {
        PlacementFixture f;
        c.prepare(f);
        const size_t before = f.state.bigChunks[0].objects.size();
        QuestStructureResult_t result;
        EXPECT_EQ(f.Place(c.origin, result), c.placed) << c.name;
        if (c.placed) {
            ASSERT_EQ(f.state.bigChunks[0].objects.size(), before + 1) << c.name;
            // The two village objects come first, so the tower lands at index 2.
            EXPECT_EQ(result.firstIndex, before);
            EXPECT_EQ(f.state.bigChunks[0].objects.back().flags, 4u);
            const TerrainObjectGenerateInfo& e = result.elements[0];
            EXPECT_TRUE(f.grid.Intersects(e.position, e.size, 1, {})) << c.name;
            EXPECT_TRUE(f.grid.Intersects(e.position, e.size, 32, {})) << c.name << ": no-spawn box";
        } else {
            EXPECT_EQ(f.state.bigChunks[0].objects.size(), before) << c.name;
            // The neighbour's 0x20 box still lies inside this region in its case, and a query for
            // 1 must not count it.
            EXPECT_FALSE(f.grid.Intersects({1100, 40, 1100}, {24, 8, 24}, 1, {})) << c.name;
        }
    }
}

TEST(PlaceQuestStructure, OverlappedObjectsAreTakenOutOnlyWhenBothChecksAccept) {
    for (bool accept : {false, true}) {
        PlacementFixture f;
        // Object 72 of the village stands at (1232, 40, 1200), 8 units wide.
        QuestStructureCellCheck_t cells(f.state, f.flat, 1, 1, {}, {});
        auto final = [&](const std::vector<TerrainObjectGenerateInfo>&, uint64_t) { return accept; };
        QuestStructureResult_t result;
        // The tower covers x 1226..1241 and overlaps object 72, while object 71 ends at 1215 and
        // has to stay.
        EXPECT_EQ(PlaceQuestStructure(f.state, {1024, 1024}, {256, 256}, f.tower, {1226, 40, 1194}, f.flat,
                                      {f.touched.get(), 9}, f.state.engine, f.grid, result, QuestElementCheck_t(cells),
                                      QuestFinalCheck_t(final)),
                  accept);
        // The runs differ only in the final verdict, so a removal made before that verdict would
        // show up here.
        EXPECT_EQ(f.state.bigChunks[0].removed.size(), accept ? 1u : 0u);
        if (accept) {
            EXPECT_EQ(f.state.bigChunks[0].removed[0].objectId, 72u);
            EXPECT_EQ(f.state.bigChunks[0].objects.size(), 2u); // 71 and the structure
        }
    }
}

TEST(PlaceQuestStructure, EightFailedGenerationsCallNoCheck) {
    PlacementFixture f;
    FakeStructure never{300, {Object(300, {0, 0, 0}, {8, 8, 8})}, 1000};
    f.state.terrainObjects[300] = &never;
    int checks = 0;
    // Counts the call and accepts, since the incremented value is above 0.
    auto element = [&](const VECTOR3<int64_t>&, const VECTOR3<int64_t>&) { return ++checks > 0; };
    auto final = [&](const std::vector<TerrainObjectGenerateInfo>&, uint64_t) { return ++checks > 0; };
    QuestStructureResult_t result;
    EXPECT_FALSE(PlaceQuestStructure(f.state, {1024, 1024}, {256, 256}, never, {1100, 40, 1100}, f.flat,
                                     {f.touched.get(), 9}, f.state.engine, f.grid, result, QuestElementCheck_t(element),
                                     QuestFinalCheck_t(final)));
    EXPECT_EQ(never.calls, 8);
    EXPECT_EQ(checks, 0);
}

TEST(QuestStructureCellCheck, CachedVerdictsAndTheCoveredRectangle) {
    Fixture f;
    QuestPlacementCacheKey_t key;
    key.category = 3;
    QuestStructureCellCheck_t check(f.state, f.flat, 1, 1, {}, {}, key);
    EXPECT_TRUE(check.covered.IsEmpty());
    EXPECT_TRUE(check({1024 + 8, 40, 1024 + 8}, {16, 4, 8}));
    // Offsets 8..23 in x fall in cells 1 and 2, and 8..15 in z in cell 1; both maxima are
    // inclusive.
    EXPECT_EQ(check.covered.minX, 1);
    EXPECT_EQ(check.covered.maxX, 2);
    EXPECT_EQ(check.covered.maxZ, 1);
    // Four levels from 40 end at 43, the last one occupied.
    EXPECT_EQ(check.cells.at({2, 1}).highest, 43);
    EXPECT_EQ(GetCellRegistryEntry(f.flat, {1, 1}, key).state, QuestPlacementCacheEntry_t::Accepted);
    // A cell remembered as rejected fails although its levels are free now.
    GetOrAddCellRegistryEntry(f.flat, {5, 5}, key)->state = QuestPlacementCacheEntry_t::Rejected;
    EXPECT_FALSE(check({1024 + 40, 40, 1024 + 40}, {8, 4, 8}));
    // One cell past the area's edge fails the whole box.
    QuestStructureCellCheck_t plain(f.state, f.flat, 1, 1, {}, {});
    // Offset 248 with width 16 needs cells 31 and 32, and the last column is 31.
    EXPECT_FALSE(plain({1024 + 31 * 8, 40, 1024}, {16, 4, 8}));
    // A level range that the category may not share.
    f.flat.Cell(0, 0)->levels.GetOrAdd(41, 41)[0]->flags = 0x00FF;
    EXPECT_FALSE(plain({1024, 40, 1024}, {8, 4, 8}));
    // Levels 50..53 clear the range at 41 that refused 40..43 in the same cell.
    EXPECT_TRUE(plain({1024, 50, 1024}, {8, 4, 8}));
}
