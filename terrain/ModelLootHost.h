#pragma once
// The players' loot windows as loot models reach them: opening a loot model hands the player
// what it may take, through the loot helpers of the player layer, which sits above the terrain.
// Start-up installs the player layer's implementation (server/Wiring.cpp); tests install fakes
// with ScopedHost.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>

#include "core/FunctionRef.h"
#include "core/SharedPointer.h"
#include "items/InventoryItem.h"
#include "items/PlayerInventory.h"

class AdditionalModelDataLoot_t;
class Player_t;

/// What a loot window does with one of its stacks when the player takes it: given the source's
/// own stack (the caller holds whatever guards it), it moves what fits into the player's bags.
using LootItemAction_t = std::function<void(InventoryItem_t&)>;
/// A loot window line's way back to its source: finds the source's stack again and, while it is
/// still the stack the line showed, runs the item action on it. Takes the locks it needs.
using LootTakeAction_t = std::function<void(const Player_t&, const LootItemAction_t&)>;

/// The loot helpers of the players, for loot models. Safe for concurrent calls.
class ModelLootHost {
public:
    virtual ~ModelLootHost() = default;
    /// Unless the player is dead: moves into its bags what fits of its personal stacks in `loot`
    /// and of its loot group's stacks it may take (changed slots into `changedSlots`), lists
    /// what remains as the player's new loot window (each line with the action `personal(index)`
    /// or `group(key, index)` makes), sends the window with `windowId` and, after lines that
    /// remain, error 1100. Lists in which every stack is empty are cleared. Takes the player's
    /// lock; the caller holds the model record.
    virtual void ShowModelLoot(const SharedPointer<Player_t>& player, AdditionalModelDataLoot_t& loot,
                               std::set<InventoryPosition_t>& changedSlots,
                               FunctionRef<LootTakeAction_t(size_t)> personal,
                               FunctionRef<LootTakeAction_t(uint64_t, size_t)> group, uint32_t windowId) = 0;
};
