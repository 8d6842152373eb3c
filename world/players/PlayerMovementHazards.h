#pragma once
// What a movement step on a terrain does to the player's body and belongings after it was
// stored: the hang glider that shapes falls and is put away on landing, the terrain effects whose
// areas the player walks through, and the hazards of the step (deadly cells, hard landings,
// damaging liquids, air). Everything here runs on the player's job queue inside
// Player_t::SetPlayerPosition, under the player's lock unless a function says otherwise.
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "core/FunctionRef.h"
#include "core/Mutex.h"
#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/Vector.h"
#include "items/PlayerInventory.h"
#include "physics/ContactState.h"

class ItemHangGlider;
class Player_t;
class Terrain;
class TerrainEffect;
struct PlayerMovement_t;

/// Runs `keys` (one key or several) over `base` as a value the player asks of itself, with the
/// player's lock held; the buff and talent changes it collected join `actions`, to run once the
/// lock is free.
template <class Keys>
double ModifyOwnValue(const SharedPointer<Player_t>& player, const Keys& keys, double base, TIME now,
                      std::vector<std::function<void()>>& actions);

/// The hang glider the player flies: the first item in use of that type; null when none.
const ItemHangGlider* FindHangGlider(const PlayerMovement_t& movement);
/// Puts every hang glider in use away once a step ends on the ground or in a liquid.
void PutAwayHangGliders(PlayerMovement_t& movement, const Physics::State_t& after);

/// Acts on the player with the terrain effects whose areas hold it after a step that ended at
/// `position`, for one step of exposure each: nothing when another job moved the player since.
/// An effect whose type acts on contact only acts while the player's contact record with it is
/// stale, from the record's exposure time; the others at every step, from the record's exposure
/// time or 0. Afterwards every stale record's exposure advances by one step. Called with the
/// player's lock held in `lock`, which an effect may let go while it acts; held on return.
void ApplyTerrainEffectsForStep(const SharedPointer<Player_t>& player, Lockable& lock,
                                const SharedPointer<Terrain>& terrain,
                                const std::vector<SharedPointer<TerrainEffect>>& effects,
                                const VECTOR3<double>& position, TIME now);

/// Each equipped stack whose item has a durability loses `loss(full, current)` of it (full: 50
/// units per point of the item's durability; current: its durability record, or full without
/// one; never below 0). The rewritten slots go home as atomic player actions for a player stored
/// on another server, and join `changed` for the inventory update the caller sends once the
/// player's lock is free. Under the player's lock.
void WearEquipment(const SharedPointer<Player_t>& player, FunctionRef<uint64_t(uint64_t full, uint64_t current)> loss,
                   std::set<InventoryPosition_t>& changed);

/// The wear of a death: a tenth of each worn stack's full durability.
void WearEquipmentOnDeath(const SharedPointer<Player_t>& player, std::set<InventoryPosition_t>& changed);

/// What a step did that the body feels.
struct MovementHazardStep_t {
    Physics::State_t contact;  ///< after the step
    double impactSpeed = 0.0;  ///< the largest vertical speed the step lost in a contact
    bool moving = false;       ///< the report asked for movement
    uint8_t movementMode = 0;  ///< the report's movement mode (flags & 0x30)
};

/// Settles a stored step's hazards for a living player on foot: a deadly cell kills (outside
/// creative, spectator and admin mode), a landing at 12 or more hurts, damaging liquids hurt at
/// every 32nd step that touches one; then sets whether the player has no air to breathe (head in
/// a liquid, or outside breathable air on a planet whose air cannot be breathed) and whether it
/// exerts itself (sprinting). A death here wears the equipment (sent home for a player stored
/// elsewhere), sends the changed slots and re-checks the player's combat relations. Damage
/// reports go to the player, its party and the players nearby. Called with the player's lock
/// held in `lock`; returns with it released.
void SettleMovementHazards(const SharedPointer<Player_t>& player, Lockable& lock, const SharedPointer<Terrain>& terrain,
                           const MovementHazardStep_t& step, TIME now);
