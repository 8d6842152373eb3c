#pragma once
// Repairing worn stacks: with repair materials from the player's bags, or for the default
// currency at the vendor the player deals with. Durability itself is lost elsewhere (falls,
// world/players/PlayerMovementHazards.h); this only reads and restores it.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/SharedPointer.h"
#include "items/InventoryPosition.h"

class Player_t;
struct InventoryItem_t;

namespace PlayerRepair {

/// Error code of a repair that found nothing to repair with.
constexpr uint32_t kNothingToRepairWith = 1001;

/// The maximum durability of a stack (50 × the definition's, by its flags); 0 without a
/// definition or durability.
uint64_t MaxDurability(const InventoryItem_t& stack);
/// The current durability: the last durability record, else the maximum.
uint64_t CurrentDurability(const InventoryItem_t& stack);
/// Rewrites the stack's instance data with one durability record of `value` after the others.
void WriteDurability(InventoryItem_t& stack, uint64_t value);

/// Repairs `stack` (at `position`, never used as material) with repair materials: first from
/// `further` (each one used reported through `used` with its index), then from bags 7, 0 to 4
/// below their slot counts, skipping offered stacks and the one under use; each bag position used
/// goes into `changed`. Error 1001 when the stack is worn and nothing repaired it. True when the
/// durability rose. Under the player's lock.
bool RepairWithMaterials(const SharedPointer<Player_t>& player, std::set<InventoryPosition_t>& changed,
                         InventoryItem_t& stack, InventoryPosition_t position,
                         std::vector<InventoryItem_t>* further = nullptr,
                         const std::function<void(size_t)>& used = {});
/// The item-position request of type 92: repairs the stack at (bag, slot) of bags 0 to 7 or an
/// open cargo hold with materials, then sends the inventory update. Nothing for a player not in
/// the world or another position. Takes the player's lock; the caller holds none.
void RepairItem(const SharedPointer<Player_t>& player, uint8_t bag, uint16_t slot);
/// Repairs the worn equipment one material item at a time, the most worn piece first; error
/// 1001 when something is worn and nothing changed. Takes the player's lock.
void RepairEquipmentWithMaterials(const SharedPointer<Player_t>& player);
/// The price of repairing `stack` at a vendor whose repair types are `vendorTypes`: the missing
/// fraction of the item's value, times 3 when the vendor handles one of its repair types, else 5.
uint64_t VendorRepairPrice(const InventoryItem_t& stack, const std::set<std::string>& vendorTypes);
/// The item-position request of type 93: repairs the stack at (bag, slot) of bags 0 to 7 at the
/// vendor the player deals with, when the default currency pays it. Takes the player's lock, then
/// the player's and the NPC's together; the caller holds none.
void RepairItemAtVendor(const SharedPointer<Player_t>& player, uint8_t bag, uint16_t slot);
/// Repairs every worn stack of bags 0 to 7 at the vendor (with `vendorTypesOnly`, only those
/// whose repair types the vendor handles) when the default currency pays the total. Locks as
/// RepairItemAtVendor.
void RepairAllAtVendor(const SharedPointer<Player_t>& player, bool vendorTypesOnly);

} // namespace PlayerRepair
