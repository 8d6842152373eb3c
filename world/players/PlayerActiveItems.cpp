#include "world/players/PlayerActiveItems.h"

#include <algorithm>

#include "items/InventoryItem.h"
#include "items/Item.h"
#include "world/players/PlayerMovement.h"

namespace PlayerActiveItems {

bool ToggleHangGlider(std::vector<ItemInUse_t>& inUse, const SharedPointer<const Item>& item,
                      const InventoryItem_t& stack, InventoryPosition_t slot) {
    const bool shown = std::any_of(inUse.begin(), inUse.end(), [&](const ItemInUse_t& used) {
        return used.item.get() == item.get() && used.data == stack.data && used.flags == stack.flags;
    });
    if (!shown) {
        inUse.push_back({item, stack.data, slot, stack.flags});
        return true;
    }
    // Any glider's second use puts all of them away: the player flies one at most.
    std::erase_if(inUse, [](const ItemInUse_t& used) { return used.item && used.item->GetType() == Item::TypeHangGlider; });
    return false;
}

} // namespace PlayerActiveItems
