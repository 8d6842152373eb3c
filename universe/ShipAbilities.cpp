/*
 * Times and carries out the abilities of ships, from the cooldowns of a requested use and the
 * evasion of hits to the combat of NPC ships. An NPC step begins with BeginNpcCombatStep, which
 * picks an ability and a wanted range under the pair lock and trades that lock for one over the
 * ships concerned. FinishNpcCombatStep then fires or drops the pick, runs the effects that are due
 * and uses abilities. Effects wait in the ship's ShipAbilityState, where RunDownTimers lowers
 * their countdowns and zero means due. The group lock is given up during broadcasts, so references
 * into those lists must not be kept across them.
 */
#include "universe/ShipAbilities.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/Matrix.h"
#include "core/Mutex.h"
#include "core/TickEvent.h"
#include "damage/AbilityDamageContext.h"
#include "damage/AbilityDamageEvaluation.h"
#include "items/ItemDefinitions.h"
#include "net/packets/CombatPackets.h"
#include "items/Item.h"
#include "rules/Ability.h"
#include "universe/Sector.h"
#include "universe/ShipAbilityEffects.h"
#include "universe/SpaceLookups.h"
#include "universe/SpaceShip.h"
#include "universe/Universe.h"
#include "universe/SpaceShipType.h"
#include "world/characters/CharacterBase.h"
#include "world/players/PlayerValues.h"

// The delete stands where ShipAbilityState is a complete type, so its destructor runs even for
// code that knows only the name.
void ShipAbilityStateDeleter::operator()(ShipAbilityState* state) const { delete state; }
ShipAbilityStatePointer NewShipAbilityState() { return ShipAbilityStatePointer(new ShipAbilityState()); }

ShipAbilityState::ShipAbilityState() = default;
ShipAbilityState::~ShipAbilityState() = default;

// Lowers the timers by `ms` and returns the direction to dodge in during this step, or a vector of
// NaN when no evasion is running. The direction is read before its timer goes down, so the step in
// which the evasion ends still dodges.
VECTOR3<double> ShipAbilityState::RunDownTimers(int32_t ms) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    // This timer may end a call below zero and is set to 0 by the next: 30 left and a step of 50
    // give -20, then 0. FinishNpcCombatStep adds to the value, so the overshoot shortens the next
    // cooldown, here to 980.
    globalCooldown = globalCooldown > 0 ? globalCooldown - ms : 0;
    const VECTOR3<double> dodge = evadeTimeLeft > 0 ? evadeDirection : VECTOR3<double>{kNaN, kNaN, kNaN};
    evadeTimeLeft = evadeTimeLeft > 0 ? evadeTimeLeft - ms : 0;
    // These timers stop at 0, which the combat step takes as due, so time beyond the due moment is
    // not carried over.
    const auto down = [ms](int32_t& value) { value = value > ms ? value - ms : 0; };
    for (auto& [id, left] : abilityCooldowns)
        down(left);
    for (ShipPendingHit& hit : pendingHits)
        down(hit.countdown);
    for (ShipEffectRecord& effect : periodicEffects)
        down(effect.countdown);
    for (ShipEffectRecord& projectile : projectiles)
        down(projectile.countdown);
    down(castTimeLeft);
    return dodge;
}

// Drops effects under way and makes the abilities ready for the next fight. The cast time, the
// global cooldown and the evasion are left to run out in RunDownTimers.
void ShipAbilityState::ClearAfterCombat() {
    projectiles.clear();
    periodicEffects.clear();
    abilityCooldowns.clear();
    pendingHits.clear();
    castAbility.Release();
}

// Projectiles in flight and delayed hits do not count as pending, so a ship may choose its next
// ability while they are still on their way.
bool ShipAbilityState::HasPendingAbility() const { return castAbility || castTimeLeft > 0 || !periodicEffects.empty(); }

// The seed 1 holds only until BeginNpcCombatStep puts in a generator seeded from the clock.
NpcCombatStep_t::NpcCombatStep_t() : rng(1) {}
NpcCombatStep_t::~NpcCombatStep_t() = default;
NpcCombatStep_t::NpcCombatStep_t(NpcCombatStep_t&&) noexcept = default;

namespace {

// Cooldown times are compared in whole milliseconds, the difference truncated towards zero.
int64_t MillisecondsSince(TIME now, TIME t) { return (now.ticks - t.ticks) / 10000; }
// Because of the truncation, a time less than one millisecond ahead counts as reached: 9999 ticks
// ahead gives 0, 10000 ticks gives -1.
bool LiesAhead(TIME now, TIME t) { return MillisecondsSince(now, t) < 0; }
// Ready within the 200 ms a use may wait in the queue.
bool WithinQueueWindow(TIME now, TIME t) { return MillisecondsSince(now, t) > -200; }

constexpr ShipAbilityState::CooldownKey_t kGlobalCooldown{0, 0};
// Keeps the keys of abilities apart from the global key {0, 0}, even for an ability with id 0.
constexpr int32_t kAbilityCooldownKind = 1;
constexpr TIME kGlobalCooldownTime{10000000}; // one second
constexpr double kCos75 = 0.25881904510252074;
constexpr double kEvasionChance = 0.6;
constexpr int64_t kEvasionMs = 2000;

} // namespace

// Either starts the cooldowns and calls `start`, or calls `queue` when the wait is short, or does
// nothing. It takes no lock itself. The queued mark is only read and cleared here, not set.
void ShipAbilities::TryStartCooldown(SpaceShip& ship, TIME now, uint64_t abilityId,
                                     const std::function<void(TIME&, TIME&)>& start,
                                     const std::function<void()>& queue) {
    ShipAbilityState& state = *ship.abilities;
    auto global = state.cooldowns.find(kGlobalCooldown);
    auto own = state.cooldowns.find({kAbilityCooldownKind, abilityId});
    const bool hasGlobal = global != state.cooldowns.end(), hasOwn = own != state.cooldowns.end();
    // Both times of the global entry can block, but only the second time of the ability's own
    // entry.
    const bool blocked = (hasGlobal && (LiesAhead(now, global->second.first) || LiesAhead(now, global->second.second))) ||
                         (hasOwn && LiesAhead(now, own->second.second));
    if (!blocked) {
        state.abilityQueued = false;
        if (!hasGlobal)
            global = state.cooldowns.emplace(kGlobalCooldown, std::pair{now, now}).first;
        if (!hasOwn)
            own = state.cooldowns.emplace(ShipAbilityState::CooldownKey_t{kAbilityCooldownKind, abilityId},
                                          std::pair{now, now})
                      .first;
        own->second.second = now;
        global->second.first = now;
        global->second.second = now + kGlobalCooldownTime;
        // The callback gets references to the stored times after they are set, so it can still
        // change what later calls compare against.
        start(global->second.first, own->second.second);
        return;
    }
    if (state.abilityQueued)
        return;
    // Both global times must be within the window. An end 150 ms ahead gives -150 and may be
    // queued; at 200 ms or more ahead the use is dropped.
    if (hasGlobal && !(WithinQueueWindow(now, global->second.first) && WithinQueueWindow(now, global->second.second)))
        return;
    if (hasOwn && !WithinQueueWindow(now, own->second.second))
        return;
    if (queue)
        queue();
}

// Looks through the modules fitted to this ship, unlike ModuleAbilities, which reads the defaults
// of the ship's type.
bool ShipAbilities::HasModuleAbility(SpaceShip& ship, const std::string& abilityName) {
    for (auto& [container, stacks] : ship.modules) {
        for (InventoryItem_t& stack : stacks) {
            // A cast of a null pointer yields null, so a stack without an item is skipped by the
            // same test as an item of another class.
            const auto* module = dynamic_cast<const ItemSpaceshipModule*>(stack.item.get());
            if (module == nullptr || module->GetType() != Item::TypeSpaceshipModule)
                continue;
            // A broken module makes the rest of its container unusable too.
            if (IsBrokenStack(stack))
                break;
            for (const auto& granted : module->grantedAbilities)
                if (granted && granted->name == abilityName)
                    return true;
        }
    }
    return false;
}

void ShipAbilities::StartEvasion(SpaceShip& ship, const VECTOR3<double>& hitDirection) {
    XOrShift_RNG_64 rng(uint64_t(TIME::Now().ticks));
    const double draw = double(rng.Next()) * 0x1p-64;
    StartEvasion(ship, hitDirection, draw);
}

// Starts a dodge when the hit comes from ahead and the draw falls below the evasion chance. `d` is
// the direction the hit travels in and has to be of unit length for the cosine test to hold.
void ShipAbilities::StartEvasion(SpaceShip& ship, const VECTOR3<double>& d, double draw) {
    LOCK hold(ship.GetMutex());
    ShipAbilityState& state = *ship.abilities;
    // A running evasion is neither extended nor turned by a further hit.
    if (state.evadeTimeLeft > 0)
        return;
    const MATRIX3 m = MATRIX3::FromEulerAngles(ship.rotation);
    const VECTOR3<double> forward = m.Transform({0, 0, 1});
    // A head-on hit travels against the ship's forward axis and gives 1; a hit from the side gives
    // 0 and starts nothing. The tests are negated so that a NaN in the direction or the draw also
    // ends here.
    if (!((forward * -1.0).Dot(d) > kCos75) || !(draw < kEvasionChance))
        return;
    const VECTOR3<double> x = m.Transform({1, 0, 0}), y = m.Transform({0, 1, 0});
    // The axis most nearly at right angles to the hit wins, that is the one with the smallest
    // absolute dot product. Ties keep the earlier candidate, so an exactly head-on hit is dodged
    // along x.
    const VECTOR3<double> candidates[6] = {x, x * -1.0, y, y * -1.0, forward, forward * -1.0};
    size_t best = 0;
    for (size_t i = 1; i < 6; ++i)
        if (std::fabs(candidates[i].Dot(d)) < std::fabs(candidates[best].Dot(d)))
            best = i;
    state.evadeDirection = candidates[best];
    state.evadeTimeLeft = kEvasionMs;
}

// The attitude depends on both types and both owner types, with the caster first. A ship without a
// type gives 0.
int32_t ShipAbilities::GetAttitude(const SpaceShip& caster, const SpaceShip& target) {
    if (!caster.type || !target.type)
        return 0;
    return SpaceShipType::GetAttitude(*caster.type, uint32_t(caster.ownerType), *target.type,
                                      uint32_t(target.ownerType));
}

// With a generator from the caller the damage draws continue its sequence; without one the
// overload that takes none is used. The lock is handed on by reference, and the NPC code calls
// Relock afterwards so that it goes on with the lock held.
void ShipAbilities::ApplyHits(ShipHitList_t& hits, const SharedPointer<SpaceShip>& attacker,
                              const SharedPointer<SpaceShip>& target, MULTILOCK& lock, uint64_t abilityId,
                              uint16_t flags, double universeTime, uint16_t damageIndex, XOrShift_RNG_64* rng) {
    if (rng)
        SpaceShip::ApplyDamage(hits, attacker, target, lock, abilityId, flags, universeTime, damageIndex, *rng);
    else
        SpaceShip::ApplyDamage(hits, attacker, target, lock, abilityId, flags, universeTime, damageIndex);
}

// For an ability centred on the ship the range is the smallest radius of its entries, so that they
// all reach: radii 30 and 12 give 12. Without entries the result stays infinite, and a negative
// radius becomes 0.
double ShipAbilities::GetAbilityRange(const Ability* ability) {
    if (ability == nullptr)
        return 2.5;
    if (ability->targetType != Ability::ETargetType::Self)
        return ability->range;
    double smallest = std::numeric_limits<double>::infinity();
    for (const auto& entry : ability->damage)
        if (entry)
            smallest = std::min(smallest, entry->GetEffectiveRadius());
    return std::max(smallest, 0.0);
}

// An ability centred on the ship needs a target in reach only if an entry has a type other than
// Single and Self.
bool ShipAbilities::RequiresRange(const Ability* ability) {
    if (ability == nullptr)
        return false;
    if (ability->targetType != Ability::ETargetType::Self)
        return true;
    for (const auto& entry : ability->damage)
        if (entry && entry->type != AbilityDamage::EType::Single && entry->type != AbilityDamage::EType::Self)
            return true;
    return false;
}

namespace {

constexpr double kNoAbilityRange = 10000000000.0;
// Wanted when nothing can be chosen and neither a cast ability nor a periodic effect sets a range,
// for example while only the global cooldown runs.
constexpr double kIdleRange = 1000000000.0;
constexpr int32_t kGlobalCooldownAfterUse = 1000;
constexpr int32_t kChoiceAgainMs = 50;
constexpr uint16_t kNpcDelayedFlags = 4;
constexpr uint16_t kNpcImmediateFlags = 516;
constexpr int kNpcAnimationQueue = 0;
constexpr int kNpcNearbyCells = 0;
// The animation codes: a launch without mount (31) of kind 52, an end at mount 0 of kind 68.
constexpr uint16_t kNpcLaunchCode = (31 << 7) | 52;
// With mount 0 the bits above the low seven are empty, so the code equals the kind.
constexpr uint16_t kNpcEndCode = 68;

// The abilities of the modules the ship's type lists, in slot and list order.
std::vector<SharedPointer<const Ability>> ModuleAbilities(const SpaceShipType& type) {
    // An ability granted by two modules is listed twice, and a granted name the loader does not
    // find is left out.
    std::vector<SharedPointer<const Ability>> out;
    for (const auto& [slot, defaults] : type.moduleSlots)
        for (const SpaceShipType::ModuleDefault_t& module : defaults) {
            const SharedPointer<const Item> item = ItemManager::GetItem(module.itemId);
            const auto* definition = dynamic_cast<const ItemSpaceshipModule*>(item.get());
            if (definition == nullptr || definition->GetType() != Item::TypeSpaceshipModule)
                continue;
            for (const auto& granted : definition->grantedAbilities)
                if (granted)
                    if (SharedPointer<const Ability> ability = AbilityLoader::GetAbilityByName(granted->name))
                        out.push_back(std::move(ability));
        }
    return out;
}

// The ability an NPC ship chooses and the range it wants. Under the ship's lock.
void ChooseAbility(SpaceShip& ship, NpcCombatStep_t& step) {
    // Picks the ready ability with the longest cooldown among those in reach. If none qualifies,
    // or the ship may not choose now, only the wanted range is set and the candidate stays empty.
    ShipAbilityState& state = *ship.abilities;
    if (state.globalCooldown <= 0 && !state.HasPendingAbility() && ship.type) {
        const std::vector<SharedPointer<const Ability>> abilities = ModuleAbilities(*ship.type);
        for (const SharedPointer<const Ability>& ability : abilities) {
            const double range = ShipAbilities::GetAbilityRange(ability.get());
            // Compared as squares to spare a root: range 300 gives 90000 and covers a distance of
            // 250, whose square is 62500. The negated test also rejects a NaN.
            if (ShipAbilities::RequiresRange(ability.get()) && !(range * range >= step.distanceSquared))
                continue;
            // Looking up an ability not used before adds an entry of 0, which means ready.
            if (state.abilityCooldowns[ability->id] > 0)
                continue;
            // The strict comparison keeps the first of equals: cooldowns of 2000, 8000 and 8000
            // pick the second ability.
            if (!step.candidate || ability->cooldown > step.candidate->cooldown)
                step.candidate = ability;
        }
        if (step.candidate) {
            step.engageRange = ShipAbilities::GetAbilityRange(step.candidate.get());
            return;
        }
        // Everything cools down: the range of the abilities that come back first.
        int32_t soonest = INT32_MAX;
        double range = -1.0;
        for (const SharedPointer<const Ability>& ability : abilities) {
            auto found = state.abilityCooldowns.find(ability->id);
            // Abilities that are ready but out of reach also get here, with 0 left. The widest
            // range among the soonest wins: ranges 200 and 500 with 0 left give 500, whatever the
            // range of one that needs 3000 ms more.
            const int32_t left = found == state.abilityCooldowns.end() ? 0 : std::max(found->second, 0);
            const double own = ShipAbilities::GetAbilityRange(ability.get());
            if (left < soonest) {
                soonest = left;
                range = own;
            } else if (left == soonest) {
                range = std::max(range, own);
            }
        }
        step.engageRange = abilities.empty() || range < 0.0 ? kNoAbilityRange : range;
        return;
    }
    // No choice is possible in this step, so the range follows what is under way: first the
    // ability being cast, then the periodic effects.
    if (state.castAbility) {
        step.engageRange = ShipAbilities::GetAbilityRange(state.castAbility.get());
    } else if (state.periodicEffects.empty()) {
        step.engageRange = kIdleRange;
    } else {
        // The smallest radius keeps the ship close enough for each periodic effect it can measure.
        // Records whose entry is gone are passed over, and if none is left the range is infinite.
        double smallest = std::numeric_limits<double>::infinity();
        for (const ShipEffectRecord& effect : state.periodicEffects)
            if (effect.ability && effect.damageIndex < effect.ability->damage.size() &&
                effect.ability->damage[effect.damageIndex])
                smallest = std::min(smallest, effect.ability->damage[effect.damageIndex]->GetEffectiveRadius());
        step.engageRange = std::max(smallest, 0.0);
    }
}

// Gives null for a missing ability, an index past the list and an empty entry alike, so callers
// need a single test.
const AbilityDamage* EntryOf(const SharedPointer<const Ability>& ability, uint16_t index) {
    return ability && index < ability->damage.size() ? ability->damage[index].get() : nullptr;
}

std::vector<SharedPointer<Entity>> GroupEntities(const NpcCombatStep_t& step) {
    // A ship can stand in the group twice, for example when one of its own effects is centred on
    // itself. It must be offered as a candidate only once, or it could be hit twice.
    std::vector<SharedPointer<Entity>> out;
    std::set<const SpaceShip*> seen;
    for (const SharedPointer<SpaceShip>& ship : step.group)
        if (seen.insert(ship.get()).second)
            out.push_back(SharedPointer<Entity>(ship));
    return out;
}

// The group lock is a list of mutexes the analysis cannot name: it is given up and taken again
// through the guard's interface.
void Relock(NpcCombatStep_t& step) {
    // Does nothing when there is no group lock or it is already held, so it may follow any call
    // that might have released the lock.
    if (!step.groupLock)
        return;
    Lockable& group = *step.groupLock;
    if (!group.IsHeld())
        group.Relock();
}

// Releases the group lock, runs the deferred actions, sends the animation and takes the lock again.
void BroadcastOutsideLock(NpcCombatStep_t& step, DeferredActions_t& actions,
                          const SharedPointer<NetworkPacketDamageAnimation>& animation, const ShipPlace_t& at) {
    if (step.groupLock) {
        Lockable& group = *step.groupLock; // as Relock
        group.Unlock();
    }
    // During these calls other threads may change the ships and their effect lists. What the
    // caller needs afterwards must be a copy or be looked up again.
    RunShipDeferredActions(actions);
    if (animation)
        Universe::SendPacketToNearbyPlayers(animation, kNpcAnimationQueue, at.key, at.local, kNpcNearbyCells);
    Relock(step);
}

AbilityDamage::Context_t NpcContext(const NpcCombatStep_t& step, const SharedPointer<SpaceShip>& aimedAt,
                                    const UniversePositionHighPrecision_t& source,
                                    const UniversePositionHighPrecision_t& target, const SpaceLocationKey& targetKey,
                                    const VECTOR3<double>& forward) {
    // The step's own times go into the context, so that the effects handled in one step are judged
    // at the same moment. Source and target are absolute positions, while the location key names
    // the target's place.
    AbilityDamage::Context_t context(nullptr, nullptr, nullptr, step.now, source, target, forward);
    context.casterShip = step.ship;
    context.targetShip = aimedAt;
    context.shipPositionTime = UniverseMilliseconds(step.universeTime);
    context.locationKey = targetKey;
    return context;
}

// Applies one due periodic effect or projectile leg; new legs go to `newProjectiles`.
void ApplyEffect(NpcCombatStep_t& step, ShipEffectRecord& record, bool projectile,
                 std::vector<ShipEffectRecord>& newProjectiles) {
    // Works on a copy of the due record: places both ends, evaluates the entry, splits off hits
    // that arrive later, prepares a further leg, broadcasts and then applies the hits. `record`
    // must not refer into the effect lists, since the lock is given up on the way.
    SpaceShip& ship = *step.ship;
    const AbilityDamage* entry = EntryOf(record.ability, record.damageIndex);
    if (!entry || !record.target)
        return;
    const double t = step.universeTime;
    // A projectile keeps the places stored at launch, while for a periodic effect they are
    // replaced by where the ships are now.
    SpaceLocationKey sourceKey = record.sourceKey, targetKey = record.targetKey;
    UniversePositionHighPrecision_t sourceLocal = record.sourcePosition, targetLocal = record.targetPosition;
    // The forward axis in its ship's own frame: a projectile's as launched, a periodic effect's the
    // combat target's now.
    VECTOR3<double> forward = record.forward;
    VECTOR3<double> absoluteForward;
    SharedPointer<Sector> sourceHolder, targetHolder;
    if (!projectile) {
        const ShipPlace_t from = ShipPlaceAt(ship, t), to = ShipPlaceAt(*record.target, t);
        sourceKey = from.key;
        sourceLocal = from.local;
        targetKey = to.key;
        targetLocal = to.local;
        forward = MATRIX3::FromEulerAngles(step.target->rotation).Transform({0, 0, 1});
        absoluteForward = ShipPlaceAt(*step.target, t).forward;
    }
    // The anchors are plain pointers, so the sector holders stay in scope for as long as the
    // anchors are used.
    const SpaceObject* sourceAnchor = SectorObjectAt(sourceKey, sourceHolder, ESectorLookup::Generate);
    const SpaceObject* targetAnchor = SectorObjectAt(targetKey, targetHolder, ESectorLookup::Generate);
    // The stored direction is local to the target's location and is converted again for each leg
    // at the current time.
    if (projectile)
        absoluteForward = ShipVectorToUniverse(targetAnchor, forward, t);
    AbilityDamage::Context_t context =
        NpcContext(step, record.target, ShipAbsoluteAt(sourceAnchor, sourceLocal, t),
                   ShipAbsoluteAt(targetAnchor, targetLocal, t), targetKey, absoluteForward);
    AbilityDamageUse_t use;
    // Tells the evaluation how long the projectile has already been under way. A negative time is
    // raised to 0 first, since it would turn into a huge unsigned number.
    use.startOffset = uint32_t(std::max(record.travelTime, 0));
    use.hitShips = record.hitSet;
    const std::vector<SharedPointer<Entity>> candidates = GroupEntities(step);
    auto [hits, apply] = AbilityDamageEvaluation::GetSpaceShipDamage(*entry, context, step.rng, step.ship,
                                                                     record.target, candidates, use);
    for (AbilityDamage_SpaceShipDamageDesc_t& hit : hits) {
        const uint32_t delay = AbilityDamageEvaluation::EvaluateForSpaceShip(*entry, context, hit.target);
        // The delay counts from the launch, so the time already travelled comes off: a delay of
        // 650 after 400 ms of travel waits another 250 ms. A delay not beyond the travel time hits
        // now.
        if (int64_t(delay) > int64_t(record.travelTime)) {
            ShipPendingHit later;
            later.descriptors = {hit};
            later.damageIndex = record.damageIndex;
            later.target = record.target;
            later.ability = record.ability;
            later.countdown = int32_t(std::min<int64_t>(int64_t(delay) - record.travelTime, INT32_MAX));
            ship.abilities->pendingHits.push_back(std::move(later));
            // Cleared only after the descriptor has been copied into the pending hit. The other
            // way round the later hit would do nothing, and without clearing the damage would fall
            // twice.
            hit.amount = 0;
        }
    }
    const uint32_t further = use.repeatDelay;
    SharedPointer<NetworkPacketDamageAnimation> animation;
    if (further != 0) {
        ShipEffectRecord next;
        next.projectileNumber = record.projectileNumber;
        // A periodic effect launches a new projectile here and announces it. A projectile on a
        // further leg keeps its number and sends nothing, so the end animation still matches the
        // launch.
        if (!projectile) {
            next.projectileNumber = NetworkPacketDamageAnimation::NextProjectileId();
            animation = MakeShipAnimation(uint64_t(record.target->id), record.ability->id,
                                          uint16_t(NetworkPacketDamageAnimation::DamageIndexFlags(record.damageIndex) |
                                                   kNpcLaunchCode),
                                          targetLocal, targetKey, step.target->rotation.ToFloat(),
                                          ShipEntryRadius(*entry, context), next.projectileNumber);
        }
        const int32_t leg = int32_t(std::min<uint32_t>(further, INT32_MAX));
        next.countdown = record.countdown + leg;
        // Each record covers a single leg: it is erased once applied, and a further leg is a new
        // record.
        next.repeatsLeft = 1;
        next.interval = leg;
        next.ability = record.ability;
        next.target = record.target;
        next.damageIndex = record.damageIndex;
        next.movementFactor = 1.0;
        // Added in 64 bits and capped, so that a long flight cannot overflow. A leg of 300 after
        // 400 ms gives 700, which the next leg uses as its start offset.
        next.travelTime = int32_t(std::min<int64_t>(int64_t(record.travelTime) + leg, INT32_MAX));
        next.sourcePosition = sourceLocal;
        next.targetPosition = targetLocal;
        next.sourceKey = sourceKey;
        next.targetKey = targetKey;
        next.forward = forward;
        // Carries the ships hit so far along to the next leg's evaluation.
        next.hitSet = use.hitShips;
        // Put in a separate list because the caller is still walking the projectiles;
        // RunDueEffects appends it after the walk.
        newProjectiles.push_back(std::move(next));
    } else if (projectile) {
        // No further leg follows, so the projectile ends. In this animation the first value is the
        // end delay of the beam, where a launch gives the target's id.
        animation = MakeShipAnimation(uint64_t(use.beamEndDelay), record.ability->id,
                                      uint16_t(NetworkPacketDamageAnimation::DamageIndexFlags(record.damageIndex) |
                                               kNpcEndCode),
                                      targetLocal, targetKey, VECTOR3<float>{}, ShipEntryRadius(*entry, context),
                                      record.projectileNumber);
    }
    const SharedPointer<const Ability> ability = record.ability;
    const SharedPointer<SpaceShip> target = record.target;
    const uint16_t index = record.damageIndex;
    ShipPlace_t at;
    at.key = targetKey;
    at.local = targetLocal;
    BroadcastOutsideLock(step, use.deferredActions, animation, at);
    // Applying the hits comes after the broadcast and needs the group lock, which has been taken
    // again by now. Relock then makes sure that the caller's walk over the lists goes on under it.
    if (apply && step.groupLock) {
        ShipAbilities::ApplyHits(hits, step.ship, target, *step.groupLock, ability->id,
                                 projectile ? kNpcDelayedFlags : kNpcImmediateFlags, t, index, &step.rng);
        Relock(step);
    }
}

// Steps 9 and 10: the delayed hits, periodic effects and projectiles that are due.
void RunDueEffects(NpcCombatStep_t& step) {
    ShipAbilityState& state = *step.ship->abilities;
    // Each due hit is removed before the walk starts over, so the restarts come to an end once no
    // due hit is left.
    for (auto it = state.pendingHits.begin(); it != state.pendingHits.end();) {
        if (it->countdown > 0) {
            ++it;
            continue;
        }
        // Moved out and erased before it is applied, because applying may give up the lock and the
        // iterator could then point into a changed list.
        ShipPendingHit hit = std::move(*it);
        it = state.pendingHits.erase(it);
        if (hit.ability && step.groupLock) {
            ShipAbilities::ApplyHits(hit.descriptors, step.ship, hit.target, *step.groupLock, hit.ability->id,
                                     kNpcDelayedFlags, step.universeTime, hit.damageIndex, &step.rng);
            Relock(step);
        }
        // The list may have changed while the lock was given up: start over from its front,
        // where every hit still waiting is ahead of its time.
        it = state.pendingHits.begin();
    }
    // Projectile legs started during the walks are held back here. Added at once they could move
    // the list under the walk.
    std::vector<ShipEffectRecord> newProjectiles;
    for (std::vector<ShipEffectRecord>* list : {&state.periodicEffects, &state.projectiles}) {
        const bool projectile = list == &state.projectiles;
        size_t i = 0;
        while (i < list->size()) {
            if ((*list)[i].countdown > 0) {
                ++i;
                continue;
            }
            // A copy, since a reference into the list could dangle once ApplyEffect gives up the
            // lock.
            ShipEffectRecord record = (*list)[i];
            ApplyEffect(step, record, projectile, newProjectiles);
            // The lock was given up meanwhile; the record is found again by its place if it is
            // still there, else the walk goes on from the same place.
            if (i >= list->size())
                break;
            ShipEffectRecord& kept = (*list)[i];
            // The old count is tested, so a record with 3 repeats is applied three times, leaving
            // 2, then 1, then being erased. A kept record is put off by its interval and the place
            // is not advanced, because the loop looks at it again and then moves past it.
            if (kept.repeatsLeft-- <= 1)
                list->erase(list->begin() + std::ptrdiff_t(i));
            else
                kept.countdown += kept.interval;
        }
    }
    for (ShipEffectRecord& projectile : newProjectiles)
        state.projectiles.push_back(std::move(projectile));
}

} // namespace

// The pair guard comes by reference and gives way to the group's list of mutexes.
NpcCombatStep_t ShipAbilities::BeginNpcCombatStep(const SharedPointer<SpaceShip>& ship,
                                                  const SharedPointer<SpaceShip>& target, Lockable& pairLock,
                                                  double distanceSquared, TIME now, double universeTime) {
    // The caller holds the pair lock over ship and target on entry and no longer afterwards. The
    // returned step carries the group lock, which FinishNpcCombatStep releases.
    NpcCombatStep_t step;
    step.ship = ship;
    step.target = target;
    step.now = now;
    step.universeTime = universeTime;
    step.distanceSquared = distanceSquared;
    // Has to run before the pair lock is given up, since it reads and writes the ship's ability
    // state.
    ChooseAbility(*ship, step);
    // The lock group: the ship, its opponents, and the ships its effects under way aim at.
    step.group.push_back(ship);
    for (const auto& [id, opponent] : ship->combat.opponents)
        if (opponent.first)
            step.group.push_back(opponent.first);
    std::set<const SpaceShip*> added;
    const auto addTarget = [&](const SharedPointer<SpaceShip>& aimed) {
        // Opponents are already in the group, and each aimed ship is added once however many
        // effects aim at it.
        if (!aimed || ship->combat.opponents.count(uint64_t(aimed->id)) || !added.insert(aimed.get()).second)
            return;
        step.group.push_back(aimed);
    };
    const ShipAbilityState& state = *ship->abilities;
    for (const ShipPendingHit& hit : state.pendingHits)
        addTarget(hit.target);
    for (const ShipEffectRecord& effect : state.periodicEffects)
        addTarget(effect.target);
    for (const ShipEffectRecord& projectile : state.projectiles)
        addTarget(projectile.target);
    // The target was an opponent when it was chosen; it is locked whatever changed since.
    if (!ship->combat.opponents.count(uint64_t(target->id)))
        step.group.push_back(target);
    // Released before the group is locked, because the group contains the same ships and waiting
    // for their mutexes while holding them could block for good. The ships may change in between,
    // and FinishNpcCombatStep looks at the target's state again.
    pairLock.Unlock();
    std::vector<MutexBase*> mutexes;
    for (const SharedPointer<SpaceShip>& member : step.group)
        mutexes.push_back(&member->GetMutex());
    step.groupLock = std::make_unique<MULTILOCK>(mutexes);
    // One generator serves the whole step, so its evaluations and damage rolls draw from a single
    // sequence.
    step.rng = XOrShift_RNG_64(uint64_t(TIME::Now().ticks));
    return step;
}

// Settles the choice first, then breaks off if asked, runs due effects, completes a finished cast
// and last uses or starts the candidate. False means the target was destroyed or left unattended.
// The group lock is released on both ways out.
bool ShipAbilities::FinishNpcCombatStep(NpcCombatStep_t& step, bool inRange, bool aligned, bool needsRange,
                                        bool breakOff) {
    ShipAbilityState& state = *step.ship->abilities;
    // The firing rule: a candidate out of position is dropped and chosen again a tick later.
    if (inRange && aligned && (!needsRange || step.engageRange * step.engageRange >= step.distanceSquared)) {
        if (step.candidate) {
            // The cooldown starts with the decision to use the ability, not when a cast completes,
            // so an ability broken off during its cast still cools down.
            state.abilityCooldowns[step.candidate->id] = int32_t(std::min<uint32_t>(step.candidate->cooldown, INT32_MAX));
            state.globalCooldown += kGlobalCooldownAfterUse;
        }
    } else {
        // Sets the short wait only if no global cooldown is running, so that a longer one is not
        // cut down.
        if (state.globalCooldown <= 0)
            state.globalCooldown = kChoiceAgainMs;
        step.candidate.Release();
    }
    // Breaking off ends the cast and the periodic effects, while projectiles and delayed hits
    // already under way still arrive.
    if (breakOff && (state.castAbility || state.castTimeLeft > 0 || !state.periodicEffects.empty())) {
        state.castAbility.Release();
        state.periodicEffects.clear();
    }
    RunDueEffects(step);
    // Tested after the due effects, as these can destroy the target and no ability should then be
    // used on it.
    if (step.target->IsDestroyed() || step.target->isUnattended) {
        step.groupLock.reset();
        return false;
    }
    if (state.castAbility && state.castTimeLeft <= 0) {
        const SharedPointer<const Ability> cast = state.castAbility;
        // Cleared before the use, which gives up the lock on the way; the local copy keeps the
        // ability alive. A cast still stored here would be used again in the next step.
        state.castAbility.Release();
        UseNpcAbility(step, cast);
    }
    if (step.candidate) {
        // An ability without cast time is used at once. Any other becomes the running cast, and
        // because this comes after the test for finished casts, it is used in a later step at the
        // earliest.
        if (step.candidate->castTime == 0) {
            UseNpcAbility(step, step.candidate);
        } else {
            state.castTimeLeft = int32_t(std::min<uint32_t>(step.candidate->castTime, INT32_MAX));
            state.castAbility = step.candidate;
        }
    }
    step.groupLock.reset();
    return true;
}

// Evaluates the instant entries at once and turns what takes time into pending hits, projectiles
// and periodic effects, which RunDueEffects applies later. Needs the group lock, which it gives up
// between entries.
void ShipAbilities::UseNpcAbility(NpcCombatStep_t& step, const SharedPointer<const Ability>& ability) {
    if (!ability)
        return;
    SpaceShip& ship = *step.ship;
    const double t = step.universeTime;
    const bool centred = ability->targetType == Ability::ETargetType::Self;
    // An ability centred on the ship aims at the ship itself and takes the orientation it wants to
    // reach; any other takes the target and its present rotation.
    const SharedPointer<SpaceShip> aimedAt = centred ? step.ship : step.target;
    const VECTOR3<double> angles = centred ? step.desiredOrientation : aimedAt->rotation;
    // Both places are taken once, so that each entry is judged from the same positions although
    // the lock is given up between entries.
    const ShipPlace_t from = ShipPlaceAt(ship, t), to = ShipPlaceAt(*aimedAt, t);
    SharedPointer<Sector> holder;
    const SpaceObject* anchor = SectorObjectAt(to.key, holder, ESectorLookup::Generate);
    const VECTOR3<double> localForward = MATRIX3::FromEulerAngles(angles).Transform({0, 0, 1});
    AbilityDamage::Context_t context = NpcContext(step, aimedAt, from.absolute, to.absolute, to.key,
                                                  ShipVectorToUniverse(anchor, localForward, t));
    std::vector<uint16_t> periodic;
    // Indices are stored in 16 bits, so at most 65536 entries are used and the last index is
    // 65535; a longer list would wrap round to 0.
    const size_t entries = std::min<size_t>(ability->damage.size(), UINT16_MAX + size_t(1));
    for (size_t i = 0; i < entries; ++i) {
        const AbilityDamage* entry = ability->damage[i].get();
        if (entry == nullptr)
            continue;
        const uint16_t index = uint16_t(i);
        if (entry->time == AbilityDamage::ETime::Channeled) {
            // Only noted here; the effects are set up after the instant entries are through.
            periodic.push_back(index);
            continue;
        }
        if (entry->time != AbilityDamage::ETime::Instant)
            continue;
        AbilityDamageUse_t use;
        const std::vector<SharedPointer<Entity>> candidates = GroupEntities(step);
        auto [hits, apply] =
            AbilityDamageEvaluation::GetSpaceShipDamage(*entry, context, step.rng, step.ship, aimedAt, candidates, use);
        for (AbilityDamage_SpaceShipDamageDesc_t& hit : hits) {
            const uint32_t delay = AbilityDamageEvaluation::EvaluateForSpaceShip(*entry, context, hit.target);
            // A hit without delay stays in the list and is applied below. A delayed one is copied
            // to the pending hits first and only then loses its amount, so it counts once.
            if (delay == 0)
                continue;
            ShipPendingHit later;
            later.descriptors = {hit};
            later.damageIndex = index;
            later.target = aimedAt;
            later.ability = ability;
            later.countdown = int32_t(std::min<uint32_t>(delay, INT32_MAX));
            ship.abilities->pendingHits.push_back(std::move(later));
            hit.amount = 0;
        }
        SharedPointer<NetworkPacketDamageAnimation> animation;
        // A repeat delay means that the entry travels: its first leg becomes a projectile and the
        // launch is announced under a new number.
        if (use.repeatDelay != 0) {
            ShipEffectRecord projectile;
            projectile.projectileNumber = NetworkPacketDamageAnimation::NextProjectileId();
            animation = MakeShipAnimation(
                uint64_t(aimedAt->id), ability->id,
                uint16_t(NetworkPacketDamageAnimation::DamageIndexFlags(index) | kNpcLaunchCode), to.local, to.key,
                angles.ToFloat(), ShipEntryRadius(*entry, context), projectile.projectileNumber);
            const int32_t leg = int32_t(std::min<uint32_t>(use.repeatDelay, INT32_MAX));
            projectile.countdown = leg;
            projectile.repeatsLeft = 1;
            projectile.interval = leg;
            projectile.ability = ability;
            projectile.target = aimedAt;
            projectile.damageIndex = index;
            projectile.movementFactor = 1.0;
            // Nothing has been travelled before the launch, so at the end of the first leg the
            // travel time equals that leg.
            projectile.travelTime = leg;
            projectile.sourcePosition = from.local;
            projectile.targetPosition = to.local;
            projectile.sourceKey = from.key;
            projectile.targetKey = to.key;
            // Stored in the local frame, because ApplyEffect converts it to the universe frame
            // when the leg is due.
            projectile.forward = localForward;
            projectile.hitSet = use.hitShips;
            ship.abilities->projectiles.push_back(std::move(projectile));
        }
        // Pending hits and the projectile are already stored at this point, so no reference into
        // the ship's lists is needed after the lock has been given up.
        BroadcastOutsideLock(step, use.deferredActions, animation, to);
        if (apply && step.groupLock) {
            ApplyHits(hits, step.ship, aimedAt, *step.groupLock, ability->id, kNpcImmediateFlags, t, index, &step.rng);
            Relock(step);
        }
    }
    for (uint16_t index : periodic) {
        // Only indices of existing entries were collected, so this one is present.
        const AbilityDamage& entry = *ability->damage[index];
        if (!entry.durationFormula)
            continue;
        // Without a tick formula the count is 0, for which PeriodicInterval returns 0 and no
        // effect is started.
        const double ticks = entry.tickCountFormula ? entry.tickCountFormula->Evaluate(&context) : 0.0;
        const double duration = entry.durationFormula->Evaluate(&context);
        const int32_t interval = PeriodicInterval(duration, ticks);
        if (interval == 0)
            continue;
        ShipEffectRecord effect;
        // The first application comes after one interval, not at once: 3000 ms in 4 ticks are
        // applied at 750, 1500, 2250 and 3000 ms.
        effect.countdown = interval;
        // Cut to whole ticks just as PeriodicInterval does, so count and interval fit together:
        // 4.7 ticks are 4 in both.
        effect.repeatsLeft = int32_t(ticks);
        effect.interval = interval;
        effect.ability = ability;
        effect.target = aimedAt;
        effect.damageIndex = index;
        effect.movementFactor =
            AbilityDamageEvaluation::GetChannelingMovementSpeed(entry, SharedPointer<Entity>(step.ship), step.now);
        effect.travelTime = 0;
        ship.abilities->periodicEffects.push_back(std::move(effect));
    }
}

// Gives the milliseconds between two applications, or 0 if there is to be no effect.
int32_t ShipAbilities::PeriodicInterval(double durationMs, double ticks) {
    // NaN fails every test. Tick counts are bounded so that the division can neither divide by
    // zero nor spread one application over millions of ticks.
    if (!(durationMs > 1.0) || !(ticks >= 1.0) || !(ticks <= double(kMaxPeriodicTicks)))
        return 0;
    // Capped before the conversion, since a double too large for the integer type has no defined
    // result. 3000 ms over 4 ticks then give 750, while 5 ms over 10 ticks divide to 0 and are
    // raised to 1.
    const uint64_t whole = durationMs >= double(INT32_MAX) ? uint64_t(INT32_MAX) : uint64_t(durationMs);
    // Applications at least 1 ms apart, so that a dense effect still takes its time.
    return int32_t(std::max<uint64_t>(whole / uint64_t(ticks), 1));
}
