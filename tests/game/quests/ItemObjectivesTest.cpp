// Item objectives counted from a player's bags, crafting and item use.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <vector>

#include "game/quests/ItemObjectives.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestProgressView.h"
#include "items/InstanceData.h"
#include "items/PlayerInventory.h"
#include "rules/Ability.h"
#include "items/InventoryItem.h"
#include "net/PlayerNetworkData.h"
#include "tests/world/players/SentPackets.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerRecordAccess.h"
#include "world/players/PlayerRecords.h"

namespace {

constexpr uint64_t kOre = 820, kHerb = 821;
// Quest 40 with source 3. The tests change one half at a time, as in {40, 4} and {41, 3}, to show
// that both must match.
const QuestID_t kKey{40, 3};

std::vector<uint8_t> Tags(std::vector<std::unique_ptr<InventoryItem_t::Data_t>> records) {
    return InventoryItem_t::SerializeData(records);
}
std::vector<uint8_t> QuestTag(QuestID_t key) {
    std::vector<std::unique_ptr<InventoryItem_t::Data_t>> r;
    r.push_back(std::make_unique<InventoryItemQuestID>(key.questId, key.sourceId));
    return Tags(std::move(r));
}
// Unlike QuestTag, this binds an item to one objective index as well, so two objectives of the
// same quest can't share it.
std::vector<uint8_t> ObjectiveTag(QuestID_t key, uint16_t objective) {
    std::vector<std::unique_ptr<InventoryItem_t::Data_t>> r;
    r.push_back(std::make_unique<InventoryItemQuestIDAndObjective>(key.questId, key.sourceId, objective));
    return Tags(std::move(r));
}

class ItemObjectives_f : public testing::Test {
protected:
    void SetUp() override {
        player = MakeTestPlayer(~uint64_t(0), SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t));
        InventoryTest::SetUpInventory(*player, 10);
        LOCK held(PlayerMutex(*player));
        for (uint8_t bag = 0; bag < 5; ++bag)
            InventoryOf(*player).bags[bag].slotCount = 32; // as if each holder had a full-size bag
        // Must be set before any objective is added, because Own copies the ID into each one.
        quest->id = kKey.questId;
    }
    // Takes the player's lock itself and overwrites whatever the slot held, so a test can place
    // stacks one by one without holding the lock.
    void Put(uint8_t bag, uint16_t slot, uint64_t id, uint16_t count, std::vector<uint8_t> data = {}) {
        LOCK held(PlayerMutex(*player));
        InventoryTest::Slot(*player, bag, slot) = InventoryItem_t{id, std::move(data), 0, count, {}};
    }
    template <class Kind> Kind& Add(uint16_t count, uint64_t itemId = kOre) {
        auto o = std::make_unique<Kind>();
        o->itemId = itemId;
        o->count = count;
        Own(std::move(o));
        // Own appends to owned last, so back() is the objective just made. The reference survives
        // later growth of the vector, which moves only the pointers and not the objectives.
        return static_cast<Kind&>(*owned.back());
    }
    // The quest stores raw pointers while owned keeps the objects alive, so both lists must grow
    // together. The index is taken before the push and therefore equals the objective's position,
    // starting at 0. The raw pointer has to be stored before the move empties o.
    void Own(std::unique_ptr<QuestObjective> o) {
        o->questId = quest->id;
        o->index = quest->objectives.size();
        o->decisionBranches = {0};
        o->quest = WeakPointer<const Quest>(quest);
        quest->objectives.push_back(o.get());
        owned.push_back(std::move(o));
    }
    // Returns one pair per objective, current progress first and needed amount second, in the
    // order of the quest's objectives. The default empty buffer stands for a quest with no saved
    // counters.
    std::vector<std::pair<uint16_t, uint16_t>> Evaluate(const std::vector<uint8_t>& progress = {}) {
        LOCK held(PlayerMutex(*player));
        return Quest::EvaluateProgress(*player, quest, kKey, progress).objectiveProgress;
    }

    SharedPointer<Player_t> player;
    SharedPointer<Quest> quest{new Quest};
    std::vector<std::unique_ptr<QuestObjective>> owned;
};

using Progress = std::vector<std::pair<uint16_t, uint16_t>>;

} // namespace

TEST_F(ItemObjectives_f, OneReservationMapAcrossTheObjectivesOfAQuest) {
    Add<QuestObjectiveCollectItem>(5);
    Add<QuestObjectiveCollectItem>(5);
    // Seven ore for two objectives that want five each: the first reserves 5, which leaves 2 for
    // the second. Without shared reservations both would show 5.
    Put(0, 0, kOre, 7);
    EXPECT_EQ(Evaluate(), (Progress{{5, 5}, {2, 5}})) << "the earlier objective takes first";

    // Bag 7 is counted before bag 0, and worn items never.
    Add<QuestObjectiveHaveItem>(4, kHerb);
    Put(0, 1, kHerb, 3);
    Put(7, 0, kHerb, 2);
    Put(8, 0, kHerb, 9); // equipment
    EXPECT_EQ(Evaluate(), (Progress{{5, 5}, {2, 5}, {4, 4}}));
    {
        LOCK held(PlayerMutex(*player));
        // Starting from an empty map shows only the claims of objective 2. The outer key is bag
        // and slot, the inner key is the objective index. Bag 7 gives its 2 herbs first, so only 2
        // of the 3 in bag 0 are needed to reach 4.
        QuestItemReservations_t reserved;
        quest->objectives[2]->GetProgress(*player, kKey, {}, {}, reserved);
        EXPECT_EQ(reserved.at({7, 0}).at(2), 2u);
        EXPECT_EQ(reserved.at({0, 1}).at(2), 2u);
    }
    EXPECT_TRUE(quest->objectives[0]->TakesItemsOnCompletion());
    EXPECT_FALSE(quest->objectives[2]->TakesItemsOnCompletion());
}

TEST_F(ItemObjectives_f, QuestItemsOfTheStartAndOfDropsCountOnlyForTheirQuestAndObjective) {
    auto from = std::make_unique<QuestObjectiveCollectItemFromStart>();
    // Either item counts towards the one shared total of 3.
    from->itemIds = {kOre, kHerb};
    from->count = 3;
    Own(std::move(from));
    auto& drop = Add<QuestObjectiveCollectItemDrop>(4, kOre); // index 1

    Put(0, 0, kOre, 1, QuestTag(kKey));
    Put(0, 1, kHerb, 1, QuestTag(kKey));
    Put(0, 2, kHerb, 5, QuestTag({40, 4}));          // another instance of the quest
    Put(0, 3, kOre, 5);                              // plain ore
    Put(0, 4, kOre, 2, ObjectiveTag(kKey, 1));       // dropped for objective 1
    Put(0, 5, kOre, 5, ObjectiveTag(kKey, 0));       // dropped for another objective
    Put(0, 6, kOre, 5, ObjectiveTag({41, 3}, 1));    // for another quest
    // The first objective gets 1 ore and 1 herb from slots 0 and 1, so 2 of 3. The drop objective
    // accepts only slot 4, so 2 of 4; the plain ore in slot 3 helps neither.
    EXPECT_EQ(Evaluate(), (Progress{{2, 3}, {2, 4}}));

    InventoryItem_t tagged{kOre, ObjectiveTag(kKey, 1), 0, 1, {}};
    InventoryItem_t plain{kOre, {}, 0, 1, {}};
    // The second argument is the number already held: 4 needed less 1 held leaves 3. Holding 9
    // gives 0 instead of wrapping below zero, and an item without the right tag gives 0 even when
    // none is held.
    EXPECT_EQ(drop.GetMissingItemCount(kKey, 1, tagged), 3);
    EXPECT_EQ(drop.GetMissingItemCount(kKey, 9, tagged), 0);
    EXPECT_EQ(drop.GetMissingItemCount(kKey, 0, plain), 0);
    drop.flags |= ObjectiveCombinedPart;
    // With this flag the answer is the largest 16-bit number, regardless of the tag and of the 9
    // already held.
    EXPECT_EQ(drop.GetMissingItemCount(kKey, 9, plain), 0xFFFF);
    InventoryItem_t started{kHerb, QuestTag(kKey), 0, 1, {}};
    EXPECT_EQ(quest->objectives[0]->GetMissingItemCount(kKey, 1, started), 2);
    EXPECT_EQ(quest->objectives[0]->GetMissingItemCount({40, 4}, 1, started), 0);
    EXPECT_EQ(drop.GetTargetMarker(), 1);
    EXPECT_TRUE(drop.RequiresGeneration());
}

TEST_F(ItemObjectives_f, CraftingAndProfessionSkill) {
    auto& craft = Add<QuestObjectiveCraftItem>(10);
    auto skill = std::make_unique<QuestObjectiveProfessionSkill>();
    skill->professionId = 4;
    skill->skill = 50;
    Own(std::move(skill));

    std::vector<uint8_t> progress = quest->InitialProgress();
    // The craft counter takes two bytes, high byte first, and the skill objective adds none
    // because its progress is read from the player.
    EXPECT_EQ(progress, (std::vector<uint8_t>{0, 0}));
    const QuestObjective::ResizeableBuffer at{0, &progress};
    EXPECT_FALSE(craft.ItemCrafted(at, kHerb, 5)) << "another item";
    // The return value tells whether progress changed, so crafting nothing gives false, just like
    // crafting another item.
    EXPECT_FALSE(craft.ItemCrafted(at, kOre, 0));
    EXPECT_TRUE(craft.ItemCrafted(at, kOre, 8));
    EXPECT_TRUE(craft.ItemCrafted(at, kOre, 0xFFFF)) << "8 + 65535 without 16-bit overflow stops at the count";
    EXPECT_EQ(progress, (std::vector<uint8_t>{0, 10}));
    // The counter already stands at 10, so one more item changes nothing.
    EXPECT_FALSE(craft.ItemCrafted(at, kOre, 1));

    EXPECT_EQ(Evaluate(progress), (Progress{{10, 10}, {0, 50}}));
    {
        LOCK held(PlayerMutex(*player));
        // The key matches the objective's professionId. Skill 80 is above the wanted 50, so the
        // evaluation below shows 50 of 50 from the same progress buffer.
        ProfessionStateOf(*player).professions[4] = {80, 1};
    }
    EXPECT_EQ(Evaluate(progress), (Progress{{10, 10}, {50, 50}}));

    // A counter cut off reads as 0 and is not written.
    std::vector<uint8_t> cut{7};
    const QuestObjective::ResizeableBuffer short_{0, &cut};
    // One byte is too short for the two-byte counter. It reads as 0, so the craft still reports a
    // change, yet the buffer must neither grow nor be altered.
    EXPECT_TRUE(craft.ItemCrafted(short_, kOre, 1));
    EXPECT_EQ(cut, (std::vector<uint8_t>{7}));
}

TEST_F(ItemObjectives_f, UsingTheQuestItem) {
    auto use = std::make_unique<QuestObjectiveUseItem>();
    use->consume = true;
    // Taken before the move, since use is null afterwards. The object itself does not move, so the
    // reference stays valid while owned holds it.
    QuestObjectiveUseItem& plain = *use;
    Own(std::move(use));

    std::vector<uint8_t> progress = quest->InitialProgress();
    const QuestObjective::ResizeableBuffer at{0, &progress};
    bool consume = false;
    SharedPointer<const Ability> cast;
    EXPECT_EQ(plain.ItemUsed(at, nullptr, *player, nullptr, &cast, consume), QuestItemUseCompleted)
        << "no ability: the use counts at once";
    EXPECT_TRUE(consume);
    EXPECT_EQ(progress, (std::vector<uint8_t>{1}));
    EXPECT_EQ(Evaluate(progress), (Progress{{1, 1}}));

    // Reset first, so that a flag wrongly set by the second use would show.
    consume = false;
    EXPECT_EQ(plain.ItemUsed(at, nullptr, *player, nullptr, &cast, consume), QuestItemUseNothing);
    EXPECT_FALSE(consume) << "a done objective changes nothing";
}
