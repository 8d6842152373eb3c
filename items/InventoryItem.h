#pragma once
// One inventory stack, apart from the item definitions: records that hold stacks (the quest
// information of terrain models, for one) need only this. Destroying a stack drops its
// definition's handle, which needs the full `Item` (items/Item.h) in that translation unit.
#include <cstdint>
#include <vector>

#include "core/SharedPointer.h"

class Item;

/// One inventory stack: the item id, its typed instance data bytes, flags, count and definition.
/// Stand-in (subsystem 20): until inventory stacks are built: the fields only.
struct InventoryItem_t {
    uint64_t id = 0;
    std::vector<uint8_t> data;
    uint16_t flags = 0;
    uint16_t count = 0;
    SharedPointer<const Item> item;
};
