#pragma once
// The items a player shows in use to the others (the hang gliders it flies), switched by using
// them. They live in the movement record (ItemInUse_t, world/players/PlayerMovement.h), whose
// falls a hang glider shapes.
#include <vector>

#include "core/SharedPointer.h"
#include "items/InventoryPosition.h"

class Item;
struct InventoryItem_t;
struct ItemInUse_t;

namespace PlayerActiveItems {

/// Using a hang glider: a stack equal to one in use (same definition, instance data and flags)
/// puts every hang glider away and returns false; any other is added, from `slot`, and returns
/// true. The caller holds the player's lock.
bool ToggleHangGlider(std::vector<ItemInUse_t>& inUse, const SharedPointer<const Item>& item,
                      const InventoryItem_t& stack, InventoryPosition_t slot);

} // namespace PlayerActiveItems
