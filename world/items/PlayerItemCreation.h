#pragma once
// Stacks made out of nothing by players of the creative and admin game modes: a new stack placed
// in the bags, or a slot's content replaced by a new stack (the stack it held is thrown into the
// world in front of the character).
#include <cstdint>
#include <set>

#include "items/InventoryPosition.h"
#include "world/players/PlayerHandle.h"

/// Places `count` items of `itemId` with `flags` wherever the bags take them, recording the slots
/// in `changed`. Only in game mode 2 (creative) or 5 (admin); an id without an item definition or
/// a count of 0 creates nothing, and a count above the item's stack size is cut to it. False when
/// nothing was placed. Takes the player's lock; the caller holds none and sends the update.
bool CreateStack(const SharedPointer<Player_t>& player, uint64_t itemId, uint16_t flags, uint16_t count,
                 std::set<InventoryPosition_t>& changed);

/// Replaces the stack at (bag, slot) with a new stack as CreateStack makes it. The old stack must
/// allow its removal (removal state 1) and the new one must go, at least in part, into exactly
/// that slot; otherwise the inventory stays as it was and the answer is false. A replaced stack
/// is dropped at the player's feet, raised by its height and thrown forward at 5 units per second.
/// Takes the player's lock and drops without it; the caller holds none.
bool ReplaceSlot(const SharedPointer<Player_t>& player, uint8_t bag, uint16_t slot, uint64_t itemId, uint16_t flags,
                 uint16_t count, std::set<InventoryPosition_t>& changed);
