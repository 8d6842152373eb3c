#pragma once
// What the player's value rules share with its stat recalculation: the worn pieces that count
// and the level scaling of their modifiers, and the host through which a value script answers.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/FunctionRef.h"
#include "core/SharedPointer.h"
#include "core/Time.h"
#include "items/InstanceData.h"
#include "items/ItemDefinitions.h"
#include "items/PlayerInventory.h"

class Entity;
class Item;
class ItemEquipable;
class ItemEquipment;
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
void ForEachWornPiece(PlayerInventory_t& bags, FunctionRef<void(InventoryItem_t&, const ItemEquipment&)> visit);

/// Calls `visit(upgrade)` for the item-upgrade definition of every Upgrade record of `stack`.
void ForEachUpgradeOf(InventoryItem_t& stack, FunctionRef<void(const ItemEquipable&)> visit);

/// amount × growth^(n − 1) with n = max(1, min(level cap, level)): the power in double
/// precision, rounded to single precision before the single-precision product.
/// (An item modifier's `value`, `levelScaling` and `maxLevel`.)
float LevelScaledAmount(float value, float levelScaling, uint32_t maxLevel, uint8_t level);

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
