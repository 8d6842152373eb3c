// A player's loot window: the take-what-fits rule, the lines of personal and group loot, the
// window's packets and the store of each player's current window.
#include "world/players/PlayerLootWindow.h"

#include <algorithm>
#include <map>

#include "core/Mutex.h"
#include "items/Item.h"
#include "net/NetworkPacket.h"
#include "net/packets/ItemPackets.h"
#include "net/packets/PacketFactory.h"
#include "terrain/TerrainModel.h"
#include "world/players/Player.h"
#include "world/players/PlayerPackets.h"

namespace {

constexpr int kLootWindowQueue = 2;
constexpr uint32_t kErrorLootLeft = 1100;
// Only the packets are capped: a longer window is still stored whole, and the cap keeps each index
// well inside the uint16_t slot it is sent as.
constexpr size_t kLootWindowAnnounced = 256;

// The loot windows of the players, by player object; a window whose player is gone goes with the
// next window stored.
struct PlayerLootWindows_t {
    // SetLootWindow takes this lock while the player's lock is held, so code holding this one must
    // not go on to lock a player.
    MUTEX lock;
    // The key is a bare address, which a later player object may reuse; the weak pointer beside it
    // tells whether the entry still belongs to a living player.
    std::map<const Player_t*, std::pair<WeakPointer<Player_t>, std::vector<LootWindowEntry_t>>> windows;
};

PlayerLootWindows_t& PlayerLootWindows() {
    static PlayerLootWindows_t windows;
    return windows;
}

bool IsListableLoot(const InventoryItem_t& stack) { return !stack.IsEmpty() && stack.count != 0; }

} // namespace

namespace PlayerLoot {

// Splits off what the player may not keep, places the rest in the bags and measures the result by
// how far the count fell. With 10 items, 6 allowed and room for 4, 4 are placed and 2 stay; the 4
// split off rejoin them, leaving 6 in the source, or are discarded when `limited` is set, leaving
// 2.
void TakeLootItem(LootRun_t& run, InventoryItem_t& stack) {
    if (!IsListableLoot(stack))
        return;
    run.player.GetMutex().AssertHeld();
    const SharedPointer<const Item> definition = stack.item;
    const uint16_t maxStack = definition ? definition->GetMaxStackSize() : 0xFFFF;
    const auto [allowed, limited] = run.player.GetNumItemsToBeStored(stack);
    InventoryItem_t aside;
    if (stack.count > allowed) {
        InventoryItem_t above = stack.Split(uint16_t(stack.count - allowed));
        if (!limited)
            aside = std::move(above);
    }
    // Copied before placing, because a stack that goes into the bags whole is empty afterwards and
    // could no longer describe what was received.
    const uint64_t id = stack.id;
    const std::vector<uint8_t> data = stack.data;
    const uint16_t flags = stack.flags;
    const uint16_t before = stack.IsEmpty() ? 0 : stack.count;
    if (before != 0)
        run.player.PlaceItemInInventory(stack, run.changed, nullptr);
    const uint16_t placed = uint16_t(before - (stack.IsEmpty() ? 0 : stack.count));
    if (placed != 0 && definition) {
        InventoryItem_t got(id, data, flags, placed, definition);
        // Tops up stacks already received before adding another, so several small stacks of one
        // item are reported together; whatever does not fit under the stack size becomes a new
        // entry.
        for (InventoryItem_t& earlier : run.received) {
            if (got.IsEmpty())
                break;
            if (earlier.IsEmpty() || earlier.CanMergeWith(got))
                earlier.Merge(got, definition->GetMaxStackSize());
        }
        if (!got.IsEmpty())
            run.received.push_back(std::move(got));
    }
    // Done last, so that the part above the allowance is never offered to the bags.
    if (!aside.IsEmpty())
        stack.Merge(aside, maxStack);
}

// The factory receives the index in `stacks`, so emptied stacks keep their place while others
// remain; erasing them singly would make earlier take actions point at the wrong stack.
LootFound_t AddPersonalLootItems(LootRun_t& run, std::vector<InventoryItem_t>& stacks,
                                 FunctionRef<LootTakeAction_t(size_t)> factory) {
    LootFound_t found{!stacks.empty(), false};
    for (size_t i = 0; i < stacks.size(); ++i) {
        if (run.take)
            TakeLootItem(run, stacks[i]);
        if (IsListableLoot(stacks[i])) {
            run.window.push_back({factory(i), stacks[i], kOwn});
            found.remains = true;
        }
    }
    if (!found.remains)
        stacks.clear();
    return found;
}

LootFound_t OfferGroupStacks(LootRun_t& run, std::span<const GroupStack_t> stacks, const LootGroupRule_t& rule,
                             FunctionRef<LootTakeAction_t(size_t)> factory, bool& allEmpty) {
    // Stays false on the early return below, so a group list that is not offered to this looter is
    // not cleared either.
    allEmpty = false;
    if (!rule.allOwn && !rule.shared)
        return {};
    LootFound_t found{!stacks.empty(), false};
    const uint64_t looter = run.player.characterId;
    bool anyLeft = false;
    for (size_t i = 0; i < stacks.size(); ++i) {
        InventoryItem_t& stack = *stacks[i].stack;
        const uint64_t owner = stacks[i].owner;
        // Unassigned stacks of a shared group are only listed, never moved into the bags here.
        if (run.take && (rule.allOwn || owner == looter))
            TakeLootItem(run, stack);
        if (!IsListableLoot(stack))
            continue;
        // Set before the owner is checked: a stack given to another member is not shown to this
        // looter but must still keep the list from being cleared.
        anyLeft = true;
        uint8_t kind;
        if (rule.allOwn || owner == looter)
            kind = kOwn;
        else if (owner == GroupStack_t{}.owner)
            kind = rule.designated ? kGroupDesignated : kGroupOpen;
        else
            continue;
        run.window.push_back({factory(i), stack, kind});
        found.remains = true;
    }
    allEmpty = !anyLeft;
    return found;
}

void SetLootWindow(const SharedPointer<Player_t>& player, bool sendEnd, LootRun_t& run, uint32_t requestId) {
    const SharedPointer<NetworkPeer> peer(player);
    auto sendItem = [&](const InventoryItem_t& stack, uint16_t slot, uint8_t kind) {
        NetworkPacket::Send(SharedPointer<NetworkPacket>(new NetworkPacketItem(
                                GetPlayerAddressedIds(player.get()), peer, stack.id, stack.data, stack.flags,
                                stack.count, slot, kind, int32_t(requestId))),
                            peer, kLootWindowQueue);
    };
    // The lines leave the run here, are sent from the local copy and only then move into the
    // store, so the packets' slot numbers match the stored indexes.
    std::vector<LootWindowEntry_t> window = std::move(run.window);
    run.window.clear();
    for (size_t i = 0; i < window.size() && i < kLootWindowAnnounced; ++i)
        sendItem(window[i].Item, uint16_t(i), window[i].Kind);
    if (sendEnd && !window.empty())
        SendErrorCode(peer, kErrorLootLeft, kLootWindowQueue);
    for (const InventoryItem_t& stack : run.received)
        sendItem(stack, 0, kReceived);

    PlayerLootWindows_t& store = PlayerLootWindows();
    LOCK guard(store.lock);
    std::erase_if(store.windows, [](const auto& entry) { return !entry.second.first.Lock(); });
    // An empty window is stored too, which replaces the lines of the source opened before.
    store.windows[player.get()] = {WeakPointer<Player_t>(player), std::move(window)};
}

// Returning a copy lets the caller run a take action without holding the store's lock.
std::vector<LootWindowEntry_t> GetLootWindow(const Player_t& player) {
    PlayerLootWindows_t& store = PlayerLootWindows();
    LOCK guard(store.lock);
    auto found = store.windows.find(&player);
    // Rejects an entry left by an earlier player object at the same address.
    if (found == store.windows.end() || found->second.first.Lock().get() != &player)
        return {};
    return found->second.second;
}

void ForgetLootWindow(const Player_t& player) {
    PlayerLootWindows_t& store = PlayerLootWindows();
    LOCK guard(store.lock);
    store.windows.erase(&player);
}

} // namespace PlayerLoot

void PlayerModelLoot::ShowModelLoot(const SharedPointer<Player_t>& player, AdditionalModelDataLoot_t& loot,
                                    std::set<InventoryPosition_t>& changedSlots,
                                    FunctionRef<LootTakeAction_t(size_t)> personal,
                                    FunctionRef<LootTakeAction_t(uint64_t, size_t)> group, uint32_t windowId) {
    LOCK guard(player->GetMutex());
    // A dead player keeps the window it had, and the source is left untouched.
    if (player->IsDead())
        return;
    PlayerLoot::LootRun_t run{*player, true, {}, {}, {}};
    const uint64_t looter = player->characterId;
    // Personal stacks go first, so they take bag space ahead of the group's and hold the lowest
    // window slots.
    if (auto own = loot.personalLoot.find(looter); own != loot.personalLoot.end())
        PlayerLoot::AddPersonalLootItems(run, own->second, personal);
    auto groupKey = loot.looterGroups.find(looter);
    if (groupKey != loot.looterGroups.end() && groupKey->second != AdditionalModelDataLoot_t::kAnyLooter) {
        const uint64_t key = groupKey->second;
        auto settings = loot.groupSettings.find(key);
        auto stacks = loot.groupLoot.find(key);
        if (settings != loot.groupSettings.end() && stacks != loot.groupLoot.end()) {
            const AdditionalModelDataLoot_t::GroupSettings_t& s = settings->second;
            // A lone looter owns everything whatever the mode; a larger group with a mode other
            // than 0 is offered nothing here. The distributor counts as designated only while it
            // is also among the looters.
            const PlayerLoot::LootGroupRule_t rule{
                .allOwn = s.looters.size() == 1,
                .shared = s.mode == 0,
                .designated = s.distributor == looter && s.looters.count(s.distributor) != 0};
            PlayerLoot::AddLootTableItems(
                run, stacks->second, rule,
                [](AdditionalModelDataLoot_t::GroupEntry_t& e) -> InventoryItem_t& { return e.stack; },
                [](const AdditionalModelDataLoot_t::GroupEntry_t& e) { return e.owner; },
                [&](size_t index) { return group(key, index); });
        }
    }
    // Added to what the caller already gathered, not put in its place.
    changedSlots.insert(run.changed.begin(), run.changed.end());
    PlayerLoot::SetLootWindow(player, true, run, windowId);
}
