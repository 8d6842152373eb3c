// The fake definitions' items are built here, so that the object tests that never look at an item
// do not parse the item classes.
#include "tests/terrain/objects/ObjectLoaderSupport.h"

#include "items/Item.h"

SharedPointer<const Item> FakeObjectDefinitions::GetItem(uint64_t id) {
    if (id == 1 || id == 2) {
        auto* block = new ItemBlockSolid;
        block->blockId = 0x11;
        block->blockKind = id == 1 ? ItemBlock::kKindSolid : ItemBlock::kKindLiquid;
        return SharedPointer<const Item>(static_cast<const Item*>(block));
    }
    if (id == 3) return SharedPointer<const Item>(static_cast<const Item*>(new ItemPlant));
    if (id == 4 || id == 5) return SharedPointer<const Item>(static_cast<const Item*>(new ItemModel));
    return {};
}
