/*
 * Resolves a bag and slot to a pointer into the inventory's own storage.
 */
#include "items/PlayerInventory.h"

#include <algorithm>

InventoryItem_t* PlayerInventory_t::GetSlot(uint8_t bag, uint16_t slot) {
    // The clamp keeps a slotCount above 32 inside the array.
    if (bag < kCarriedBags)
        return slot < std::min<uint16_t>(bags[bag].slotCount, kSlotsPerCarriedBag) ? &bags[bag].slots[slot] : nullptr;
    // Holds not in use resolve too; bag 203 is index 3.
    if (bag >= kFirstStoreBag && bag < kFirstStoreBag + kStoreBags && slot < kSlotsPerStoreBag)
        return &storeBags[bag - kFirstStoreBag][slot];
    return nullptr;
}
