/*
 * Defines construction and destruction of the two script wrappers; each constructor passes its own
 * type code to the base, by which handles are told apart.
 */
#include "game/scriptapi/ItemObjects.h"

#include "items/ItemHandle.h"
#include "world/characters/CharacterBase.h"

Lua::InventoryItemObject::InventoryItemObject(SharedPointer<const Item> i, const InventoryItem_t& s)
    : Object_t(kTypeCode), item(std::move(i)), stack(s) {}

Lua::InventoryItemObject::~InventoryItemObject() = default;

Lua::InventoryChangesObject::InventoryChangesObject(SharedPointer<CharacterBase> p)
    : Object_t(kTypeCode), player(std::move(p)) {}

Lua::InventoryChangesObject::~InventoryChangesObject() = default;
