#pragma once
// What the player's value rules share with its stat recalculation: the worn pieces that count
// and the level scaling of their modifiers, and the host through which a value script answers.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Time.h"
#include "items/InstanceData.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "items/PlayerInventory.h"

class Entity;
class Talent;

class Player_t;
struct ValueRequest_t;

/// The value of `keys` modified, in the request's context (scripts, procs, draws), by the
/// modifiers of the weapon the player wields in the main hand and of its upgrades; `value`
/// unchanged without one. The damage rules apply it as a step of its own and ask the player's
/// `ModifyValue` with `ValueRequestState_t::weaponApart` set. Under the player's lock.
double ApplyWeaponModifiers(Player_t& player, const ValueRequest_t& request, const std::vector<std::string>& keys,
                            double value);
/// `Player_t::GetValue` without the main-hand weapon's modifiers, for a hit that applies them
/// through `ApplyWeaponModifiers`. Under the player's lock.
double GetValueApartFromWeapon(const Player_t& player, const std::vector<std::string>& keys, double base);

/// True when the stack has durability to lose and has lost it all: it then counts as not worn.
bool IsBrokenStack(InventoryItem_t& stack);

/// Calls `visit(stack, piece)` for every armour or weapon of the equipment bag that is not
/// broken, in slot order. The caller holds the player's lock (parsing the stacks' instance data
/// on first use writes their cache).
template <class Visit> void ForEachWornPiece(PlayerInventory_t& bags, Visit&& visit) {
    PlayerInventory_t::CarriedBag_t& equipment = bags.bags[PlayerInventory_t::kEquipmentBag];
    const uint16_t count = std::min<uint16_t>(equipment.slotCount, PlayerInventory_t::kSlotsPerCarriedBag);
    for (uint16_t slot = 0; slot < count; ++slot) {
        InventoryItem_t& stack = equipment.slots[slot];
        const Item* item = stack.item.get();
        if (!item || (item->GetType() != Item::TypeArmor && item->GetType() != Item::TypeWeapon))
            continue;
        const auto* piece = dynamic_cast<const ItemEquipment*>(item);
        if (piece && !IsBrokenStack(stack))
            visit(stack, *piece);
    }
}

/// Calls `visit(upgrade)` for the item-upgrade definition of every Upgrade record of `stack`.
template <class Visit> void ForEachUpgradeOf(InventoryItem_t& stack, Visit&& visit) {
    for (const auto& record : stack.GetData()) {
        if (record->GetType() != InventoryItemUpgrade::kType)
            continue;
        const InventoryItem_t& installed = static_cast<const InventoryItemUpgrade&>(*record).installed;
        SharedPointer<const Item> upgrade = installed.item ? installed.item : ItemManager::GetItem(installed.id);
        if (upgrade && upgrade->GetType() == Item::TypeItemUpgrade)
            if (const auto* equipable = dynamic_cast<const ItemEquipable*>(upgrade.get()))
                visit(*equipable);
    }
}

/// amount × growth^(n − 1) with n = max(1, min(level cap, level)): the power in double
/// precision, rounded to single precision before the single-precision product.
inline float LevelScaledAmount(const ItemEquipable::Modifier_t& modifier, uint8_t level) {
    const uint32_t n = std::max<uint32_t>(1, std::min<uint32_t>(modifier.maxLevel, level));
    return modifier.value * float(std::pow(double(modifier.levelScaling), double(n - 1)));
}

/// A value script's answer: a number, applied as a percentage or added.
struct ValueScriptResult_t {
    double number = 0.0;
    bool isPercent = false;
};

/// Runs the script handlers of stat entries, item modifiers and talent events; installed by the
/// composition root. Called under the locks of the value computation, on the calling thread's
/// plugins.
class PlayerValueScriptHost {
public:
    virtual ~PlayerValueScriptHost() = default;
    /// Calls `reference` ("plugin::function", or a function of plugin `defaultPluginId`) with
    /// `seed`, the entity and the other character (may be empty), the stat percentage × 100 and
    /// the base, and the item and stack for an item modifier (null otherwise); the actions the
    /// script queues go to `pending` (may be null). False when the thread has no such plugin or
    /// the call yields no answer: the script then adds nothing.
    virtual bool CallValueScript(const std::string& reference, uint64_t defaultPluginId, uint64_t seed, TIME time,
                                 const SharedPointer<Entity>& entity, const SharedPointer<Entity>& other,
                                 double percentage, double base, const Item* item, const InventoryItem_t* stack,
                                 std::vector<std::function<void()>>* pending, ValueScriptResult_t& result) = 0;
    /// Calls a talent event's handler the same way with the entity, the other character (may be
    /// empty), the talent, its rank and the value the event is raised for; its answer is not used.
    virtual void CallTalentScript(const std::string& reference, uint64_t defaultPluginId, uint64_t seed, TIME time,
                                  const SharedPointer<Entity>& entity, const SharedPointer<Entity>& other,
                                  const SharedPointer<const Talent>& talent, uint8_t rank, double value,
                                  std::vector<std::function<void()>>* pending) = 0;
};
