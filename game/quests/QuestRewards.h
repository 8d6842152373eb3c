#pragma once
// The item reward of a quest and what a completion grants: the reward roll with the player's
// choices (placed all or nothing), the flags of a rolled stack, and the experience and currency
// of the reward level. Rewards are built by the quest parser and read-only afterwards.
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Random.h"
#include "game/quests/QuestEnd.h"
#include "items/InventoryItem.h"
#include "items/PlayerInventory.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"

class Quest;

/// The item reward (code 0): its entries, each an item id or a loot table, with a count.
class QuestRewardItem final : public QuestReward {
public:
    /// The reward group every completion gives; another index offers a choice of one.
    static constexpr int64_t kAlwaysGiven = -1;

    struct Entry_t {
        uint64_t itemId = 0;   // "ID"; 0 when the entry names a loot table
        std::string lootTable; // "LootTable"
        uint16_t count = 1;    // "Count"
    };
    uint32_t GetType() const override { return QUESTREWARD_ITEM; }

    int64_t index = kAlwaysGiven; // "Index": the reward group
    std::vector<Entry_t> entries;
};

/// The item rewards of `quest` by group index, ascending (the always-given group first), each
/// group in the definition's order.
std::map<int64_t, std::vector<const QuestRewardItem*>> GetRewardGroups(const Quest& quest);

/// The flags of a rolled reward stack: one draw of `rng` for the bonus tier (widened for a quest
/// with an encounter objective), the reward level's bits and the reward mark.
uint16_t RollQuestRewardFlags(XOrShift_RNG_64& rng, uint32_t rewardLevel, bool encounterQuest);

/// The experience and currency a completion at `rewardLevel` gives a player of `playerLevel`.
struct QuestRewardAmounts_t {
    uint32_t experience = 0;
    uint32_t currency = 0;
};
QuestRewardAmounts_t ComputeQuestRewardAmounts(uint32_t rewardLevel, uint32_t playerLevel, double experienceFactor,
                                               double currencyFactor);

/// What a completion changed in the bags, to undo or to send.
struct QuestInventoryChange_t {
    PlayerInventory_t::ChangedSlots changed;
    PlayerInventory_t::Originals originals;
};

/// Why the reward placement failed.
enum class EQuestRewardResult { Placed, MissingChoice, ChoiceOutOfRange, NoRoom };

/// Rolls every reward of `quest` that `choices` select (the always-given group whole, one
/// reward of each other group) and places the stacks into the player's bags, recording every
/// touched slot in `change` and the stacks in `granted`. Stops at the first failure, leaving the
/// bags as far as it got: the caller restores `change`. A roll that yields nothing is skipped.
/// Under the player's lock.
EQuestRewardResult PlaceQuestRewards(Player_t& player, const Quest& quest,
                                     const std::unordered_map<uint64_t, uint64_t>& choices, XOrShift_RNG_64& rng,
                                     uint32_t rewardLevel, QuestInventoryChange_t& change,
                                     std::vector<InventoryItem_t>& granted) REQUIRES(PlayerMutex(player));
