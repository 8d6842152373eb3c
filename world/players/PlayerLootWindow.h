#pragma once
// A player's loot window: what opening a loot source (a corpse and the corpses around it, a loot
// model) moves into the player's bags, the lines of what remains, and the window's packets. The
// sources keep their stacks; a line reaches its stack again through the take action its source
// made for it. The window of each player is kept here until the next one replaces it.
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include "core/FunctionRef.h"
#include "core/SharedPointer.h"
#include "items/InventoryItem.h"
#include "items/PlayerInventory.h"
#include "terrain/ModelLootHost.h"

class Player_t;

/// One line of a player's loot window: the way back to the source's stack, a copy of the stack
/// as shown, and the kind the client shows (PlayerLoot::k* below).
struct LootWindowEntry_t {
    LootTakeAction_t TakeCallback;
    InventoryItem_t Item;
    uint8_t Kind = 0;
};

namespace PlayerLoot {

inline constexpr uint8_t kOwn = 101;             // the looter's own stack
inline constexpr uint8_t kGroupOpen = 103;       // a group stack nobody was given yet
inline constexpr uint8_t kGroupDesignated = 104; // the same, seen by the group's distributor
inline constexpr uint8_t kReceived = 105;        // what the opening moved into the bags

/// What one opening of a loot source gathers. Used under the player's lock.
struct LootRun_t {
    Player_t& player;
    bool take = false; // move what fits into the bags before listing the rest
    std::set<InventoryPosition_t> changed;
    std::vector<InventoryItem_t> received;
    std::vector<LootWindowEntry_t> window;
};

/// Whether a source's list held stacks for the player, and whether any of them is still listed.
struct LootFound_t {
    bool had = false;
    bool remains = false;
};

/// How a loot group shares its stacks with one looter.
struct LootGroupRule_t {
    bool allOwn = false;     // a group of one: every stack is the looter's
    bool shared = false;     // otherwise: offer its own and the unassigned stacks
    bool designated = false; // the looter distributes the group's unassigned stacks
};

/// A stack of a group list and the character it was given to (UINT64_MAX: nobody).
struct GroupStack_t {
    InventoryItem_t* stack = nullptr;
    uint64_t owner = UINT64_MAX;
};

/// Gives the player as much of `stack` as it may keep and has room for; `stack` keeps what
/// stays in the source, less what lies above a quest's or carry limit (dropped). What went into
/// the bags joins `run.received`. Under the player's lock.
void TakeLootItem(LootRun_t& run, InventoryItem_t& stack);

/// The player's personal stacks of a source: taken when the run takes, each stack left with a
/// count listed as the player's own with `factory(index)`; a list left without any is cleared.
LootFound_t AddPersonalLootItems(LootRun_t& run, std::vector<InventoryItem_t>& stacks,
                                 FunctionRef<LootTakeAction_t(size_t)> factory);

/// The stacks of the player's loot group by `rule`: a group of one as the player's own; a
/// shared group's stacks given to the player (taken when the run takes) and the unassigned ones.
/// Answers whether every stack of the list is empty, for the caller to clear it.
LootFound_t OfferGroupStacks(LootRun_t& run, std::span<const GroupStack_t> stacks, const LootGroupRule_t& rule,
                             FunctionRef<LootTakeAction_t(size_t)> factory, bool& allEmpty);

/// OfferGroupStacks over a source's own group list, read through `stackOf` and `ownerOf`; a
/// list left with nothing in it is cleared.
template <class Entry, class StackOf, class OwnerOf>
LootFound_t AddLootTableItems(LootRun_t& run, std::vector<Entry>& entries, const LootGroupRule_t& rule,
                              StackOf stackOf, OwnerOf ownerOf, FunctionRef<LootTakeAction_t(size_t)> factory) {
    std::vector<GroupStack_t> stacks;
    stacks.reserve(entries.size());
    for (Entry& entry : entries)
        stacks.push_back({&stackOf(entry), ownerOf(entry)});
    bool allEmpty = false;
    const LootFound_t found = OfferGroupStacks(run, stacks, rule, factory, allEmpty);
    if (allEmpty)
        entries.clear();
    return found;
}

/// Replaces the player's loot window with the run's lines and sends them (the first 256) with
/// `requestId` on send queue 2; then, when `sendEnd` and lines remain, error 1100; then the
/// received stacks (bag 105). Under the player's lock.
void SetLootWindow(const SharedPointer<Player_t>& player, bool sendEnd, LootRun_t& run, uint32_t requestId);

/// The player's current loot window (a copy), empty when it has none.
std::vector<LootWindowEntry_t> GetLootWindow(const Player_t& player);
/// Drops the player's loot window.
void ForgetLootWindow(const Player_t& player);

} // namespace PlayerLoot

/// The loot helpers for loot models (terrain/ModelLootHost.h), on the live player.
class PlayerModelLoot final : public ModelLootHost {
public:
    void ShowModelLoot(const SharedPointer<Player_t>& player, AdditionalModelDataLoot_t& loot,
                       std::set<InventoryPosition_t>& changedSlots, FunctionRef<LootTakeAction_t(size_t)> personal,
                       FunctionRef<LootTakeAction_t(uint64_t, size_t)> group, uint32_t windowId) override;
};
