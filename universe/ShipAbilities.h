#pragma once
// The abilities of ships: the cooldown gate, the modules that grant an ability, the evasive turn
// from a beam, and an NPC ship's use of its modules' abilities in combat with the hits, periodic
// effects and projectiles it has under way. The state lives in one record per ship
// (`SpaceShip::abilities`), guarded by the ship's stripe lock.
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "core/Random.h"
#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/UniversePosition.h"
#include "core/Vector.h"
#include "rules/PeriodicTicks.h"
#include "universe/SpaceShipCombatEvents.h"

class Ability;
class Entity;
class Lockable;
class MULTILOCK;
class SpaceShip;
class TickEvent;

/// A hit of an NPC ship's ability that waits for its delay.
struct ShipPendingHit {
    ShipHitList_t descriptors; ///< the one hit, as the damage evaluation computed it
    uint16_t damageIndex = 0;
    SharedPointer<SpaceShip> target;
    SharedPointer<const Ability> ability;
    int32_t countdown = 0; ///< ms until it is applied
};

/// A periodic effect or a projectile leg of an NPC ship's ability, applied when its countdown has
/// run out.
struct ShipEffectRecord {
    int32_t countdown = 0;   ///< ms until the next application; due at 0 or less
    int32_t repeatsLeft = 0; ///< applications left
    int32_t interval = 0;    ///< ms added to the countdown after an application that is not the last
    SharedPointer<const Ability> ability;
    SharedPointer<SpaceShip> target;
    uint16_t damageIndex = 0;
    double movementFactor = 1.0;
    int32_t travelTime = 0; ///< 0 for a periodic effect; a projectile's time under way in total
    UniversePositionHighPrecision_t sourcePosition, targetPosition;
    VECTOR3<double> forward;
    std::set<const Entity*> hitSet;
    SpaceLocationKey sourceKey = kFreeSpaceKey, targetKey = kFreeSpaceKey;
    uint64_t projectileNumber = 0;
};

/// A ship's ability state. Guarded by the ship's stripe lock.
struct ShipAbilityState {
    /// Cooldown keys: (0, 0) the global cooldown, (1, ability id) an ability's.
    using CooldownKey_t = std::pair<int32_t, uint64_t>;
    std::map<CooldownKey_t, std::pair<TIME, TIME>> cooldowns;
    bool abilityQueued = false;
    SharedPointer<TickEvent> castEvent;           ///< the cast in progress of a player's ship
    std::vector<SharedPointer<TickEvent>> channels; ///< its running channels

    // An NPC ship's use of its modules' abilities; timers in ms.
    SharedPointer<const Ability> castAbility;
    int32_t castTimeLeft = 0;
    int32_t globalCooldown = 0;
    std::map<uint64_t, int32_t> abilityCooldowns;
    std::list<ShipPendingHit> pendingHits;
    std::vector<ShipEffectRecord> periodicEffects;
    std::vector<ShipEffectRecord> projectiles;

    // The evasive turn started by a beam from ahead.
    VECTOR3<double> evadeDirection;
    int64_t evadeTimeLeft = 0;

    ShipAbilityState();
    ~ShipAbilityState();

    /// Runs the timers down by one ship tick of `ms`: the global cooldown and the evasion time
    /// may become negative once and then 0; the ability cooldowns, countdowns and the cast time
    /// left stop at 0. Returns the evasion direction when the evasion was running, else three NaN.
    VECTOR3<double> RunDownTimers(int32_t ms);
    /// What an NPC ship forgets when its combat ends: hits, effects and projectiles under way, the
    /// ability cooldowns and the cast (its time left and the global cooldown keep running down).
    void ClearAfterCombat();
    /// The ship's tick lets a ship with an ability pending choose no other: one held to use,
    /// cast time left, or a periodic effect still running.
    bool HasPendingAbility() const;
};

/// One combat step of an NPC ship against its target, built by BeginNpcCombatStep and carried
/// to FinishNpcCombatStep; the steering reads and fills the fields between them.
struct NpcCombatStep_t {
    NpcCombatStep_t();
    ~NpcCombatStep_t();
    NpcCombatStep_t(NpcCombatStep_t&&) noexcept;

    SharedPointer<SpaceShip> ship;
    SharedPointer<SpaceShip> target;
    TIME now;
    double universeTime = 0.0;
    double distanceSquared = 0.0; ///< to the target, in the ship's frame
    SharedPointer<const Ability> candidate; ///< the ability chosen this tick; may be empty
    double engageRange = 0.0;
    /// The ships whose locks the group holds: the ship, its opponents, and the ships its hits,
    /// effects and projectiles under way aim at.
    std::vector<SharedPointer<SpaceShip>> group;
    std::unique_ptr<MULTILOCK> groupLock;
    XOrShift_RNG_64 rng;
    VECTOR3<double> desiredOrientation; ///< Euler angles; what a centred ability aims along
};

class ShipAbilities {
public:
    /// The cast slot of a ship's cast and channels in the packets to its player.
    static constexpr uint32_t kShipCastSlot = 0xFFFFFFFF;
    /// Abort reason: the cast or channel ended.
    static constexpr uint8_t kCastEnded = 0;
    /// The cooldown gate of a ship ability at `now`: when neither the global cooldown nor the
    /// ability's lies ahead, clears the queued marker, sets the entries and calls `start` with the
    /// global T1 and the ability's T2 (the caller sets the times the use blocks). When blocked
    /// but ready within 200 ms and nothing is queued yet, calls `queue` (may be empty). The
    /// caller holds the ship's stripe lock.
    static void TryStartCooldown(SpaceShip& ship, TIME now, uint64_t abilityId,
                                 const std::function<void(TIME&, TIME&)>& start, const std::function<void()>& queue);
    /// Whether a working module of the ship grants the ability of this name; a broken module
    /// (durability 0) ends the search in its container. Under the caller's stripe lock.
    static bool HasModuleAbility(SpaceShip& ship, const std::string& abilityName);
    /// A ship hit from within 75° of its nose by a beam along `hitDirection` turns away for
    /// 2 s, in six of ten cases, unless it is evading already. Takes the ship's stripe lock.
    static void StartEvasion(SpaceShip& ship, const VECTOR3<double>& hitDirection);
    /// As StartEvasion with a given draw in [0, 1) (tests).
    static void StartEvasion(SpaceShip& ship, const VECTOR3<double>& hitDirection, double draw);

    /// The attitude between two ships for their abilities: 0 friendly when either has no type,
    /// else their types' attitude (0 within one faction and between faction-less NPC ships,
    /// else the larger of the two types' attitudes). Under both ships' stripe locks.
    static int32_t GetAttitude(const SpaceShip& caster, const SpaceShip& target);
    /// Hands the hits of one damage entry of `abilityId` from `attacker` at `target` to the ship
    /// damage with `flags`, drawing from `rng` when given; `lock` holds every ship the hits may
    /// change and is released.
    static void ApplyHits(ShipHitList_t& hits, const SharedPointer<SpaceShip>& attacker,
                          const SharedPointer<SpaceShip>& target, MULTILOCK& lock, uint64_t abilityId, uint16_t flags,
                          double universeTime, uint16_t damageIndex, XOrShift_RNG_64* rng = nullptr);

    /// The range an NPC ship wants for `ability`: 2.5 without one; its range when it is not
    /// centred; for a centred one the smallest effective radius of its entries (at least 0;
    /// infinity without entries).
    static double GetAbilityRange(const Ability* ability);
    /// Whether using `ability` needs range: false without one, true when it is not centred, and
    /// for a centred one when one entry is neither Single nor Self.
    static bool RequiresRange(const Ability* ability);

    /// The start of an NPC ship's combat step (the target kept): under the two-ship lock
    /// `pairLock` (which it releases) chooses the ability and the engagement range, then takes
    /// the group lock over the ship, its opponents and the ships its effects aim at.
    static NpcCombatStep_t BeginNpcCombatStep(const SharedPointer<SpaceShip>& ship,
                                              const SharedPointer<SpaceShip>& target, Lockable& pairLock,
                                              double distanceSquared, TIME now, double universeTime);
    /// The rest of the step under the group lock, after the steering set the flags and the
    /// desired orientation: the firing rule, the break-off, the delayed hits, the periodic effects
    /// and projectiles due, then firing or casting. Releases the group lock. False when the target
    /// is destroyed or unattended now (the ship is then not moved this tick).
    static bool FinishNpcCombatStep(NpcCombatStep_t& step, bool inRange, bool aligned, bool needsRange,
                                    bool breakOff);
    /// Fires `ability` of the step's ship: its instant entries now (delayed hits and projectiles
    /// kept in the ship), its periodic entries as periodic effects. Under the group lock, which it
    /// releases around broadcasts and takes again.
    static void UseNpcAbility(NpcCombatStep_t& step, const SharedPointer<const Ability>& ability);
    /// The ms between applications of a periodic entry of `durationMs` and `ticks`; 0 when the
    /// entry starts nothing (ticks outside [1, kMaxPeriodicTicks], NaN, duration at most 1). At least 1.
    static int32_t PeriodicInterval(double durationMs, double ticks);
};
