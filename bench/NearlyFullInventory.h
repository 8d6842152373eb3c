#pragma once
// The nearly full inventory the inventory benchmarks measure on: five 32-slot bags and bag 7
// holding full stacks of different plain items, with one free slot at the end of the search order
// (bag 4, slot 31), so that placing a stack walks every general bag.
#include <cstdint>

#include "core/Mutex.h"
#include "items/Item.h"
#include "items/PlayerInventory.h"
#include "world/players/Player.h"

namespace BenchInventory {

/// A plain item definition of that id (stacks to 1024).
inline SharedPointer<const Item> Plain(uint64_t id) {
    auto* item = new ItemDefault;
    item->id = id;
    return SharedPointer<const Item>(static_cast<const Item*>(item));
}

/// Sets the player's bags up (keeping nothing stored), gives bags 0 to 4 a 32-slot bag item each
/// and fills every slot of the search order with a full stack of its own item, ids counting up from
/// `firstId`, except the last slot (bag 4, slot 31). The caller holds the player's lock.
inline void FillNearlyFull(Player_t& player, uint64_t firstId) REQUIRES(player.GetMutex()) {
    player.InitializeInventory(true);
    auto* bag = new ItemBag;
    bag->id = 2;
    bag->slotCount = 32;
    const SharedPointer<const Item> bagItem(static_cast<const Item*>(bag));
    for (uint16_t i = 0; i < 5; ++i)
        player.inventory->bags[5].slots[i] = InventoryItem_t(2, {}, 0, 1, bagItem);
    uint64_t id = firstId;
    for (uint8_t b : PlayerInventory_t::kSearchOrder)
        for (uint16_t s = 0; s < player.inventory->bags[b].slotCount; ++s, ++id)
            player.inventory->bags[b].slots[s] = InventoryItem_t(id, {1, 0, 0, 0, 0, 0, 0, 0, 9}, 0, 1024, Plain(id));
    player.inventory->bags[4].slots[31] = {};
}

} // namespace BenchInventory
