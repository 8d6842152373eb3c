#include "game/quests/generation/GeneratedPartRegistry.h"

#include <gtest/gtest.h>

#include "terrain/planet/PlacementGrid.h"
#include "tests/game/quests/generation/SyntheticBigChunk.h"

using namespace QuestGenerationTest;

namespace {

/// A part of the quest with `ids`, registered as `kinds`, at objective index `index`, with one
/// NPC spawn at `x`.
GeneratedQuestPart_t Part(QuestGenerationState_t& state, uint16_t index, std::set<uint64_t> ids, bool objective,
                          bool entity, int64_t x) {
    GeneratedQuestPart_t p;
    p.entity.objective = index;
    p.entity.position = {x, 40, 1100};
    p.data = NewQuestSpawnDesc(ids, state.serialCounter);
    p.data.isObjective = objective;
    p.data.isEntity = entity;
    p.data.needed = p.data.maximum = 1;
    QuestSpawnRecord_t spawn;
    spawn.description = InitQuestEntity(QuestSpawnDescription_t::kNpcKind, 900 + index);
    spawn.position = {x, 40, 1100};
    spawn.size = {4, 8, 4};
    p.data.spawns = {spawn};
    return p;
}

} // namespace

TEST(GeneratedPartRegistry, AScriptedSeriesOfAddsGivesTheIndexesLinksAndSummaries) {
    Fixture f;
    QuestGenerationState_t& s = f.state;
    s.instanceIds = {1, 2, 3};
    s.linkGraphA = {{1, {2}}, {2, {3}}};

    // Objective 0 for instance 1, marked.
    GeneratedQuestPart_t a = Part(s, 0, {1}, true, true, 1030);
    AddGeneratedPart(s, a.entity, a.data);
    RecordLastPartLinks(s, true, false, {});
    // Registered twice: nothing changes the second time.
    const QuestPartIndex_t before = s.ownPartIndex;
    RegisterLastPart(s, s.ownPartIndex, true);
    EXPECT_EQ(s.ownPartIndex.size(), before.size());

    // Flagged Objective and Entity: both keys, same source entry.
    ASSERT_TRUE(s.ownPartIndex.contains({uint8_t(EQuestPartKind::Objective), 0}));
    ASSERT_TRUE(s.ownPartIndex.contains({uint8_t(EQuestPartKind::Entity), 0}));
    // The same part and serial, each source under its own kind.
    const auto& asObjective = s.ownPartIndex.at({2, 0});
    const auto& asEntity = s.ownPartIndex.at({4, 0});
    EXPECT_EQ(asObjective.second, asEntity.second);
    EXPECT_EQ(asObjective.first.serialId, asEntity.first.serialId);
    EXPECT_EQ(asObjective.first.ids, asEntity.first.ids);
    EXPECT_EQ(asEntity.first.kind, 4);
    const QuestPlacedPartSummary_t& summary = s.placedParts.at({2, 0, s.questId});
    ASSERT_EQ(summary.spawns.size(), 1u);
    EXPECT_EQ(summary.spawns[0].x, 6); // 1030 - grid origin 1024
    EXPECT_TRUE(summary.single);

    // A part that takes over objective 0 registers a copy of that source, with its spawns.
    GeneratedQuestPart_t b = Part(s, 1, {2}, true, false, 1500);
    b.data.sourceType = 1;
    b.data.source = s.ownPartIndex.at({2, 0}).first;
    b.data.spawns.clear();
    AddGeneratedPart(s, b.entity, b.data);
    RecordLastPartLinks(s, false, false, {});
    EXPECT_EQ(s.ownPartIndex.at({2, 1}).first, s.ownPartIndex.at({2, 0}).first);
    EXPECT_EQ(s.placedParts.at({2, 1, s.questId}).spawns.size(), 1u);

    // Links: id 1 under objective 0 marked; id 2 recorded there too (the takeover), adding a
    // shadow part for it; the mark is ANDed.
    const auto& links = s.links.at({2, 0, s.questId});
    EXPECT_TRUE(links.at(1).mark);
    EXPECT_FALSE(links.at(2).mark);
    EXPECT_EQ(s.parts.size(), 3u);
    EXPECT_EQ(s.parts.back().data.ids, std::set<uint64_t>{2});
    EXPECT_EQ(s.parts.back().data.sourceType, 1u);
    RecordPartLink(s, {2, 0, s.questId}, 1, false, true, {});
    EXPECT_FALSE(s.links.at({2, 0, s.questId}).at(1).mark);

    // Propagation over graph A reaches instance 3 from 2.
    LinkAllParts(s);
    EXPECT_TRUE(s.links.at({2, 0, s.questId}).contains(3));
}

TEST(GeneratedPartRegistry, InstanceIdsReplacementsAndSpawnPointUsers) {
    std::set<uint64_t> ids{3, 7};
    EXPECT_EQ(NextInstanceId(ids, 0), 8u);
    std::set<uint64_t> none;
    EXPECT_EQ(NextInstanceId(none, 41), 42u);
    EXPECT_TRUE(none.contains(42));

    Fixture f;
    f.state.replacements[{5, 2}] = 6;
    EXPECT_EQ(ResolveReplacedId(f.state, 5, 2), 6u);
    EXPECT_EQ(ResolveReplacedId(f.state, 5, 3), 5u);

    const QuestSpawnPointKey_t point{{}, 11, 0, {1, 2, 3, 4, 5, 6}};
    EXPECT_EQ(FindSpawnPointUser(f.state, point, 20), 20u);
    f.state.spawnPointUsers[point] = {30};
    f.state.idGraph = {{20, {25}}, {25, {30}}};
    EXPECT_EQ(FindSpawnPointUser(f.state, point, 20), 30u);
    EXPECT_EQ(FindSpawnPointUser(f.state, point, 99), 99u);
}

TEST(GeneratedPartRegistry, ReservedBoxesReachTheGridOnlyForNewIds) {
    Fixture f;
    PlacementGrid_t grid = PlacementGrid_t::Fresh(f.terrain, {1024, 1024});
    f.state.grid = &grid;
    GeneratedQuestPart_t p = Part(f.state, 0, {1}, true, false, 1100);
    QuestPartSource_t own;
    own.sourceType = 0;
    ReservePartBoxes(f.state, own, p.data, {1});
    EXPECT_FALSE(grid.Intersects({1100, 40, 1100}, {4, 8, 4}, 1024, {}));
    ReservePartBoxes(f.state, own, p.data, {2});
    EXPECT_TRUE(grid.Intersects({1100, 40, 1100}, {4, 8, 4}, 1024, {}));
    EXPECT_FALSE(grid.Intersects({1100, 40, 1100}, {4, 8, 4}, 1024, {2}));
}

TEST(GeneratedPartRegistry, ElementTextsFollowTheIdGraphAndMustAgree) {
    Fixture f;
    const std::array<uint8_t, 16> key{7};
    EXPECT_TRUE(GetCommonElementTexts(f.state, 0, key, {1, 2}).found); // no table: found, empty
    SetElementTexts(f.state, 0, 2, key, "tower", "guard", 1);
    SetElementTexts(f.state, 0, 2, key, "tower", "archer", 2);
    f.state.idGraph = {{3, {1}}};
    EXPECT_EQ(GetElementTextsForId(f.state, 1, key, 3).text2, "guard"); // through the graph
    EXPECT_FALSE(GetElementTextsForId(f.state, 2, key, 3).found);      // no table for element 2
    EXPECT_TRUE(GetCommonElementTexts(f.state, 0, key, {1, 3}).found);
    EXPECT_FALSE(GetCommonElementTexts(f.state, 0, key, {1, 2}).found); // the second text differs

    AssignElementTexts(f.state, 4, 1, key, "", "", {5}, {{5, {6}}});
    EXPECT_TRUE(GetElementTextsForId(f.state, 4, key, 6).found);  // the child gets empty texts
    EXPECT_FALSE(GetElementTextsForId(f.state, 4, key, 5).found); // nothing given, nothing found
}
