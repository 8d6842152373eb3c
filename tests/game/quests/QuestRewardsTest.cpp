// What a completion grants: the flags of a rolled reward stack, the experience and currency of
// the reward level, and the reward roll with the player's choices, placed all or nothing.
#include "game/quests/QuestRewards.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "game/quests/Quest.h"
#include "world/players/Player.h"
#include "world/players/QuestRequestHost.h"
#include "items/ItemHandle.h"
#include "items/ItemDefinitions.h"
#include "tests/world/players/InventoryTestSupport.h"
#include "tests/world/players/PlayerInWorld.h"

namespace {

constexpr uint64_t kFlatbread = 600, kDraught = 601, kPrimer = 602; // sample items

TEST(QuestRewardFlags, LevelBitsMarkAndEncounterTier) {
    struct Case {
        uint32_t level;
        bool encounter;
        uint16_t levelBits;
    };
    // The level field under mask 0x1FC0 holds (level - 1) shifted left by 6: level 20 gives 19 *
    // 64 = 0x04C0, level 49 gives 48 * 64 = 0x0C00 and level 1 gives 0. Level 50 leaves the
    // pattern: the same sum would be 0x0C40, yet 0x1000 is expected, with or without an encounter.
    for (const Case& c : std::initializer_list<Case>{{50, false, 0x1000}, {50, true, 0x1000}, {20, false, 0x04C0},
                                                     {1, true, 0x0000}, {49, false, 0x0C00}}) {
        XOrShift_RNG_64 rng(99);
        const uint16_t flags = RollQuestRewardFlags(rng, c.level, c.encounter);
        EXPECT_EQ(flags & 0x1FC0, c.levelBits) << c.level;
        EXPECT_EQ(flags & 0x8000, 0x8000) << "the reward mark";
        EXPECT_EQ((flags >> 3) & 7, c.encounter ? 6 : 0) << c.level;
        EXPECT_LE(flags & 7, 5) << "a bonus tier";
        // A fresh generator with the same seed stands for the state before the roll, so a
        // difference shows that the roll advanced the caller's generator and did not work on a
        // copy.
        EXPECT_NE(rng.GetState(), XOrShift_RNG_64(99).GetState()) << "one draw";
    }
}

TEST(QuestRewardAmounts, LevelDistanceAndTopLevelCurrency) {
    struct Case {
        uint32_t rewardLevel, playerLevel;
        double experienceFactor, currencyFactor;
        uint32_t experience, currency;
    };
    // For reward level 20 and player level 29, d is -9: 1.2^-9 * 2000 * 1.05^19 is about 979.5,
    // and the cast cuts it to 979.
    const auto exp = [](int d, uint32_t level, double factor) {
        return uint32_t(std::pow(1.2, d) * 2000.0 * factor * std::pow(1.05, level - 1.0));
    };
    const auto cur = [](double factor, uint32_t level) { return uint32_t(factor * 100.0 * std::pow(1.0773, level - 1.0)); };
    // In the level 50 row the currency factor 2.5 is the row's own 1.0 plus its experience factor
    // 1.5, while the experience is still expected in full.
    for (const Case& c : std::initializer_list<Case>{
             {20, 30, 1.0, 1.0, 0, cur(1.0, 20)},                // ten levels below: no experience
             {20, 29, 1.0, 1.0, exp(-9, 20, 1.0), cur(1.0, 20)}, // nine below: 1.2^-9
             {20, 20, 2.0, 0.5, exp(0, 20, 2.0), cur(0.5, 20)},
             {50, 50, 1.5, 1.0, exp(0, 50, 1.5), cur(2.5, 50)}, // at the top level experience adds to currency
             {1, 1, 1.0, 0.0, 2000, 0},
         }) {
        const QuestRewardAmounts_t got =
            ComputeQuestRewardAmounts(c.rewardLevel, c.playerLevel, c.experienceFactor, c.currencyFactor);
        EXPECT_EQ(got.experience, c.experience) << c.rewardLevel << " for " << c.playerLevel;
        EXPECT_EQ(got.currency, c.currency) << c.rewardLevel << " for " << c.playerLevel;
    }
}

class QuestRewardRoll : public InventoryTest::InventoryFixture {
protected:
    QuestRewardRoll() {
        // The item tables are static state shared by all tests in the process, so they are emptied
        // before loading here and again in the destructor.
        ItemManager::Reset();
        ItemManager::Initialize1(TESSAROTH_SOURCE_DIR "/data/");
        quest.id = 100;
        Reward(QuestRewardItem::kAlwaysGiven, {kFlatbread});
        // Three rewards share index 2 and form one group. A choice is a position in it, in the
        // order added: 0 is the draught, 1 the primer, 2 the flatbread with the draught.
        Reward(2, {kDraught});
        Reward(2, {kPrimer});
        Reward(2, {kFlatbread, kDraught});
    }
    ~QuestRewardRoll() override { ItemManager::Reset(); }

    void Reward(int64_t index, std::initializer_list<uint64_t> items) {
        auto reward = std::make_unique<QuestRewardItem>();
        reward->index = index;
        for (const uint64_t item : items)
            reward->entries.push_back({item, {}, 2});
        quest.rewards.push_back(std::move(reward));
    }
    Quest quest;
};

TEST_F(QuestRewardRoll, ChoicesPickOneRewardOfEachGroup) {
    struct Case {
        QuestRewardChoices_t choices;
        EQuestRewardResult want;
        std::vector<uint64_t> granted;
    };
    // The always-given reward is placed before the choices are looked at, so the two failing rows
    // still report the flatbread. A caller that gets an error has to undo the change itself.
    for (const Case& c : std::initializer_list<Case>{
             {{{2, 2}}, EQuestRewardResult::Placed, {kFlatbread, kFlatbread, kDraught}}, // the third of three
             {{{2, 1}, {7, 0}}, EQuestRewardResult::Placed, {kFlatbread, kPrimer}}, // no group 7: ignored
             {{}, EQuestRewardResult::MissingChoice, {kFlatbread}},
             {{{2, 3}}, EQuestRewardResult::ChoiceOutOfRange, {kFlatbread}},
         }) {
        LOCK lock(player->GetMutex());
        XOrShift_RNG_64 rng(5);
        QuestInventoryChange_t change;
        std::vector<InventoryItem_t> granted;
        EXPECT_EQ(PlaceQuestRewards(*player, quest, c.choices, rng, 20, change, granted), c.want);
        std::vector<uint64_t> ids;
        for (const InventoryItem_t& stack : granted) {
            ids.push_back(stack.id);
            EXPECT_EQ(stack.count, 2u);
        }
        EXPECT_EQ(ids, c.granted);
        // Putting the recorded originals back empties the slots just filled, so the next row
        // starts from the same bags.
        player->ApplyInventoryChanges(change.originals);
    }
}

TEST_F(QuestRewardRoll, AFullBagFailsAndTheRecordedChangesRestoreIt) {
    LOCK lock(player->GetMutex());
    InventoryTest::FillBags(*player, kPrimer);
    Bag(5, 0) = InventoryTest::Stack(InventoryTest::BagItem(50, 8), 1); // bag 0 keeps its bag
    Bag(0, 3) = InventoryItem_t(); // room for the always-given stack only
    XOrShift_RNG_64 rng(5);
    QuestInventoryChange_t change;
    std::vector<InventoryItem_t> granted;
    // The flatbread takes the one free slot, then the draught of choice 0 finds none. The
    // originals must cover the stack already placed, or the restore below would leave it in the
    // bag.
    ASSERT_EQ(PlaceQuestRewards(*player, quest, {{2, 0}}, rng, 20, change, granted), EQuestRewardResult::NoRoom);
    EXPECT_EQ(Bag(0, 3).id, kFlatbread) << "placed before the bags were full";
    player->ApplyInventoryChanges(change.originals);
    EXPECT_TRUE(Bag(0, 3).IsEmpty());
}

} // namespace
