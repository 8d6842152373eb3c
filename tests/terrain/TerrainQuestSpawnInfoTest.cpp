// The merge of quest data onto one generated object: flags join, the first non-empty items and
// text stay, the objective number of the first record stays.
#include <gtest/gtest.h>

#include "terrain/TerrainQuestSpawnInfo.h"

namespace {

using Info_t = TerrainQuestSpawnInfo::NpcQuestInfo_t;

TEST(TerrainQuestSpawnInfo, TwoObjectivesOnOneObjectMerge) {
    for (auto add : {&TerrainQuestSpawnInfo::AddNpcQuestInfo, &TerrainQuestSpawnInfo::AddModelQuestInfo}) {
        TerrainQuestSpawnInfo::QuestInfoMap_t map;
        Info_t scenario{32, 3, {}, ""};
        Info_t carrier{1, 9, {{7, InventoryItem_t{}}}, "Keeper"};
        Info_t later{4, 11, {{8, InventoryItem_t{}}, {9, InventoryItem_t{}}}, "Other"};
        add(map, 500, 3, scenario);
        add(map, 500, 3, carrier);
        const Info_t& e = map.at(500).at(3);
        EXPECT_EQ(e.value, 33);
        EXPECT_EQ(e.key, 3) << "the first record's objective number stays";
        ASSERT_EQ(e.items.size(), 1u);
        EXPECT_EQ(e.items[0].first, 7u);
        EXPECT_EQ(e.text, "Keeper");
        add(map, 500, 3, carrier);
        EXPECT_EQ(e.value, 33) << "merging the same record twice changes nothing";
        add(map, 500, 3, later);
        EXPECT_EQ(e.value, 37);
        EXPECT_EQ(e.items.size(), 1u) << "a non-empty list is never replaced";
        EXPECT_EQ(e.text, "Keeper");
        add(map, 500, 4, later);
        add(map, 600, 3, scenario);
        EXPECT_EQ(map.size(), 2u);
        EXPECT_EQ(map.at(500).size(), 2u);
    }
}

} // namespace
