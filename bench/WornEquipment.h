#pragma once
// Eleven worn pieces for the benchmarks of a player's stats and values: a weapon of a "Blade"
// type in the main hand and plate armour in the other slots.
#include <cstdint>

#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "world/players/Player.h"

namespace bench {

/// A weapon type "Blade" on the main stat "Strength", held as `hand` says.
inline ItemWeapon::WeaponType_t BladeType(uint32_t hand) {
    ItemWeapon::WeaponType_t type;
    type.name = "Blade";
    type.mainStat = "Strength";
    type.hand = hand;
    return type;
}

/// Fills equipment slots 0 to 10 of `player` (its inventory initialised, its lock held): a weapon
/// of `blade` (which must outlive the player's items) in the main hand, plate armour in the
/// others, item ids 500 + slot. `dress(piece, slot)` gives each piece its stat factors and
/// modifiers before it is worn.
template <class Dress> void WearElevenPieces(Player_t& player, const ItemWeapon::WeaponType_t& blade, Dress&& dress) {
    static const ItemArmor::ArmorType_t plate{"Plate", "Strength", 1.0, {}, true, true};
    for (uint16_t slot = 0; slot <= 10; ++slot) {
        ItemEquipment* piece = nullptr;
        if (slot == PlayerInventory_t::kMainHandSlot) {
            auto* weapon = new ItemWeapon;
            weapon->weaponType = &blade;
            piece = weapon;
        } else {
            auto* armour = new ItemArmor;
            armour->armorType = &plate;
            piece = armour;
        }
        piece->id = 500 + slot;
        dress(*piece, slot);
        player.inventory->bags[PlayerInventory_t::kEquipmentBag].slots[slot] =
            InventoryItem_t(piece->id, {}, 0x0123, 1, SharedPointer<const Item>(static_cast<const Item*>(piece)));
    }
}

} // namespace bench
