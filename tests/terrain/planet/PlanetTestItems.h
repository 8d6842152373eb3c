#pragma once
// The item look-up the biome and planet-type tests load against: block 1 is solid, every other id
// is unknown (so an ore or a block the file names otherwise serves as no ground).
#include <cstdint>

#include "items/Item.h"
#include "items/ItemDefinitions.h"

inline SharedPointer<const Item> LookUpSolidBlockOne(uint64_t id) {
    static const SharedPointer<const Item> solid = [] {
        auto* item = new ItemBlockSolid;
        item->blockKind = ItemBlock::kKindSolid;
        item->blockId = 1;
        return SharedPointer<const Item>(static_cast<const Item*>(item));
    }();
    return id == 1 ? solid : SharedPointer<const Item>();
}
