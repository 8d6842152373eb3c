/*
 * Builds and runs the three ship combat events: each constructor moves its arguments into the
 * event and hands the ships to `uses`, and DoTickAction later passes the stored values to
 * ShipAbilityHost. A cast walks its ability's entries, applying the instant ones and collecting
 * the channelled ones for FinishCast. A delayed hit goes through the same ApplyAbilityDamageEntry
 * as an instant entry, but brings its hits along. Casts and delayed hits report the universe time
 * at which they run, a projectile that of its due time.
 */
#include "universe/SpaceShipCombatEvents.h"

#include <algorithm>

#include "core/Host.h"
#include "rules/Ability.h"
#include "universe/SpaceShip.h"
#include "universe/Universe.h"
#include "world/players/PlayerHandle.h"

namespace {
// The one-run combat events file a flight time or delay beyond the interval's range as the
// longest interval instead of a negative one.
int32_t CombatEventInterval(uint32_t ms) { return int32_t(std::min<uint32_t>(ms, INT32_MAX)); }
} // namespace

TickEventCastAbilitySpaceShip::TickEventCastAbilitySpaceShip(uint32_t castTimeMs, SharedPointer<const Ability> ability,
                                                             SharedPointer<SpaceShip> casterShip,
                                                             SharedPointer<Entity> target,
                                                             SharedPointer<Player_t> player, uint64_t mountIndex)
    : TickEventCastAbilityBase(castTimeMs, std::move(ability)), casterShip(std::move(casterShip)),
      target(std::move(target)), player(std::move(player)), mountIndex(mountIndex) {
    // `this->` is needed: the parameters of the same names have been moved from by now and would
    // hand over emptied pointers.
    uses.Take({this->casterShip, SharedPointer<SpaceShip>(this->target)});
}

TickEventCastAbilitySpaceShip::~TickEventCastAbilitySpaceShip() = default;

// ForgetCast has to come first, as it finds the ship to lock through `casterShip`; after the
// releases it would see an empty pointer and could not clear the ship's current cast.
void TickEventCastAbilitySpaceShip::Cancel() {
    Host<ShipAbilityHost>::Get().ForgetCast(*this);
    target.Release();
    casterShip.Release();
    player.Release();
    uses.Drop();
}

void TickEventCastAbilitySpaceShip::DoTickAction() {
    ShipAbilityHost& rules = Host<ShipAbilityHost>::Get();
    const double now = Universe::GetUniverseTime();
    // The instant entries take effect before any ship is locked; the channelled ones start under
    // the ships' locks with the end of the cast.
    const SharedPointer<SpaceShip> targetShip(target);
    std::vector<uint16_t> channelled;
    // Entry indices travel as uint16_t, so at most 65536 entries are visited and the last index is
    // 65535; a further one would wrap round to 0. A cast without an ability visits none but still
    // reaches FinishCast.
    const size_t entries = ability ? std::min<size_t>(ability->damage.size(), UINT16_MAX + size_t(1)) : 0;
    for (size_t i = 0; i < entries; ++i) {
        const AbilityDamage* entry = ability->damage[i].get();
        // A null entry is skipped without renumbering the others: with instant, null, channelled,
        // entry 0 is applied and `channelled` becomes {2}.
        if (entry == nullptr)
            continue;
        if (entry->time == AbilityDamage::ETime::Instant) {
            // A fresh list for each entry: the host takes it by mutable reference and reads an
            // empty one as a request to compute the hits, so hits left over from one entry would
            // be applied again by the next.
            ShipHitList_t none;
            rules.ApplyAbilityDamageEntry(targetShip, casterShip, ability, uint16_t(i), none, due, now, mountIndex);
        } else if (entry->time == AbilityDamage::ETime::Channeled) {
            channelled.push_back(uint16_t(i));
        }
    }
    rules.FinishCast(*this, channelled, due, now);
    completed = 1;
}

TickEventDelayedDamageSpaceShip::TickEventDelayedDamageSpaceShip(uint32_t delayMs, SharedPointer<SpaceShip> target,
                                                                 SharedPointer<SpaceShip> caster,
                                                                 SharedPointer<const Ability> ability,
                                                                 uint16_t entryIndex, ShipHitList_t hits)
    : TickEvent(1, EFirstRun::AfterInterval, CombatEventInterval(delayMs)), target(std::move(target)),
      caster(std::move(caster)), ability(std::move(ability)), entryIndex(entryIndex), hits(std::move(hits)) {
    uses.Take({this->target, this->caster});
}

TickEventDelayedDamageSpaceShip::~TickEventDelayedDamageSpaceShip() = default;

// `hits` must hold at least one hit, because the host would take an empty list as an entry still
// to be computed.
void TickEventDelayedDamageSpaceShip::DoTickAction() {
    // A postponed hit is applied as it was computed; mount points only matter to a fresh one.
    Host<ShipAbilityHost>::Get().ApplyAbilityDamageEntry(target, caster, ability, entryIndex, hits, due,
                                                         Universe::GetUniverseTime(), 0);
}

// The launch values are copied out of `launch`, so the caller's structure need not outlive the
// call.
TickEventMovingDamageSpaceShip::TickEventMovingDamageSpaceShip(uint32_t flightMs, SharedPointer<SpaceShip> target,
                                                               SharedPointer<SpaceShip> caster,
                                                               SharedPointer<const Ability> ability,
                                                               uint64_t entryIndex, uint32_t travelledMs,
                                                               const Launch_t& launch,
                                                               std::set<const Entity*> reportedShips,
                                                               uint64_t projectileNumber)
    : TickEvent(1, EFirstRun::AfterInterval, CombatEventInterval(flightMs)), target(std::move(target)),
      caster(std::move(caster)), ability(std::move(ability)), entryIndex(entryIndex), travelledMs(travelledMs),
      casterPosition(launch.casterPosition), targetPosition(launch.targetPosition),
      casterLocation(launch.casterLocation), targetLocation(launch.targetLocation),
      targetFacing(launch.targetFacing), mountOffset(launch.mountOffset), reportedShips(std::move(reportedShips)),
      projectileNumber(projectileNumber) {
    uses.Take({this->target, this->caster});
}

TickEventMovingDamageSpaceShip::~TickEventMovingDamageSpaceShip() = default;

// Only the ships are let go; the addresses in `reportedShips` stay, which is harmless as they own
// nothing.
void TickEventMovingDamageSpaceShip::Cancel() {
    target.Release();
    caster.Release();
    uses.Drop();
}

void TickEventMovingDamageSpaceShip::DoTickAction() {
    // The ships are placed where they were when the projectile was due, however late it runs.
    Host<ShipAbilityHost>::Get().ApplyMovingDamage(*this, due, Universe::GetUniverseTimeAt(due));
}
