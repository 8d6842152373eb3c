/*
 * Works out what a ship ability's damage entry does to ships and shows it to players nearby.
 * FinishCast ends a cast and files its channels; ApplyAbilityDamageEntry evaluates an entry, files
 * delayed hits and projectiles as tick events and applies the rest; ApplyMovingDamage takes over
 * when a projectile leg arrives and may file the next one. Positions exist twice, local to a
 * sector object and absolute, and the first helpers convert between them for a given universe
 * time. Evaluation runs under the mutexes of both ships and those near the place; that group is
 * let go for deferred actions and animations, then taken again before hits are applied.
 */
#include "universe/ShipAbilityEffects.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <unordered_map>

#include "core/Matrix.h"
#include "core/Mutex.h"
#include "core/TickEvent.h"
#include "damage/AbilityDamageContext.h"
#include "damage/AbilityDamageEvaluation.h"
#include "net/NetworkPacket.h"
#include "net/packets/CombatPackets.h"
#include "rules/Ability.h"
#include "universe/Sector.h"
#include "universe/ShipAbilities.h"
#include "universe/ShipChannelEvents.h"
#include "universe/SpaceLookups.h"
#include "universe/SpaceObject.h"
#include "universe/SpaceShip.h"
#include "universe/SpaceShipType.h"
#include "universe/Universe.h"
#include "world/characters/CharacterBase.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerPackets.h"

namespace {

constexpr int kShipAnimationQueue = 0;
constexpr int kShipCastEndQueue = 0;
constexpr int kShipNearbyCells = 0; // the observers of the place's fine cell
constexpr uint8_t kShipChannelBarKind = 244;
constexpr uint16_t kShipHitFlags = 4;
constexpr uint16_t kShipShowMissOnTarget = 0x200;
constexpr uint16_t kShipLaunchKind = 0x34;
constexpr uint16_t kShipImpactKind = 0x44;
// All five mount bits set, which is the largest value the launch code's mount field can hold.
constexpr uint64_t kShipNoMount = 31;

} // namespace

// Only a planet turns its frame; for any other anchor the axes already match the universe frame
// and the vector comes back as it is. This suits directions and offsets, since no position is
// added.
VECTOR3<double> ShipVectorToUniverse(const SpaceObject* anchor, const VECTOR3<double>& v, double t) {
    const Planet* planet = AsPlanet(anchor);
    return planet ? planet->GetRotationMatrix(t).Transform(v) : v;
}

UniversePositionHighPrecision_t ShipAbsoluteAt(const SpaceObject* anchor, const UniversePositionHighPrecision_t& local,
                                           double t) {
    // Without an anchor the local position is already absolute.
    if (!anchor)
        return local;
    // The anchor's position and a planet's rotation must be taken at the same t, or a point on a
    // moving, turning planet would land beside its real place.
    const UniversePositionHighPrecision_t at = anchor->GetPositionHighPrecision(UniverseMilliseconds(t));
    if (!AsPlanet(anchor))
        return UniversePositionHighPrecision_t::Add(at, local);
    return UniversePositionHighPrecision_t::Add(
        at, UniversePositionHighPrecision_t::FromVECTOR3(ShipVectorToUniverse(anchor, local.ToVECTOR3(), t)));
}

namespace {

// The caster's mount point `mountIndex` (in name order of its type's named points) from the type's
// centre, in the ship's own frame; zero past the list or without a type.
VECTOR3<double> MountOffset(const SpaceShip& ship, uint64_t mountIndex) {
    // The bound also covers a type with no named points, so begin() below is never advanced past
    // the end.
    if (!ship.type || mountIndex >= ship.type->namedPoints.size())
        return {};
    auto point = ship.type->namedPoints.begin();
    std::advance(point, std::ptrdiff_t(mountIndex));
    // The offset is measured from the type's entry point and then turned by the ship's rotation,
    // which leaves it in the frame the ship is placed in. Callers still need ShipVectorToUniverse
    // to get it into the universe frame.
    return MATRIX3::FromEulerAngles(ship.rotation).Transform(point->second.Centre() - ship.type->entryPoint);
}

} // namespace

// Builds the packet with a null peer, because callers hand it to a broadcast and not to one
// player. The meaning of reference depends on the caller: a launch passes the target's id, an
// impact passes the evaluation's beamEndDelay.
SharedPointer<NetworkPacketDamageAnimation> MakeShipAnimation(uint64_t reference, uint64_t abilityId, uint16_t flags,
                                                      const UniversePositionHighPrecision_t& position,
                                                      const SpaceLocationKey& key, const VECTOR3<float>& angles,
                                                      double radius, uint64_t projectileNumber) {
    SharedPointer<NetworkPacketDamageAnimation> packet(new NetworkPacketDamageAnimation(SharedPointer<NetworkPeer>()));
    NetworkPacketDamageAnimation::Element_t& e = packet->element;
    e.reference = reference;
    e.sourceId = abilityId;
    e.flags = flags;
    packet->SetOrigin(position.ToUniversePosition());
    // A ship's animation carries the frame its position is given in.
    e.reserved = key.x;
    e.reservedWord = key.y;
    e.angles = angles;
    e.radius = float(radius);
    e.projectileId = projectileNumber;
    // The element is added only once all its fields are filled.
    packet->AddElement();
    return packet;
}

// Evaluates with a throwaway use record, so whatever the radius calculation reports stays out of
// the caller's record, whose travel time and deferred actions are still needed.
double ShipEntryRadius(const AbilityDamage& entry, AbilityDamage::Context_t& context) {
    AbilityDamageUse_t use;
    return AbilityDamageEvaluation::GetRadius(entry, context, use);
}

// An action must not append to this same list: growing the vector would invalidate the loop's
// iterators. Clearing afterwards keeps a second call from repeating the actions.
void RunShipDeferredActions(DeferredActions_t& actions) {
    for (std::function<void()>& action : actions)
        action();
    actions.clear();
}

namespace {

// The ships whose locks an entry's evaluation holds: the two ships and those near the place.
struct NearbyShips_t {
    // Holds references, so the ships stay alive as long as this struct does. Callers declare it
    // before the lock built from mutexes, so the lock is released first.
    std::vector<SharedPointer<Entity>> candidates;
    std::vector<MutexBase*> mutexes;
};
// Collects the mutexes to lock together with the ships an evaluation may hit. The list can name
// one mutex twice, for instance when a ship targets itself, and it is passed on without removing
// duplicates.
NearbyShips_t ShipsNear(const SpaceLocationKey& key, const UniversePositionHighPrecision_t& position,
                        const SharedPointer<SpaceShip>& caster, const SharedPointer<SpaceShip>& target) {
    NearbyShips_t out;
    out.mutexes = {&caster->GetMutex(), &target->GetMutex()};
    for (auto& [address, ship] : Universe::GetNearbySpaceShips(key, position, kShipNearbyCells)) {
        out.candidates.push_back(SharedPointer<Entity>(ship));
        out.mutexes.push_back(&ship->GetMutex());
    }
    return out;
}

} // namespace

// The caller must hold the ship's lock, so that key, position and axes describe one state. In free
// space local and absolute are the same; otherwise local is relative to the object named by key.
ShipPlace_t ShipPlaceAt(const SpaceShip& ship, double t) {
    ShipPlace_t place;
    place.key = ship.GetSpaceObjectAddressAt(t);
    ship.GetPositionAndOrientationAt(t, place.absolute, place.forward, place.up);
    if (place.key == kFreeSpaceLocationKey) {
        place.local = place.absolute;
    } else {
        // Only the local position is wanted from this call; its key and angles are dropped, since
        // place.key is already set above.
        SpaceLocationKey key;
        VECTOR3<double> angles;
        ship.GetAnchoredPlaceAt(t, key, place.local, angles);
    }
    return place;
}

// Works in two phases: under the group lock it evaluates the entry and files later events, then it
// releases the group for deferred actions and the launch animation, and relocks to apply what is
// due now. An empty hits list asks for an evaluation; a filled one is a postponed result and is
// applied without a second delay or projectile. True means the entry was accepted, even if nothing
// was applied at once.
bool SpaceShipAbilityRules::ApplyAbilityDamageEntry(const SharedPointer<SpaceShip>& target,
                                                    const SharedPointer<SpaceShip>& caster,
                                                    const SharedPointer<const Ability>& ability, uint16_t entryIndex,
                                                    ShipHitList_t& hits, TIME due, double t, uint64_t mountIndex) {
    if (!ability || entryIndex >= ability->damage.size() || !ability->damage[entryIndex] || !target || !caster)
        return false;
    const AbilityDamage& entry = *ability->damage[entryIndex];
    MULTILOCK pair(caster->GetMutex(), target->GetMutex());
    if (caster->IsDestroyed() || target->IsDestroyed())
        return false;
    // An attitude of 0 blocks only abilities whose target type is Hostile; other types pass
    // whatever the attitude.
    if (ability->targetType == Ability::ETargetType::Hostile && ShipAbilities::GetAttitude(*caster, *target) == 0)
        return false;
    XOrShift_RNG_64 rng(uint64_t(TIME::Now().ticks));

    const ShipPlace_t from = ShipPlaceAt(*caster, t), to = ShipPlaceAt(*target, t);
    // The holder keeps a reference to the sector while the raw anchor pointer into it is in use.
    SharedPointer<Sector> holder;
    const SpaceObject* anchor = SectorObjectAt(to.key, holder, ESectorLookup::Generate);
    const bool self = caster == target;
    // The mount index counts only when a ship targets itself; against another ship the effect is
    // centred on the target and the offset stays zero.
    const VECTOR3<double> mount = self ? MountOffset(*caster, mountIndex) : VECTOR3<double>{};
    const VECTOR3<double> localFacing = MATRIX3::FromEulerAngles(target->rotation).Transform({0, 0, 1});
    // The mount offset is still in the target's local frame and has to be turned before it is
    // added to an absolute position.
    const VECTOR3<double> absoluteMount = ShipVectorToUniverse(anchor, mount, t);
    const UniversePositionHighPrecision_t aimedAt =
        UniversePositionHighPrecision_t::Add(to.absolute, UniversePositionHighPrecision_t::FromVECTOR3(absoluteMount));
    AbilityDamage::Context_t context(nullptr, nullptr, nullptr, due, from.absolute, aimedAt,
                                     ShipVectorToUniverse(anchor, localFacing, t));
    context.casterShip = caster;
    context.targetShip = target;
    context.shipPositionTime = UniverseMilliseconds(t);
    context.locationKey = to.key;

    NearbyShips_t nearby = ShipsNear(to.key, to.local, caster, target);
    MULTILOCK group(nearby.mutexes);
    if (caster->IsDestroyed() || target->IsDestroyed())
        return false;

    AbilityDamageUse_t use;
    bool applyNow = true;
    // This is fixed before any hit is changed and decides the rest: given hits skip the delay
    // step, have a travel time of 0 and so never launch a projectile.
    const bool computed = hits.empty();
    ShipHitList_t current;
    if (computed) {
        auto [found, apply] =
            AbilityDamageEvaluation::GetSpaceShipDamage(entry, context, rng, caster, target, nearby.candidates, use);
        current = std::move(found);
        applyNow = apply;
    } else {
        current = hits;
    }
    // A repeatDelay above 0 from the evaluation means the effect has to travel first; it becomes
    // the length of the projectile's first leg.
    const uint32_t travel = computed ? use.repeatDelay : 0;
    uint16_t flags = kShipHitFlags;
    if (computed) {
        for (AbilityDamage_SpaceShipDamageDesc_t& hit : current) {
            const uint32_t delay = AbilityDamageEvaluation::EvaluateForSpaceShip(entry, context, hit.target);
            if (delay > 0) {
                // The event copies the hit before its amount is set to 0 below. In the other order
                // the postponed hit would arrive with no damage, and without the zeroing it would
                // count both now and later.
                SharedPointer<TickEvent> later(
                    new TickEventDelayedDamageSpaceShip(delay, target, caster, ability, entryIndex, ShipHitList_t{hit}));
                TickEventScheduler::AddTickEventDelayed(later, SCHEDULER_FAST, &due, 0);
                hit.amount = 0;
            } else if (travel == 0) {
                // One undelayed hit without travel time sets the bit for the whole list: 4 | 0x200
                // gives 0x204. Hits that were all postponed leave the flags at 4.
                flags |= kShipShowMissOnTarget;
            }
        }
    }
    // The launch animation and the projectile event share this number, and each later leg passes
    // it on, so the impact animation carries the number the launch was shown with.
    const uint64_t projectileNumber = NetworkPacketDamageAnimation::NextProjectileId();
    if (travel > 0) {
        // The launch is kept in local positions with their frame keys, not absolute ones, so that
        // on arrival it can be converted again for wherever those frames are by then.
        TickEventMovingDamageSpaceShip::Launch_t launch;
        launch.casterPosition = from.local;
        launch.targetPosition = to.local;
        launch.casterLocation = from.key;
        launch.targetLocation = to.key;
        launch.targetFacing = localFacing;
        launch.mountOffset = mount;
        // The first travel is the delay until the event falls due, the second the total time
        // travelled at that moment; for the first leg they are equal.
        SharedPointer<TickEvent> projectile(new TickEventMovingDamageSpaceShip(
            travel, target, caster, ability, entryIndex, travel, launch, use.hitShips, projectileNumber));
        TickEventScheduler::AddTickEventDelayed(projectile, SCHEDULER_FAST, &due, 0);
    }
    // Read while the group is still locked, because the entry's context refers to both ships. It
    // is needed only for the launch animation.
    const double radius = travel > 0 ? ShipEntryRadius(entry, context) : 0.0;
    group.Unlock();
    RunShipDeferredActions(use.deferredActions);
    if (travel > 0) {
        const uint64_t mountBits = self ? (mountIndex & 0x1F) : kShipNoMount;
        // Packs the kind into bits 0 to 6, the mount into bits 7 to 11 and the entry index from
        // bit 12 up. Mount 3 of entry 2 gives 3 | 64 = 67, shifted by 7 is 0x2180, and with 0x34
        // the code is 0x21B4. Sixteen bits leave room for entry indexes 0 to 15.
        const uint16_t code = uint16_t(((mountBits | (uint64_t(entryIndex) << 5)) << 7) | kShipLaunchKind);
        Universe::SendPacketToNearbyPlayers(MakeShipAnimation(uint64_t(target->id), ability->id, code, to.local, to.key,
                                                      target->rotation.ToFloat(), radius, projectileNumber),
                                            kShipAnimationQueue, to.key, to.local, kShipNearbyCells);
    }
    group.Relock();
    // The deferred actions have run since the last test, so both ships are tested again. Events
    // filed above stay scheduled even when this returns false.
    if (caster->IsDestroyed() || target->IsDestroyed())
        return false;
    if (applyNow)
        ShipAbilities::ApplyHits(current, caster, target, group, ability->id, flags, t, entryIndex);
    return true;
}

// Rebuilds the evaluation from the launch data stored in the projectile, not from where the ships
// are now; the target's present place serves only the impact animation. Each call handles one leg
// and either files the next or shows the impact.
bool SpaceShipAbilityRules::ApplyMovingDamage(TickEventMovingDamageSpaceShip& projectile, TIME due, double t) {
    const SharedPointer<const Ability>& ability = projectile.ability;
    const SharedPointer<SpaceShip> caster = projectile.caster, target = projectile.target;
    if (!ability || projectile.entryIndex >= ability->damage.size() || !ability->damage[projectile.entryIndex] ||
        !caster || !target)
        return false;
    const uint16_t entryIndex = uint16_t(projectile.entryIndex);
    const AbilityDamage& entry = *ability->damage[entryIndex];
    MULTILOCK pair(caster->GetMutex(), target->GetMutex());
    if (ability->targetType == Ability::ETargetType::Hostile && ShipAbilities::GetAttitude(*caster, *target) == 0)
        return false;
    XOrShift_RNG_64 rng(uint64_t(TIME::Now().ticks));

    SharedPointer<Sector> targetHolder, casterHolder;
    const SpaceObject* targetAnchor = SectorObjectAt(projectile.targetLocation, targetHolder, ESectorLookup::Generate);
    const SpaceObject* casterAnchor = SectorObjectAt(projectile.casterLocation, casterHolder, ESectorLookup::Generate);
    // The mount offset is added while both values are still local, so a single conversion turns
    // and moves them together.
    const UniversePositionHighPrecision_t targetPoint = ShipAbsoluteAt(
        targetAnchor,
        UniversePositionHighPrecision_t::Add(projectile.targetPosition,
                                             UniversePositionHighPrecision_t::FromVECTOR3(projectile.mountOffset)),
        t);
    AbilityDamage::Context_t context(nullptr, nullptr, nullptr, due,
                                     ShipAbsoluteAt(casterAnchor, projectile.casterPosition, t), targetPoint,
                                     ShipVectorToUniverse(targetAnchor, projectile.targetFacing, t));
    context.casterShip = caster;
    context.targetShip = target;
    context.shipPositionTime = UniverseMilliseconds(t);
    context.locationKey = projectile.targetLocation;
    // The pair was needed for the attitude test and the context. The group below takes both ships'
    // mutexes again, along with those of the ships near the stored target position.
    pair.Unlock();

    NearbyShips_t nearby = ShipsNear(projectile.targetLocation, projectile.targetPosition, caster, target);
    MULTILOCK group(nearby.mutexes);
    const ShipPlace_t now = ShipPlaceAt(*target, t);
    AbilityDamageUse_t use;
    // These two values carry progress from leg to leg: how far the projectile has come and which
    // ships were already reported. Without them the evaluation would begin again at the launch.
    use.startOffset = projectile.travelledMs;
    use.hitShips = projectile.reportedShips;
    auto [current, applyNow] =
        AbilityDamageEvaluation::GetSpaceShipDamage(entry, context, rng, caster, target, nearby.candidates, use);
    for (AbilityDamage_SpaceShipDamageDesc_t& hit : current) {
        const uint32_t delay = AbilityDamageEvaluation::EvaluateForSpaceShip(entry, context, hit.target);
        // Delays count from the launch, so only the remainder is filed. With 500 ms travelled, a
        // delay of 800 is postponed by another 300, while a delay of 500 or less is applied now.
        if (delay > projectile.travelledMs) {
            SharedPointer<TickEvent> later(new TickEventDelayedDamageSpaceShip(
                delay - projectile.travelledMs, target, caster, ability, entryIndex, ShipHitList_t{hit}));
            TickEventScheduler::AddTickEventDelayed(later, SCHEDULER_FAST, &due, 0);
            hit.amount = 0;
        }
    }
    const uint32_t further = use.repeatDelay;
    if (further > 0) {
        TickEventMovingDamageSpaceShip::Launch_t launch;
        launch.casterPosition = projectile.casterPosition;
        launch.targetPosition = projectile.targetPosition;
        launch.casterLocation = projectile.casterLocation;
        launch.targetLocation = projectile.targetLocation;
        launch.targetFacing = projectile.targetFacing;
        launch.mountOffset = projectile.mountOffset;
        // Added in 64 bits and capped, so the total cannot wrap. A leg of 200 after 500 gives 700;
        // 4294967000 plus 1000 stays at 4294967295 instead of falling to 704, which would make
        // later hits look far too early.
        const uint32_t travelled = uint32_t(std::min<uint64_t>(uint64_t(projectile.travelledMs) + further, UINT32_MAX));
        SharedPointer<TickEvent> leg(new TickEventMovingDamageSpaceShip(further, target, caster, ability, entryIndex,
                                                                        travelled, launch, use.hitShips,
                                                                        projectile.projectileNumber));
        TickEventScheduler::AddTickEventDelayed(leg, SCHEDULER_FAST, &due, 0);
    }
    const double radius = further == 0 ? ShipEntryRadius(entry, context) : 0.0;
    group.Unlock();
    // Only the last leg shows an impact, at the place where the target is now.
    if (further == 0) {
        // Here the entry index sits directly in bits 12 to 15 with no mount field: entry 2 gives
        // 0x2000 | 0x44 = 0x2044.
        const uint16_t code = uint16_t((uint16_t(entryIndex) << 12) | kShipImpactKind);
        Universe::SendPacketToNearbyPlayers(MakeShipAnimation(uint64_t(use.beamEndDelay), ability->id, code, now.local,
                                                      now.key, VECTOR3<float>{}, radius, projectile.projectileNumber),
                                            kShipAnimationQueue, now.key, now.local, kShipNearbyCells);
    }
    // Both the pair and the group are released at this point, so an action may lock ships itself.
    // The group is taken again because ApplyHits works with it.
    RunShipDeferredActions(use.deferredActions);
    group.Relock();
    if (applyNow)
        ShipAbilities::ApplyHits(current, caster, target, group, ability->id, kShipHitFlags, t, entryIndex);
    return true;
}

// Clears the ship's cast slot first and then starts one channel event for each channelled entry
// that yields an interval. The slot is cleared even if the target or the ability is missing, since
// the ship could not begin another cast otherwise.
void SpaceShipAbilityRules::FinishCast(TickEventCastAbilitySpaceShip& cast,
                                       const std::vector<uint16_t>& channelledEntries, TIME due, double t) {
    const SharedPointer<SpaceShip> caster = cast.casterShip;
    const SharedPointer<SpaceShip> target(cast.target);
    if (!caster)
        return;
    // Without a target the caster fills the second place, so the lock always gets two valid
    // mutexes.
    const SharedPointer<SpaceShip>& other = target ? target : caster;
    MULTILOCK both(caster->GetMutex(), other->GetMutex());
    const SharedPointer<NetworkPeer> peer = cast.player ? PlayerAsPeer(cast.player) : SharedPointer<NetworkPeer>();
    ShipAbilityState& state = *caster->abilities;
    // Compared by identity, because the slot may already hold a newer cast, which must be neither
    // ended nor reported as ended. The channels below do not depend on this test.
    if (state.castEvent.get() == &cast) {
        // Told whether or not channels follow: the channel bar, if any, comes after it.
        if (peer)
            NetworkPacket::Send(SharedPointer<NetworkPacket>(new NetworkPacketAbortCast(
                                    GetPlayerAddressedIds(cast.player.get()), peer, ShipAbilities::kShipCastSlot, ShipAbilities::kCastEnded)),
                                peer, kShipCastEndQueue);
        state.castEvent.Release();
    }
    if (!target || !cast.ability)
        return;
    const ShipPlace_t from = ShipPlaceAt(*caster, t), to = ShipPlaceAt(*target, t);
    AbilityDamage::Context_t context(nullptr, nullptr, nullptr, due, from.absolute, to.absolute, to.forward);
    context.casterShip = caster;
    context.targetShip = target;
    context.shipPositionTime = UniverseMilliseconds(t);
    context.locationKey = to.key;
    double longest = 0.0;
    for (uint16_t index : channelledEntries) {
        if (index >= cast.ability->damage.size() || !cast.ability->damage[index])
            continue;
        const AbilityDamage& entry = *cast.ability->damage[index];
        // A missing formula counts as 0. An interval of 0 means the entry has nothing to repeat,
        // and it is skipped without affecting the others.
        const double ticks = entry.tickCountFormula ? entry.tickCountFormula->Evaluate(&context) : 0.0;
        const double channelTime = entry.durationFormula ? entry.durationFormula->Evaluate(&context) : 0.0;
        const int32_t interval = ShipAbilities::PeriodicInterval(channelTime, ticks);
        if (interval == 0)
            continue;
        // The tick count is cut to a whole number, so 3.7 ticks become 3.
        SharedPointer<TickEvent> channel(new TickEventChannelAbilityDamageSpaceShip(
            int32_t(ticks), interval, caster, cast.player, target, cast.ability, index, cast.mountIndex));
        // Kept in the ship's state so that a new cast can find and finish the channels still
        // running.
        state.channels.push_back(channel);
        TickEventScheduler::AddTickEventDelayed(channel, SCHEDULER_FAST, &due, 0);
        longest = std::max(longest, channelTime);
    }
    // One bar stands for all channels: lengths of 2000 and 3000 show 3000. Below 1.0 the
    // conversion to a whole number would give a bar of length 0, so none is sent.
    if (longest >= 1.0 && peer)
        NetworkPacket::Send(SharedPointer<NetworkPacket>(new NetworkPacketBeginCast(
                                GetPlayerAddressedIds(cast.player.get()), peer, ShipAbilities::kShipCastSlot, cast.ability->id,
                                uint32_t(std::min(longest, double(UINT32_MAX))), 0, uint64_t(caster->id),
                                uint64_t(target->id), kShipChannelBarKind)),
                            peer, kShipCastEndQueue);
}

// Empties the slot without telling the player or starting channels. As in FinishCast, a newer cast
// in the slot is left alone.
void SpaceShipAbilityRules::ForgetCast(TickEventCastAbilitySpaceShip& cast) {
    const SharedPointer<SpaceShip> caster = cast.casterShip;
    if (!caster)
        return;
    LOCK hold(caster->GetMutex());
    if (caster->abilities->castEvent.get() == &cast)
        caster->abilities->castEvent.Release();
}
