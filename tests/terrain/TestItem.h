#pragma once
// Item definitions for terrain tests, apart from the flat terrain: most terrain tests never
// touch an item.
#include <cstdint>

#include "core/SharedPointer.h"
#include "items/Item.h"

// An item of a kind the chunk files refer to: a model, else a solid block.
inline SharedPointer<Item> TestItem(uint64_t id, uint32_t type) {
    Item* item = type == Item::TypeModel ? static_cast<Item*>(new ItemModel) : new ItemBlockSolid;
    item->id = id;
    return SharedPointer<Item>(item);
}
