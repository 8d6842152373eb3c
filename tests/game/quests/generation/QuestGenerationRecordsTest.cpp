/*
 * Checks the small helpers behind quest records and the area grid's placement cache, each on plain
 * values built in the test. The order of calls matters: flags, masks, serials and touched copies
 * carry over from one call to the next, so later checks rest on earlier writes.
 */
#include "game/quests/generation/QuestGenerationRecords.h"

#include <gtest/gtest.h>

#include "game/quests/generation/QuestAreaGrid.h"

TEST(QuestGenerationRecords, EntityFlagsKeepTheAnchorBitAndFollowTheVariation) {
    using E = GeneratedQuest::QuestObjective_t;
    E entity;
    SetEntityFlags(entity, E::kAnchorFlag | 0x20);
    EXPECT_EQ(entity.flags, 0x20u); // 0x40000 keeps its old (clear) value
    // Setting the extra ids raises the anchor bit: the next call passes only 0x4, yet the bit is
    // in the result while 0x20 is gone.
    SetEntityExtraIds(entity, 1, 2, 3);
    SetEntityFlags(entity, 0x4);
    EXPECT_EQ(entity.flags, E::kAnchorFlag | 0x4);
    SetEntityModelVariation(entity, 0, 9);
    EXPECT_TRUE(entity.flags & E::kExtensionFlag);
    SetEntityFlags(entity, 0x4); // the variation still stands
    EXPECT_TRUE(entity.flags & E::kExtensionFlag);
    SetEntityModelVariation(entity, 0, 0);
    EXPECT_FALSE(entity.flags & E::kExtensionFlag);

    std::array<uint64_t, 2> fixed{0xF0, 0x0F}, mask{~uint64_t(0), 0};
    // The second word has mask 0, so 0x0F gives way to 0xBB, and its mask then becomes all ones,
    // which marks the word as fixed for a later merge.
    MergeModelVariation({0xAA, 0xBB}, fixed, mask);
    EXPECT_EQ(fixed, (std::array<uint64_t, 2>{0xF0, 0xBB})); // all-ones mask keeps, 0 takes the draw
    EXPECT_EQ(mask, (std::array<uint64_t, 2>{~uint64_t(0), ~uint64_t(0)}));
}

TEST(QuestGenerationRecords, SmallHelpersOverATable) {
    struct Case {
        uint32_t kind, bits;
    };
    for (const Case& c : std::initializer_list<Case>{{0, 1}, {1, 3}, {2, 0}, {4, 0}, {5, 2}, {9, 2}})
        EXPECT_EQ(QuestEndSpawnKindBits(c.kind), c.bits) << c.kind;
    EXPECT_EQ(GetFirstIndex({}), 0);
    EXPECT_EQ(GetFirstIndex({7, 3}), 3);
    // 0xFFFF stands for any first value, while the second values need a common bit: 0x3 and 0x2
    // share one, 0x1 and 0x2 do not.
    EXPECT_TRUE(MatchesStructureReference({0xFFFF, 0x3}, {12, 0x2}));
    EXPECT_FALSE(MatchesStructureReference({11, 0x3}, {12, 0x2}));
    EXPECT_FALSE(MatchesStructureReference({12, 0x1}, {12, 0x2}));
    EXPECT_TRUE(MatchesTextFilter({"guard", "", false, false}, "guard", "anything"));
    EXPECT_FALSE(MatchesTextFilter({"guard", "red", false, false}, "guard", "blue"));
    EXPECT_TRUE(MatchesTextFilter({"guard", "red", false, true}, "guard", "blue"));
    // Zero means equal here, as in a comparison function, so the result must not be read as a
    // boolean.
    EXPECT_EQ(QuestRequirementTextsEqual({"a", "b", "a", "b"}), 0);
    EXPECT_NE(QuestRequirementTextsEqual({"a", "b", "a", "bb"}), 0);
    const uint64_t first = NextScenarioInstanceNumber();
    EXPECT_EQ(NextScenarioInstanceNumber(), first + 1);
    uint64_t serial = 41;
    const PlanetTerrainQuestSpawnDesc_t d = NewQuestSpawnDesc({5}, serial);
    EXPECT_EQ(d.serialId, 41u);
    EXPECT_EQ(serial, 42u);
    EXPECT_EQ(d.source, QuestPartSource_t{});
}

TEST(QuestAreaPlacementCache, LookupsAddNothingAndTouchedCellsKeepTheirFirstCopy) {
    QuestAreaGrid_t grid;
    grid.firstX = 10;
    grid.firstZ = 20;
    grid.rowLength = 2;
    grid.cells.resize(4);
    grid.cache.resize(4);
    QuestPlacementCacheKey_t key;
    key.category = 8;
    // Cell {11, 21} lies at (21 - 20) * 2 + (11 - 10) = 3, hence the look at cache[3] below.
    EXPECT_EQ(GetCellRegistryEntry(grid, {11, 21}, key).state, QuestPlacementCacheEntry_t::Untested);
    EXPECT_TRUE(grid.cache[3].empty());
    EXPECT_TRUE(grid.touchedCache.empty());
    GetOrAddCellRegistryEntry(grid, {11, 21}, key)->state = QuestPlacementCacheEntry_t::Rejected;
    EXPECT_EQ(GetCellRegistryEntry(grid, {11, 21}, key).state, QuestPlacementCacheEntry_t::Rejected);
    EXPECT_TRUE(grid.touchedCache.at({11, 21}).empty()); // the copy from before the change
    EXPECT_EQ(GetOrAddCellRegistryEntry(grid, {12, 21}, key), nullptr);
    // The first touch copies the cell while its areaId is still 0; the second leaves that copy
    // alone, so only the live cell reaches 6.
    RegisterTouchedCell(grid, {10, 20})->areaId = 5;
    RegisterTouchedCell(grid, {10, 20})->areaId = 6;
    EXPECT_EQ(grid.touchedCells.at({10, 20}).areaId, 0u);
    EXPECT_EQ(grid.cells[0].areaId, 6u);
}
