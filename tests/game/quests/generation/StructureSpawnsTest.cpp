#include "game/quests/generation/StructureSpawns.h"

#include <gtest/gtest.h>

#include "terrain/planet/PlacementGrid.h"
#include "tests/game/quests/generation/FakeStructure.h"
#include "tests/game/quests/generation/SyntheticBigChunk.h"

using namespace QuestGenerationTest;

namespace {

/// A placed structure (object 300, one element) with `points` guard spawn points 8 units apart.
struct SpawnFixture : Fixture {
    FakeStructure hall{300, {}};
    PlacementGrid_t grid = PlacementGrid_t::Fresh(terrain, {1024, 1024});
    std::vector<TerrainObjectGenerateInfo> elements{Object(300, {1100, 40, 1100}, {40, 8, 16})};
    QuestSpawnRequest_t request;
    SpawnCandidateList_t candidates;

    explicit SpawnFixture(int points, uint64_t needed, uint64_t maximum) {
        state.terrainObjects[300] = &hall;
        for (int i = 0; i < points; ++i) {
            TerrainObject::SpawnDefinition_t s;
            s.position = {1100 + 8 * i, 40, 1104};
            s.size = {4, 8, 4};
            s.spawnName = "guard";
            s.nameA = "keep";
            hall.spawns.push_back(s);
        }
        request.needed = needed;
        request.maximum = maximum;
        request.namesA = {"keep", "ruin"};
        request.groups = {{1.0, {"guard"}, 77, false, {}, 1.0, {}}};
    }
    QuestStructureSpawnCheck_t Ending() {
        return TestEndingSpawns(state, {1024, 1024}, request, false, false, 0, {}, candidates, grid, state.engine);
    }
};

} // namespace

TEST(StructureSpawns, TooFewPointsAreRefusedBeforeAnythingChanges) {
    SpawnFixture f(3, 4, 4);
    f.state.debug = true;
    const std::mt19937_64 engineBefore = f.state.engine;
    EXPECT_FALSE(f.Ending()(f.elements, 2));
    EXPECT_EQ(f.candidates.candidates.size(), 3u);
    EXPECT_EQ(f.state.engine, engineBefore);
    EXPECT_TRUE(f.grid.GetEntries().empty());

    SpawnFixture none(0, 1, 1);
    EXPECT_FALSE(none.Ending()(none.elements, 2));
    SpawnFixture otherNames(3, 1, 1);
    otherNames.request.namesA = {"ruin", "keep"}; // the first name is the one asked
    EXPECT_FALSE(otherNames.Ending()(otherNames.elements, 2));
}

TEST(StructureSpawns, EnoughPointsPassAndTheRealDrawRepeatsTheDryOne) {
    for (uint64_t seed = 1; seed <= 8; ++seed) {
        SpawnFixture f(5, 2, 3);
        f.state.engine.seed(seed);
        PlacementGrid_t gridBefore(f.grid);
        std::mt19937_64 engineBefore = f.state.engine;
        ASSERT_TRUE(f.Ending()(f.elements, 2));
        EXPECT_EQ(f.state.engine, engineBefore);
        EXPECT_TRUE(f.grid.GetEntries().empty());
        ASSERT_EQ(f.candidates.candidates.size(), 5u);
        EXPECT_EQ(f.candidates.candidates[0].entityId, 77u);
        EXPECT_EQ(f.candidates.candidates[0].x, 1100 - 1024);
        EXPECT_EQ(f.candidates.candidates[0].firstElement, 2u);
        // What the check drew on its copies is what the caller's real draw places.
        const QuestSpawnDraw_t dry = DrawQuestSpawns(f.candidates, gridBefore, engineBefore, false, {1024, 1024}, {1}, {});
        const QuestSpawnDraw_t real = DrawQuestSpawns(f.candidates, f.grid, f.state.engine, false, {1024, 1024}, {1}, {});
        EXPECT_TRUE(real.succeeded);
        EXPECT_EQ(real.placed, dry.placed) << seed;
        EXPECT_EQ(real.placed.size(), 3u); // stops at the maximum
    }
}

TEST(StructureSpawns, TheDrawDropsTakenPointsAndMirrorsWeightsOnceTheNeededCountIsReached) {
    SpawnFixture f(3, 1, 10);
    ASSERT_TRUE(f.Ending()(f.elements, 0));
    // A box already on the first point: it is never placed.
    f.grid.Add({1100, 40, 1104}, {4, 8, 4}, 1040, {9});
    SpawnCandidateList_t list = f.candidates;
    list.candidates[0].weight = 1;
    list.candidates[1].weight = 2;
    list.candidates[2].weight = 4;
    const QuestSpawnDraw_t draw = DrawQuestSpawns(list, f.grid, f.state.engine, false, {1024, 1024}, {1}, {});
    ASSERT_TRUE(draw.succeeded);
    ASSERT_EQ(draw.placed.size(), 2u);
    for (const SpawnCandidate_t& k : draw.placed)
        EXPECT_NE(k.x, 1100 - 1024);
    // The first placement reaches the needed 1, so the other point's weight is mirrored
    // (4 + 1 - w): 2 then 1, or 4 then 3; never the plain 2 + 4.
    EXPECT_TRUE(draw.placedWeight == 3.0 || draw.placedWeight == 7.0) << draw.placedWeight;

    SpawnFixture zero(3, 0, 0);
    EXPECT_FALSE(zero.Ending()(zero.elements, 0)); // a maximum of 0 places nothing: a failure
}

TEST(StructureSpawns, APointBeyondSixteenBitsOfTheAreaIsNoCandidate) {
    SpawnFixture f(2, 1, 1);
    f.hall.spawns[1].position.z = 1024 + 0x10000; // its offset from the area would wrap in 16 bits
    f.hall.spawns[0].position.y = -4;             // below the area's lowest level
    SpawnFixture far(1, 1, 1);
    far.hall.spawns[0].position.z = 1024 + 0x10000;
    EXPECT_FALSE(far.Ending()(far.elements, 2));
    EXPECT_TRUE(far.candidates.candidates.empty());
    EXPECT_FALSE(f.Ending()(f.elements, 2));
    EXPECT_TRUE(f.candidates.candidates.empty());
}
