#pragma once
// The tick events of ship combat: a ship's cast, a hit postponed by its delay and a projectile in
// flight. Each runs once on the fast scheduler and then hands its stored values to the ships'
// damage rules through ShipAbilityHost; until it runs it keeps its ships, its ability and its
// player alive, and its destruction lets them go.
#include <cstdint>
#include <set>
#include <vector>

#include "core/SharedPointer.h"
#include "core/TickEvent.h"
#include "core/Time.h"
#include "core/UniversePosition.h"
#include "core/Vector.h"
#include "damage/AbilityDamageContext.h"
#include "rules/TickEventCastAbilityBase.h"
#include "universe/ShipUses.h"

class Ability;
class Entity;
class Player_t;
class SpaceShip;
class TickEventCastAbilitySpaceShip;
class TickEventMovingDamageSpaceShip;

/// The hits of one damage entry against ships.
using ShipHitList_t = std::vector<AbilityDamage_SpaceShipDamageDesc_t>;

/// What the ship combat events need of the spaceships' damage rules, when they fall due. Called
/// on a thread of the fast scheduler with no lock held. Start-up installs the spaceships'
/// implementation (server/Wiring.cpp); tests install fakes.
class ShipAbilityHost {
public:
    virtual ~ShipAbilityHost() = default;
    /// Damage entry `entryIndex` of ship ability `ability` from `caster` at `target` (empty when
    /// a cast's target is no ship): with `hits` empty the entry computes its hits, otherwise
    /// these are applied. `due` is the due time of the calling event, `universeSeconds` the
    /// universe time the ships are placed at, `mountIndex` the caster's mount point when it aims
    /// at itself. True when the damage took place, false when it was dropped.
    virtual bool ApplyAbilityDamageEntry(const SharedPointer<SpaceShip>& target, const SharedPointer<SpaceShip>& caster,
                                         const SharedPointer<const Ability>& ability, uint16_t entryIndex,
                                         ShipHitList_t& hits, TIME due, double universeSeconds,
                                         uint64_t mountIndex) = 0;
    /// The arrival of `projectile` at universe time `universeSeconds` (that of its due time).
    /// True unless the hit was dropped.
    virtual bool ApplyMovingDamage(TickEventMovingDamageSpaceShip& projectile, TIME due, double universeSeconds) = 0;
    /// The rest of a ship's cast after its instant entries were applied: under the locks of both
    /// ships, the end of the cast shown to its player and the channels of `channelledEntries`
    /// started from `due`. Called once per cast.
    virtual void FinishCast(TickEventCastAbilitySpaceShip& cast, const std::vector<uint16_t>& channelledEntries,
                            TIME due, double universeSeconds) = 0;
    /// Under the caster's lock: clears the caster's current cast when it is still `cast`. Told
    /// once when the cast ends, run or not; `cast.casterShip` is empty when the cast was already
    /// cancelled by hand.
    virtual void ForgetCast(TickEventCastAbilitySpaceShip& cast) = 0;
};

/// A ship's cast of a ship ability: when its cast time has passed it applies the ability's instant
/// damage entries in order, then lets the damage rules finish the cast.
class TickEventCastAbilitySpaceShip final : public TickEventCastAbilityBase {
public:
    /// An instant cast (`castTimeMs` 0) runs when filed; any other after its cast time.
    TickEventCastAbilitySpaceShip(uint32_t castTimeMs, SharedPointer<const Ability> ability,
                                  SharedPointer<SpaceShip> casterShip, SharedPointer<Entity> target,
                                  SharedPointer<Player_t> player, uint64_t mountIndex);
    ~TickEventCastAbilitySpaceShip() override;

    /// Clears the caster's current cast when it is still this one, then lets the ships, the
    /// target and the player go.
    void Cancel() override;
    void DoTickAction() override;
    int32_t GetType() const override { return TICKEVENT_CAST_ABILITY_SPACESHIP; }

    uint8_t completed = 0; ///< set when FinishCast has returned
    SharedPointer<SpaceShip> casterShip;
    SharedPointer<Entity> target; ///< the target ship or space object
    SharedPointer<Player_t> player; ///< who is told about the cast; may be empty
    const uint64_t mountIndex; ///< passed on to every damage entry
    ShipUses uses; ///< the caster ship and a target ship, until the cast ends
};

/// One hit of a ship ability entry postponed by its delay: applied once when the delay has
/// passed, at the universe time of that moment.
class TickEventDelayedDamageSpaceShip final : public TickEvent {
public:
    TickEventDelayedDamageSpaceShip(uint32_t delayMs, SharedPointer<SpaceShip> target, SharedPointer<SpaceShip> caster,
                                    SharedPointer<const Ability> ability, uint16_t entryIndex, ShipHitList_t hits);
    ~TickEventDelayedDamageSpaceShip() override;

    void Cancel() override {}
    void DoTickAction() override;
    int32_t GetType() const override { return TICKEVENT_DELAYED_DAMAGE_SPACESHIP; }

    SharedPointer<SpaceShip> target;
    SharedPointer<SpaceShip> caster;
    SharedPointer<const Ability> ability;
    const uint16_t entryIndex;
    ShipHitList_t hits;
    ShipUses uses; ///< the two ships, until the hit has been applied
};

/// One leg of a ship projectile: arrives once when its flight time has passed, at the universe
/// time of its due time. The places are those at launch.
class TickEventMovingDamageSpaceShip final : public TickEvent {
public:
    /// The places and directions at launch, as the damage rules hand them over.
    struct Launch_t {
        UniversePositionHighPrecision_t casterPosition;
        UniversePositionHighPrecision_t targetPosition;
        SpaceLocationKey casterLocation = kFreeSpaceKey;
        SpaceLocationKey targetLocation = kFreeSpaceKey;
        VECTOR3<double> targetFacing;
        VECTOR3<double> mountOffset;
    };

    /// `flightMs` is this leg's flight time, `travelledMs` the time of all legs so far, this
    /// one included.
    TickEventMovingDamageSpaceShip(uint32_t flightMs, SharedPointer<SpaceShip> target, SharedPointer<SpaceShip> caster,
                                   SharedPointer<const Ability> ability, uint64_t entryIndex, uint32_t travelledMs,
                                   const Launch_t& launch, std::set<const Entity*> reportedShips,
                                   uint64_t projectileNumber);
    ~TickEventMovingDamageSpaceShip() override;

    /// Lets both ships go: a projectile that will not arrive keeps no ship alive.
    void Cancel() override;
    void DoTickAction() override;
    int32_t GetType() const override { return TICKEVENT_MOVING_DAMAGE_SPACESHIP; }

    SharedPointer<SpaceShip> target;
    SharedPointer<SpaceShip> caster;
    SharedPointer<const Ability> ability;
    const uint64_t entryIndex;
    const uint32_t travelledMs;
    const UniversePositionHighPrecision_t casterPosition;
    const UniversePositionHighPrecision_t targetPosition;
    const SpaceLocationKey casterLocation;
    const SpaceLocationKey targetLocation;
    const VECTOR3<double> targetFacing;
    const VECTOR3<double> mountOffset;
    /// The ships the entry reported at launch (compared by identity only, never reached through).
    const std::set<const Entity*> reportedShips;
    const uint64_t projectileNumber; ///< the same on every leg of one projectile
    ShipUses uses; ///< the two ships, until the projectile arrives or is cancelled
};
