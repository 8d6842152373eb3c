/*
 * Rolls a quest's item rewards into the player's bags and computes the experience and currency
 * that go with them. PlaceQuestRewards takes the groups from GetRewardGroups, narrows a choice
 * group to the chosen reward and rolls its entries through RollEntry, which has the loot table
 * call back into RollQuestRewardFlags. One generator runs through all these rolls, so the order of
 * groups and entries affects the result. ComputeQuestRewardAmounts stands apart and draws nothing.
 */
#include "game/quests/QuestRewards.h"

#include <algorithm>
#include <cmath>

#include "game/quests/Quest.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "world/npcs/definitions/LootTable.h"
#include "world/players/Player.h"

namespace {

constexpr uint32_t kTopLevel = 50;
constexpr uint16_t kRewardMark = 0x8000;
constexpr unsigned kEncounterTier = 6;

// One roll of an entry: an item id is a table of that item alone, a loot table is rolled whole;
// either yields `count` items.
bool RollEntry(const QuestRewardItem::Entry_t& entry, XOrShift_RNG_64& rng, uint32_t level, bool encounter,
               InventoryItem_t& stack) {
    SharedPointer<const LootTable> table;
    // The item id wins when an entry also names a table. The one-entry table sends a fixed item
    // through the same GenerateLoot call and flag roll.
    if (entry.itemId != 0) {
        SharedPointer<LootTable> single(new LootTable);
        LootTable::Entry_t only;
        only.itemID = entry.itemId;
        single->entries.push_back(std::move(only));
        table = single;
    } else {
        table = LootTable::GetLootTable(entry.lootTable);
    }
    if (!table || entry.count == 0)
        return false;
    const LootTable::Amounts_t amounts{{entry.count, 1.0}};
    SharedPointer<const Item> item;
    bool personal = false;
    auto flags = [&](const Item&, XOrShift_RNG_64& draw) { return RollQuestRewardFlags(draw, level, encounter); };
    return table->GenerateLoot(rng, amounts, stack, item, level, level, flags, personal);
}

} // namespace

std::map<int64_t, std::vector<const QuestRewardItem*>> GetRewardGroups(const Quest& quest) {
    // The groups borrow their pointers from quest.rewards, so the quest must outlive the map.
    std::map<int64_t, std::vector<const QuestRewardItem*>> groups;
    for (const auto& reward : quest.rewards)
        if (reward && reward->GetType() == QUESTREWARD_ITEM) {
            const auto* item = static_cast<const QuestRewardItem*>(reward.get());
            groups[item->index].push_back(item);
        }
    return groups;
}

uint16_t RollQuestRewardFlags(XOrShift_RNG_64& rng, uint32_t rewardLevel, bool encounterQuest) {
    const unsigned encounter = encounterQuest ? kEncounterTier : 0;
    const double u = double(rng.Next()) / 18446744073709551616.0;
    const uint16_t tier = uint16_t(RollBonusTier(u, encounter) & 7);
    // Below the top level this is (level - 1) << 6: level 20 gives 1279 & 0x0FC0 = 0x04C0, which
    // is 19 * 64.
    const uint16_t levelBits =
        rewardLevel == kTopLevel ? uint16_t(0x1000) : uint16_t((rewardLevel * 64 - 1) & 0x0FC0);
    // Bits 0-2 hold the tier, 3-5 the encounter value, 6-12 the level and 15 the mark. Level 20,
    // encounter quest, tier 3 gives 0x84F3.
    return uint16_t(levelBits | kRewardMark | (encounter << 3) | tier);
}

QuestRewardAmounts_t ComputeQuestRewardAmounts(uint32_t rewardLevel, uint32_t playerLevel, double experienceFactor,
                                               double currencyFactor) {
    // Signed, since the reward level may be below the player's. Five levels below gives 1.2^-5,
    // about 0.40; ten or more give no experience, and a higher reward level adds no bonus.
    const int d = int(rewardLevel) - int(playerLevel);
    double factor = 1.0;
    if (d <= -10)
        factor = 0.0;
    else if (d < 0)
        factor = std::pow(1.2, d);
    const double levels = double(rewardLevel) - 1.0;
    QuestRewardAmounts_t amounts;
    const double experience = factor * 2000.0 * experienceFactor * std::pow(1.05, levels);
    // Clamped before the cast, because converting a double beyond the uint32_t range is undefined.
    amounts.experience = experience > 0 ? uint32_t(std::min(experience, 4294967295.0)) : 0;
    // The level difference does not reduce currency. With both factors 1 and reward level 1, a
    // level 50 player gets 200, others 100.
    const double currency =
        ((playerLevel == kTopLevel ? experienceFactor : 0.0) + currencyFactor) * 100.0 * std::pow(1.0773, levels);
    amounts.currency = currency > 0 ? uint32_t(std::min(currency, 4294967295.0)) : 0;
    return amounts;
}

EQuestRewardResult PlaceQuestRewards(Player_t& player, const Quest& quest,
                                     const std::unordered_map<uint64_t, uint64_t>& choices, XOrShift_RNG_64& rng,
                                     uint32_t rewardLevel, QuestInventoryChange_t& change,
                                     std::vector<InventoryItem_t>& granted) {
    for (const auto& [index, group] : GetRewardGroups(quest)) {
        std::vector<const QuestRewardItem*> given = group;
        if (index != QuestRewardItem::kAlwaysGiven) {
            const auto chosen = choices.find(uint64_t(index));
            if (chosen == choices.end())
                return EQuestRewardResult::MissingChoice;
            // The choice is a zero-based position in the group: with three rewards, 0 to 2 are
            // valid.
            if (chosen->second >= group.size())
                return EQuestRewardResult::ChoiceOutOfRange;
            given = {group[size_t(chosen->second)]};
        }
        for (const QuestRewardItem* reward : given)
            for (const QuestRewardItem::Entry_t& entry : reward->entries) {
                InventoryItem_t stack;
                if (!RollEntry(entry, rng, rewardLevel, quest.hasEncounterObjective, stack))
                    continue;
                // Recorded before placement, which takes from the stack what it stores; the copy
                // keeps the full rolled amount, even for a stack that then finds no room.
                granted.push_back(stack);
                player.PlaceItemInInventory(stack, change.changed, &change.originals);
                if (!stack.IsEmpty())
                    return EQuestRewardResult::NoRoom;
            }
    }
    return EQuestRewardResult::Placed;
}
