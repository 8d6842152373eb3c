#pragma once
// The context a damage entry's formulas are evaluated against, the two damage descriptors the
// evaluation hands to the damage rules, and the state a caller keeps across the calls of one
// use of an entry. A context is a short-lived value owned by the thread that evaluates one use.
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/UniversePosition.h"
#include "core/Vector.h"
#include "rules/AbilityDamage.h"
#include "rules/ValueRequestState.h"
#include "terrain/TerrainHandle.h"

class CharacterBase;
class Entity;
class Lockable;

/// Who casts at whom, where and when, and which character is being hit right now. Spaceships
/// are entities; the ship questions go through `ShipQueryHost` (damage/DamageHosts.h).
struct AbilityDamage::Context_t {
    /// Every field as a fresh context has it: no ships, no hit target, the hit distance not
    /// known (NaN), the current position and direction the target position and facing.
    Context_t(SharedPointer<CharacterBase> caster, SharedPointer<CharacterBase> target, SharedPointer<Terrain> terrain,
              TIME time, const UniversePositionHighPrecision_t& casterPosition,
              const UniversePositionHighPrecision_t& targetPosition, const VECTOR3<double>& facingDirection);
    ~Context_t();

    SharedPointer<CharacterBase> caster;
    SharedPointer<CharacterBase> target;     // may be empty
    SharedPointer<Entity> casterShip;
    SharedPointer<Entity> targetShip;
    SharedPointer<CharacterBase> hitTarget;  // set per candidate by the evaluation
    SharedPointer<Entity> hitShip;
    SharedPointer<Terrain> terrain;          // may be empty
    TIME time;
    uint64_t shipPositionTime = 0;           // universe time at which ship positions are taken
    double hitDistance = std::numeric_limits<double>::quiet_NaN();
    UniversePositionHighPrecision_t casterPosition;
    UniversePositionHighPrecision_t targetPosition; // the centre of an area
    UniversePositionHighPrecision_t currentPosition;
    VECTOR3<double> facingDirection;
    VECTOR3<double> currentDirection;
    SpaceLocationKey locationKey = kFreeSpaceKey;
    bool buffStateRead = false;              // set by the variables that read a buff's stored amounts
    uint64_t targetsHit = 1;                 // read by "NumTargetsHit()"
};

/// One damage against one character, as the damage rules apply it.
struct AbilityDamage_DamageDesc_t {
    SharedPointer<CharacterBase> target;
    std::string damageType;
    uint64_t modifierMask = ~uint64_t(0); // which of the damage rules' modifiers apply
    double criticalHitChance = 0.0;       // the caster's, at evaluation
    bool directHit = false;               // the target is the ability's target
    bool applyToBuffOnly = false;
    double buffDamageFactor = 1.0;
    int64_t threat = 0;                   // the caster's threat toward this target
    std::vector<AbilityDamage::TerrainEffect_t> terrainEffects;
    bool taunt = false;
    bool interruptCast = false;
    double reviveShare = 0.0;
    bool doNot = false;                   // carries a do-not-attack (hostile) or do-not-heal (friendly) buff
    uint64_t triggerFlags = ~uint64_t(0);
    double amount = 0.0;
    bool delayed = false;                 // set by a caller that hands the amount to a later time
};

/// One damage against one spaceship (an entity the ship host answers for).
struct AbilityDamage_SpaceShipDamageDesc_t {
    SharedPointer<Entity> target;
    double amount = 0.0;
    std::string damageType;
    uint64_t modifierMask = ~uint64_t(0);
    double criticalHitChance = 0.0; // in percent, 0 to 100
    bool directHit = false;
    bool applyToBuffOnly = false;
    double buffDamageFactor = 1.0;
};

/// What the caller keeps across the calls of one use of an entry: it calls with start offset 0
/// and an empty hit set, then again after `repeatDelay` milliseconds with the offset raised by
/// it, until `repeatDelay` comes back 0, and runs the deferred actions at the end. The
/// evaluation only reads and updates it.
struct AbilityDamageUse_t {
    uint32_t startOffset = 0;
    uint32_t repeatDelay = 0;                     // out: 0 when the use is done
    std::set<const CharacterBase*> hitCharacters; // never hit again by this use
    std::set<const Entity*> hitShips;
    DeferredActions_t deferredActions;            // only appended to
    LockedEntities_t* lockedEntities = nullptr;   // may be null
    uint32_t beamEndDelay = 0;                    // out: written by a beam only
    /// The lock the caller holds (may be null): released around the terrain queries and taken
    /// again without a time limit.
    Lockable* lock = nullptr;
    /// Set when no lock was given, the context has a terrain and the entry collides, so that
    /// the sight and collision tests were not made.
    bool collisionSkipped = false;
};
