#pragma once
// What a ship ability's damage entry does between a caster ship and a target ship when its
// moment comes: at the end of a cast, on every channel tick, when a postponed hit falls due and
// when a projectile arrives. Installed as the combat events' ShipAbilityHost by InstallUniverse.
#include <cstdint>
#include <functional>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/UniversePosition.h"
#include "core/Vector.h"
#include "universe/SpaceShipCombatEvents.h"

class NetworkPacketDamageAnimation;
class SpaceObject;
class SpaceShip;

/// Where a ship is at a universe time: the key of the frame it is placed in, its position in that
/// frame, its absolute position, and its forward and up axes in the universe frame.
struct ShipPlace_t {
    SpaceLocationKey key = kFreeSpaceKey;
    UniversePositionHighPrecision_t local;
    UniversePositionHighPrecision_t absolute;
    VECTOR3<double> forward{0, 0, 1};
    VECTOR3<double> up{0, 1, 0};
};
/// The place of `ship` at universe time `t` (seconds). Under the ship's stripe lock.
ShipPlace_t ShipPlaceAt(const SpaceShip& ship, double t);

/// `v`, given in the frame of `anchor` (null: free space), in the universe frame at `t`: turned
/// by a planet's rotation.
VECTOR3<double> ShipVectorToUniverse(const SpaceObject* anchor, const VECTOR3<double>& v, double t);
/// A position given in the frame of `anchor` (null: free space), absolute at `t`.
UniversePositionHighPrecision_t ShipAbsoluteAt(const SpaceObject* anchor, const UniversePositionHighPrecision_t& local,
                                               double t);
/// A one-element damage animation (type 91) of a ship ability at `position` in the frame `key`.
SharedPointer<NetworkPacketDamageAnimation> MakeShipAnimation(uint64_t reference, uint64_t abilityId, uint16_t flags,
                                                              const UniversePositionHighPrecision_t& position,
                                                              const SpaceLocationKey& key,
                                                              const VECTOR3<float>& angles, double radius,
                                                              uint64_t projectileNumber);
/// The entry's radius after the caster's modifiers, for its animations.
double ShipEntryRadius(const AbilityDamage& entry, AbilityDamage::Context_t& context);
/// Runs and empties the deferred actions of a damage evaluation. No lock held.
void RunShipDeferredActions(std::vector<std::function<void()>>& actions);

/// The ship damage rules of the ship combat events. Safe for concurrent use: every call takes the
/// ships' stripe locks it needs, never while holding another ship's lock it did not take itself.
class SpaceShipAbilityRules final : public ShipAbilityHost {
public:
    /// Both ships alive and allowed to fight: places the effect, has the entry compute its hits
    /// (or takes the given ones), postpones the hits with a delay, launches a projectile when the
    /// entry reports a travel time, shows it to the players near the target and applies the hits.
    /// False when dropped: a bad index, a destroyed ship, a friendly target of a hostile ability.
    bool ApplyAbilityDamageEntry(const SharedPointer<SpaceShip>& target, const SharedPointer<SpaceShip>& caster,
                                 const SharedPointer<const Ability>& ability, uint16_t entryIndex, ShipHitList_t& hits,
                                 TIME due, double universeSeconds, uint64_t mountIndex) override;
    /// A projectile leg arrives: the entry computes its hits at the launch places, hits whose
    /// delay reaches beyond the time travelled are postponed, a further leg is launched or the
    /// impact shown, and the hits applied. False only for a bad index or a hostile ability
    /// meeting a friendly target.
    bool ApplyMovingDamage(TickEventMovingDamageSpaceShip& projectile, TIME due, double universeSeconds) override;
    /// Under both ships' locks: the cast ends for its player (when it is still the ship's cast),
    /// the channelled entries start as channels, and a channel bar is shown for the longest.
    void FinishCast(TickEventCastAbilitySpaceShip& cast, const std::vector<uint16_t>& channelledEntries, TIME due,
                    double universeSeconds) override;
    void ForgetCast(TickEventCastAbilitySpaceShip& cast) override;
};
