#pragma once
// The wrappers of item stacks and inventory batches that the item and inventory script functions
// make and read. Each is made for one call's object list.
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "core/SharedPointer.h"
#include "items/InventoryItem.h"
#include "items/InventoryPosition.h"
#include "scripting/LuaContext.h"

class CharacterBase;
class Item;

namespace Lua {

/// A snapshot of one stack (kind 26): a private copy that no inventory change reaches, read
/// without locks. Storing it stores a copy; the handle itself never changes.
class InventoryItemObject final : public LuaContext::Object_t {
public:
    static constexpr int32_t kTypeCode = 26;
    InventoryItemObject(SharedPointer<const Item> item, const InventoryItem_t& stack);
    ~InventoryItemObject() override;

    const SharedPointer<const Item> item;
    const InventoryItem_t stack;
};

/// One batch of changes to a player's bags (kind 27), alive while its call and the end-of-call
/// actions that hold it run. Its fields are changed only under the player's lock.
class InventoryChangesObject final : public LuaContext::Object_t {
public:
    static constexpr int32_t kTypeCode = 27;
    explicit InventoryChangesObject(SharedPointer<CharacterBase> player);
    ~InventoryChangesObject() override;

    const SharedPointer<CharacterBase> player;
    /// Each changed slot's content before the batch first changed it; emptied by a commit.
    std::map<InventoryPosition_t, InventoryItem_t> originals;
    std::set<InventoryPosition_t> changed;
    /// Stacks to announce as received, in the order stored.
    std::vector<InventoryItem_t> received;
};

} // namespace Lua
