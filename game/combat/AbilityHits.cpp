// AbilityHits: one damage entry of an ability, from admission to the damage core, and the legs
// of its moving damage.
#include "game/combat/AbilityHits.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/Host.h"
#include "core/Matrix.h"
#include "core/Mutex.h"
#include "core/Random.h"
#include "core/ThreadSafety.h"
#include "damage/AbilityDamageEvaluation.h"
#include "game/combat/CombatCharacters.h"
#include "game/combat/CombatKinds.h"
#include "game/combat/CombatSurroundings.h"
#include "game/combat/DamageResolution.h"
#include "game/combat/HitAnimation.h"
#include "game/combat/HitGathering.h"
#include "net/packets/CombatPackets.h"
#include "rules/Ability.h"
#include "world/characters/DamageCall.h"

namespace {

using namespace HitGathering;
using Desc = AbilityDamage_DamageDesc_t;
// An ability whose `source` equals this takes the buff variant of each pair of constants below.
constexpr uint32_t kBuffAbilityOrigin = 1;
// The low bits of a damage call's source word: an ability's hit, or a buff's ability's hit;
// with 0x200 when the ability was used now rather than arriving, and 0x8000 when it lands at once.
constexpr uint16_t kAbilitySource = 0x204, kBuffAbilitySource = 0x20A, kLandsNow = 0x8000;
// The two source words above without 0x200, for a leg arrives rather than being used now.
constexpr uint16_t kLegAbilitySource = 0x4, kLegBuffAbilitySource = 0xA;
// Descriptor bits: the caster's damage multiplier, and every caster-side modifier.
constexpr uint64_t kCasterMultiplier = 0x2, kCasterSideBits = 0xE;
// Animation flags of a launch (source kind) and an arrival (with the arrival bit).
constexpr uint16_t kLaunch = 0x4, kBuffLaunch = 0xA, kArrival = 0x44, kBuffArrival = 0x4A;

const std::vector<std::string> kSilenceKeys{"Silence", "Silence_IgnoreImmunity"};

// The caller of the damage entry points holds the characters' locks through the multi-lock of
// a list, which the analysis cannot follow.
bool Admitted(const CharacterBase& caster, const CharacterBase& target, const Ability& ability,
              const AbilityHitOptions_t& o) {
    // The dead-caster option lifts this test only; the target is still judged below.
    if (!o.allowDeadCauser && caster.IsDead())
        return false;
    const bool dead = target.IsDead();
    // The exception works one way: `allowDeadTarget` lets a dead target pass for an ability meant
    // for the living, but a living target never passes for an ability that needs a dead one.
    if (dead != ability.targetMustBeDead)
        return !ability.targetMustBeDead && o.allowDeadTarget;
    return true;
}

bool Silenced(const SharedPointer<CharacterBase>& caster, TIME time) {
    const SharedPointer<Entity> self(caster);
    return Entity::ModifyValueBuff(self, self, kSilenceKeys, 0.0, time) != 0.0; // NaN silences too
}

bool AttitudeAllows(const CharacterBase& target, const CharacterBase& caster, const Ability& ability) {
    const Attitude_t attitude = target.GetAttitudeToward(&caster);
    // Friendliness bars hostile abilities only. An ability of another target type passes for every
    // attitude, as long as interaction is allowed.
    return attitude.interactionAllowed &&
           !(ability.targetType == Ability::ETargetType::Hostile && attitude.attitude == ATTITUDE_FRIENDLY);
}

void AdjustFlags(std::vector<Desc>& descs, bool ignoreStats, bool freeCast) {
    for (Desc& d : descs) {
        // The caster-side bits contain the multiplier bit, so `freeCast` covers `ignoreStats`: a
        // mask of 0xF becomes 0xD with ignoreStats and 0x1 with freeCast.
        if (ignoreStats)
            d.modifierMask &= ~kCasterMultiplier;
        if (freeCast)
            d.modifierMask &= ~kCasterSideBits;
    }
}

// Spares the bystanders whose hit would draw the caster into a new combat; the aimed-at target
// is always in reach of its own ability.
void SpareBystanders(Characters& nearby, const SharedPointer<CharacterBase>& caster,
                     const SharedPointer<CharacterBase>& target) {
    // WouldEnterCombatWith reads the threat of both sides, so both callers come here after
    // LockAll. With a null `target`, as in a leg whose target is gone, only the caster is exempt.
    std::erase_if(nearby, [&](const SharedPointer<CharacterBase>& c) {
        return c != target && c != caster && AbilityHits::WouldEnterCombatWith(caster, c);
    });
}

uint16_t TargetKindFlags(const CharacterBase& target) {
    switch (target.GetCharacterType()) {
    case CombatKinds::kNpc: return NetworkPacketDamageAnimation::kTargetNpc;
    case CombatKinds::kPlayer: return 0;
    default: return NetworkPacketDamageAnimation::kTargetOther;
    }
}

// The hits of a use that land later: each descriptor whose delay reaches beyond `elapsed`
// becomes its own delayed event, and stays in the list with no amount.
void SplitDelayedHits(std::vector<Desc>& descs, const AbilityDamage& entry, AbilityDamage::Context_t& context,
                      uint32_t elapsed, const SharedPointer<CharacterBase>& caster,
                      const SharedPointer<CharacterBase>& target, const SharedPointer<const Ability>& ability,
                      uint16_t damageIndex, const AbilityHitOptions_t& o, TIME at, CombatSurroundings& world) {
    // `elapsed` is the time already spent since the launch: 0 for a use, the leg's own total for
    // moving damage. A delay of 900 at 500 elapsed is filed for 400 after `at`; a delay of 500 or
    // less lands with the present call.
    for (Desc& d : descs) {
        const uint32_t delay = AbilityDamageEvaluation::EvaluateForCharacter(entry, context, d.target);
        if (delay <= elapsed)
            continue;
        // A hit whose aimed-at target is gone keeps its own target as the one it was aimed at.
        world.FileTimedDamage(SharedPointer<TickEvent>(new TickEventDelayedDamage(
                                  delay - elapsed, caster, target ? target : d.target, ability, damageIndex, o.levelOffset, d, o.freeCast,
                                  o.allowDeadCauser, o.allowDeadTarget)),
                              at);
        // This must follow the filing: the event holds its own copy of the descriptor with the
        // full amount, and clearing it earlier would make the later hit worth 0.
        d.amount = 0.0;
        d.delayed = true;
    }
}

// Both callers have released their multi-lock by now, so the actions do not run under it.
void RunActions(DeferredActions_t& actions) {
    for (const std::function<void()>& action : actions)
        action();
    actions.clear();
}

// The descriptors and the damage core call of one application, under `lock` (or deferred into
// `noLock`).
struct Application_t {
    // The first four members refer to the caller's objects, so an Application_t must not outlive
    // the call that builds it. Both builders list the values by position, so a change in the order
    // of the members must be made there too.
    const SharedPointer<CharacterBase>& caster;
    const SharedPointer<CharacterBase>& target;
    const Ability& ability;
    const AbilityDamage& entry;
    uint16_t damageIndex;
    uint16_t sourceWord;
    SharedPointer<Terrain> terrain;
    uint64_t instanceId;
    TIME time;
    int16_t levelOffset;
    bool allowDeadTarget;
};

// Last step of both entry points. The call only points at `descs`, while `nearby` and `locked` are
// assigned to members of their own.
void CallDamageCore(const Application_t& a, std::vector<Desc>& descs, const Characters& nearby,
                    const Characters& locked, MULTILOCK* lock, CharacterBase::ApplyDamageNoLock_t* noLock) {
    // Targets may have left while no lock was held between the phases, so they are tested again
    // under the new one. The null test comes first because the rest dereferences the target.
    std::erase_if(descs, [&](const Desc& d) { return !d.target || !StillThere(*d.target, a.terrain, d.target->GetTerrainInstanceID()); });
    ApplyDamageCall_t call;
    call.descs = &descs;
    call.nearby = nearby;
    call.locked = locked;
    call.attacker = a.caster;
    call.primaryTarget = a.target;
    call.lock = lock;
    call.sourceId = a.ability.id;
    call.sourceFlags = a.sourceWord;
    call.terrain = a.terrain;
    call.time = a.time;
    call.targetBuff = a.entry.buff.Lock();
    call.targetBuffStacks = a.entry.buffStacks;
    call.attackerBuff = a.entry.selfBuff.Lock();
    call.attackerBuffStacks = a.entry.selfBuffStacks;
    call.damageIndex = a.damageIndex;
    call.instanceId = a.instanceId;
    call.levelOffset = a.levelOffset;
    call.noLock = noLock;
    call.allowDeadTarget = a.allowDeadTarget;
    DamageCore::Apply(call);
}

} // namespace

// Tells whether acting on `other` would draw `self` into a fight it is not in yet. An `other` that
// is not friendly does so unless it is already in self's threat. A friendly one does so through
// its own opponents, except between members of one party, between a player and an attackable NPC,
// and between an NPC and its controller. The threat of both is read, so the caller must hold their
// locks.
bool AbilityHits::WouldEnterCombatWith(const SharedPointer<CharacterBase>& self,
                                       const SharedPointer<CharacterBase>& other) {
    if (!other)
        return false;
    Attitude_t attitude;
    if (self)
        attitude = GetAttitude(other->GetCharacterContext(), self->GetCharacterContext());
    if (!attitude.interactionAllowed)
        return false;
    if (!self)
        return false;
    if (attitude.attitude != ATTITUDE_FRIENDLY)
        return !self->threat.contains(other.get());
    CombatCharacters& characters = Host<CombatSurroundings>::Get().Characters();
    const uint32_t selfType = self->GetCharacterType(), otherType = other->GetCharacterType();
    if (selfType == CombatKinds::kPlayer && otherType == CombatKinds::kPlayer) {
        const uint64_t party = characters.GetPartyId(*self);
        // Without the kNoId test, two players who both report kNoId would count as one party.
        if (party != CombatKinds::kNoId && party == characters.GetPartyId(*other))
            return false;
    }
    CombatCharacters::NpcFacts_t facts;
    auto attackableNpc = [&](const CharacterBase& c) {
        return characters.GetNpcFacts(c, facts) && (facts.flags & ContextFlags::attackableMask);
    };
    if ((selfType == CombatKinds::kPlayer && attackableNpc(*other)) ||
        (otherType == CombatKinds::kPlayer && attackableNpc(*self)))
        return false;
    auto masterOf = [&](const CharacterBase& npc, const CharacterBase& master) {
        CombatCharacters::NpcFacts_t f;
        return characters.GetNpcFacts(npc, f) && f.controller.get() == &master;
    };
    // Asked both ways, since either of the two may be the controlled NPC.
    if (masterOf(*self, *other) || masterOf(*other, *self))
        return false;
    // If `other` fights A and B and `self` only A, B makes the answer true. If `other` fights only
    // A or `self`, nothing new would begin.
    for (const auto& [opponent, entry] : other->threat)
        if (opponent != self.get() && !self->threat.contains(opponent))
            return true;
    return false;
}

// Works in three lock phases, because whom to lock becomes known only from the phase before. State
// may change whenever the lock is released, so Admitted is asked again after each new one. With
// `noLock` no characters are gathered, and packets and actions are handed to the caller instead of
// being carried out. A true result means the hit was admitted to the end, not that it did damage:
// it is also returned when the evaluation says not to apply.
bool AbilityHits::ApplyAbilityDamage(const SharedPointer<CharacterBase>& target,
                                     const SharedPointer<CharacterBase>& caster,
                                     const SharedPointer<const Ability>& ability, uint16_t damageIndex,
                                     const std::vector<Desc>& given, TIME time,
                                     const AbilityHitOptions_t& o) {
    if (!ability || damageIndex >= ability->damage.size() || !ability->damage[damageIndex] || !target || !caster)
        return false;
    const AbilityDamage& entry = *ability->damage[damageIndex];
    CombatSurroundings& world = Host<CombatSurroundings>::Get();
    CharacterBase::ApplyDamageNoLock_t* const noLock = o.noLock;
    std::optional<MULTILOCK> lock;
    LockSet_t set;

    // Phase 1: the caster and the target alone, for what the gathering needs.
    SharedPointer<Terrain> terrain;
    VECTOR3<double> targetPosition, casterPosition, rotation;
    uint64_t instanceId = CombatKinds::kNoId;
    if (!noLock)
        LockPair(lock, caster, target);
    // Silence and attitude are judged in this phase only; a silence that begins between the phases
    // does not stop the hit.
    if (!Admitted(*caster, *target, *ability, o) || (!o.freeCast && Silenced(caster, time)))
        return false;
    terrain = target->GetTerrain();
    if (!terrain || !AttitudeAllows(*target, *caster, *ability))
        return false;
    // Copied while the pair is locked, because the gathering and the evaluation context need them
    // after the release. The positions stay those of this moment even if the characters move on.
    targetPosition = target->GetPosition();
    casterPosition = caster->GetPosition();
    rotation = target->GetRotation();
    instanceId = caster->GetTerrainInstanceID();
    if (!noLock)
        set.AddInvolvedPlayers(*target, world);
    Release(lock);

    XOrShift_RNG_64 rng;
    // The forward axis turned by the target's rotation, not the caster's: an unrotated target
    // gives (0, 0, 1).
    const VECTOR3<double> direction = MATRIX3::FromEulerAngles(rotation).Transform({0, 0, 1});
    AbilityDamage::Context_t context(caster, target, terrain, time,
                                     UniversePositionHighPrecision_t::FromVECTOR3(casterPosition),
                                     UniversePositionHighPrecision_t::FromVECTOR3(targetPosition), direction);
    const bool buffAbility = ability->source == kBuffAbilityOrigin;
    uint16_t sourceWord = buffAbility ? kBuffAbilitySource : kAbilitySource;

    // Phase 2: everyone the hit may touch, locked together.
    Characters nearby;
    LockedEntities_t locked;
    if (!noLock) {
        world.CollectCharactersInRadius(*terrain, targetPosition, kGatherRadius, instanceId, nearby);
        for (const SharedPointer<CharacterBase>& c : nearby)
            set.Add(c);
    }
    set.Add(target);
    set.Add(caster);
    // Given hits may name characters beyond the gathering: they are locked as well.
    for (const Desc& d : given)
        set.Add(d.target);
    // `locked` tells the evaluation whose values it may read. It holds bare pointers, which the
    // shared pointers in `set` keep valid.
    if (!noLock)
        for (const SharedPointer<CharacterBase>& c : set.all)
            locked.insert(c.get());
    LockAll(lock, set, noLock);
    if (!Admitted(*caster, *target, *ability, o))
        return false;
    // The gathering ran without the characters' locks, so some may have left before LockAll got
    // them.
    std::erase_if(nearby, [&](const SharedPointer<CharacterBase>& c) { return !StillThere(*c, terrain, instanceId); });
    if (!o.allowStartCombat)
        SpareBystanders(nearby, caster, target);
    // These buffs are asked of the aimed-at target alone, and they refuse the whole application,
    // bystanders included.
    if (o.checkAI) {
        if (ability->targetType == Ability::ETargetType::Hostile && target->HasDoNotAttackBuff())
            return false;
        if (ability->targetType == Ability::ETargetType::Friendly && target->HasDoNotHealBuff())
            return false;
    }

    // A delayed event comes back with its descriptor in `given`. Such a hit is not evaluated,
    // split or sent travelling again; otherwise its delay would start anew each time it fell due.
    const bool computed = given.empty();
    std::vector<Desc> descs;
    bool apply = true;
    AbilityDamageUse_t use;
    use.lockedEntities = &locked;
    use.lock = lock ? &*lock : nullptr;
    if (computed) {
        // Besides the pair it returns, the evaluation reports through `use`: the delay to the next
        // leg, the characters hit, the deferred actions and whether a collision was skipped.
        auto result = AbilityDamageEvaluation::GetCharacterDamage(entry, context, rng, caster, target, nearby, use);
        descs = std::move(result.first);
        apply = result.second;
    } else {
        descs = given;
    }
    if (noLock) {
        // A collision that could not be judged without locks is reported to the caller, who can
        // repeat the call with them. Leaving here is early enough: no event has been filed and no
        // packet sent.
        if (use.collisionSkipped)
            noLock->lockNeeded = true;
        if (noLock->lockNeeded && !noLock->ignoreLockNeeded)
            return false;
    }
    // Must come before the split: a delayed event has no field for ignoreStats, so that choice
    // survives only in the cleared bits of its descriptor.
    AdjustFlags(descs, o.ignoreStats, o.freeCast);
    if (computed)
        SplitDelayedHits(descs, entry, context, 0, caster, target, ability, damageIndex, o, time, world);

    const uint64_t projectileId = NetworkPacketDamageAnimation::NextProjectileId();
    // A nonzero repeat delay means that the damage travels, and its first leg is filed. With 0 a
    // computed hit lands at once, and 0x204 becomes 0x8204. Given hits get neither.
    const uint32_t travel = computed ? use.repeatDelay : 0;
    if (travel != 0) {
        MovingDamageLeg_t leg;
        leg.caster = caster;
        leg.target = target;
        leg.ability = ability;
        leg.damageIndex = damageIndex;
        leg.elapsed = travel;
        leg.casterPosition = context.casterPosition;
        leg.targetPosition = context.targetPosition;
        leg.direction = direction;
        // The next leg hands this record back to its own evaluation, so what was hit carries over
        // from leg to leg.
        leg.hitSet = use.hitCharacters;
        leg.projectileId = projectileId;
        leg.terrain = terrain;
        leg.instanceId = instanceId;
        leg.allowStartCombat = o.allowStartCombat;
        leg.levelOffset = o.levelOffset;
        leg.ignoreStats = o.ignoreStats;
        leg.freeCast = o.freeCast;
        world.FileTimedDamage(SharedPointer<TickEvent>(new TickEventMovingDamage(travel, std::move(leg))), time);
    } else if (computed) {
        sourceWord |= kLandsNow;
    }
    // The damage may reach characters whose involved players are not in the set yet. They are
    // added while the targets are still locked, and phase 3 locks the grown set.
    if (!noLock)
        for (const Desc& d : descs)
            if (d.target)
                set.AddInvolvedPlayers(*d.target, world);

    // The launch is shown with no lock held; its radius reads the caster's values, so it is
    // taken while they are still locked.
    DeferredActions_t actions = std::move(use.deferredActions);
    SharedPointer<NetworkPacketDamageAnimation> launch;
    if (travel != 0) {
        // Radius is given `actions` too, so it has to run before they are handed on or carried
        // out.
        const double radius = HitAnimation::Radius(entry, context, locked, actions);
        launch = HitAnimation::Make(target->GetID(), ability->id,
                               uint16_t((buffAbility ? kBuffLaunch : kLaunch) |
                                        NetworkPacketDamageAnimation::DamageIndexFlags(damageIndex) |
                                        TargetKindFlags(*target)),
                               context.targetPosition, VECTOR3<float>{float(rotation.x), float(rotation.y), float(rotation.z)},
                               radius, projectileId);
    }
    Release(lock);
    // The launch goes before the other actions in both branches. The queued one captures its
    // values by copy, since it runs after this function has returned.
    if (noLock) {
        if (launch)
            noLock->actions.emplace_back([terrain, targetPosition, instanceId, launch] {
                Host<CombatSurroundings>::Get().SendToNearbyPlayers(*terrain, targetPosition, instanceId,
                                                                    SharedPointer<NetworkPacket>(launch));
            });
        for (std::function<void()>& action : actions)
            noLock->actions.push_back(std::move(action));
    } else {
        if (launch)
            world.SendToNearbyPlayers(*terrain, targetPosition, instanceId, SharedPointer<NetworkPacket>(launch));
        RunActions(actions);
    }

    // Phase 3: the damage core under a fresh lock of everyone involved.
    LockAll(lock, set, noLock);
    // Either side may have died while the launch was being sent. The launch and the events filed
    // above are not taken back by this return.
    if (!Admitted(*caster, *target, *ability, o))
        return false;
    if (apply) {
        const Application_t a{caster,         target,   *ability, entry,          damageIndex,      sourceWord,
                              terrain,        instanceId, time,   o.levelOffset,  o.allowDeadTarget};
        CallDamageCore(a, descs, nearby, set.all, lock ? &*lock : nullptr, noLock);
    }
    return true;
}

// One leg of moving damage. It evaluates what is hit from `elapsed` on, then either files the next
// leg or shows the arrival, never both, and last calls the damage core. Each false return comes
// before the filing and so ends the chain. Neither Admitted nor Silenced is asked here: those were
// questions for the launch.
bool AbilityHits::ApplyMovingDamage(const MovingDamageLeg_t& leg, TIME due) {
    const SharedPointer<const Ability>& ability = leg.ability;
    if (!ability || leg.damageIndex >= ability->damage.size() || !ability->damage[leg.damageIndex])
        return false;
    const AbilityDamage& entry = *ability->damage[leg.damageIndex];
    CombatSurroundings& world = Host<CombatSurroundings>::Get();
    // The leg does not keep its terrain alive; once the terrain is gone, the chain ends without a
    // packet.
    const SharedPointer<Terrain> terrain = leg.terrain.Lock();
    if (!terrain)
        return false;
    const SharedPointer<CharacterBase>& caster = leg.caster;
    const bool buffAbility = ability->source == kBuffAbilityOrigin;
    const uint16_t arrivalFlags =
        uint16_t((buffAbility ? kBuffArrival : kArrival) | NetworkPacketDamageAnimation::DamageIndexFlags(leg.damageIndex));
    const VECTOR3<double> storedTarget = leg.targetPosition.ToVECTOR3();
    std::optional<MULTILOCK> lock;

    // A leg whose caster left lands where it was aimed and hurts nobody: no one is there to
    // answer for the hit.
    bool casterThere = false;
    if (caster) {
        // Only the caster is needed at this point, so it is named for both places of the pair.
        LockPair(lock, caster, caster);
        casterThere = StillThere(*caster, terrain, leg.instanceId);
        Release(lock);
    }
    if (!casterThere) {
        world.SendToNearbyPlayers(*terrain, storedTarget, leg.instanceId,
                                  SharedPointer<NetworkPacket>(HitAnimation::Make(0, ability->id, arrivalFlags, leg.targetPosition,
                                                                             {}, 0.0, leg.projectileId)));
        return false;
    }

    // Phase 1: the caster and the target, when it is still on the terrain of the launch.
    LockSet_t set;
    SharedPointer<CharacterBase> target = leg.target;
    // The search follows a target that is still there, while the context and the arrival keep the
    // point aimed at on launch.
    VECTOR3<double> centre = storedTarget;
    LockPair(lock, caster, target ? target : caster);
    // A target that left does not end the leg: it goes on with a null target and can still hit
    // others around the stored point.
    if (target && !StillThere(*target, terrain, target->GetTerrainInstanceID()))
        target = nullptr;
    if (target) {
        if (!AttitudeAllows(*target, *caster, *ability))
            return false;
        centre = target->GetPosition();
        set.AddInvolvedPlayers(*target, world);
    }
    const uint64_t instanceId = caster->GetTerrainInstanceID();
    Release(lock);

    XOrShift_RNG_64 rng;
    // Positions and direction are those of the launch, so every leg is evaluated on the same path
    // however the caster or target has moved since.
    AbilityDamage::Context_t context(caster, target, terrain, due, leg.casterPosition, leg.targetPosition, leg.direction);
    const uint16_t sourceWord = buffAbility ? kLegBuffAbilitySource : kLegAbilitySource;

    // Phase 2: everyone around, locked together.
    Characters nearby;
    world.CollectCharactersInRadius(*terrain, centre, kGatherRadius, instanceId, nearby);
    for (const SharedPointer<CharacterBase>& c : nearby)
        set.Add(c);
    set.Add(target);
    set.Add(caster);
    LockedEntities_t locked;
    for (const SharedPointer<CharacterBase>& c : set.all)
        locked.insert(c.get());
    LockAll(lock, set, false);
    std::erase_if(nearby, [&](const SharedPointer<CharacterBase>& c) { return !StillThere(*c, terrain, instanceId); });
    if (!leg.allowStartCombat)
        SpareBystanders(nearby, caster, target);

    AbilityDamageUse_t use;
    // The evaluation resumes where the leg before stopped, with the record of whom it hit.
    use.startOffset = leg.elapsed;
    use.hitCharacters = leg.hitSet;
    use.lockedEntities = &locked;
    use.lock = &*lock;
    auto [descs, apply] = AbilityDamageEvaluation::GetCharacterDamage(entry, context, rng, caster, target, nearby, use);
    (void)apply; // every leg applies what it hit
    AdjustFlags(descs, leg.ignoreStats, leg.freeCast);
    // Only the level offset and the free cast travel on to the delayed events; the options for
    // dead casters and targets keep their defaults.
    AbilityHitOptions_t delayed;
    delayed.levelOffset = leg.levelOffset;
    delayed.freeCast = leg.freeCast;
    SplitDelayedHits(descs, entry, context, leg.elapsed, caster, target, ability, leg.damageIndex, delayed, due,
                     world);

    DeferredActions_t actions = std::move(use.deferredActions);
    SharedPointer<NetworkPacketDamageAnimation> arrival;
    if (use.repeatDelay != 0) {
        // Copying the leg keeps the projectile id and the launch positions, so only the progress
        // changes. `elapsed` is a running total, while the event waits for the step alone: 200
        // elapsed and a repeat delay of 300 give 500 for the next leg, due 300 after this one.
        MovingDamageLeg_t next = leg;
        next.elapsed = leg.elapsed + use.repeatDelay;
        next.hitSet = use.hitCharacters;
        world.FileTimedDamage(SharedPointer<TickEvent>(new TickEventMovingDamage(use.repeatDelay, std::move(next))), due);
    } else {
        arrival = HitAnimation::Make(use.beamEndDelay, ability->id, arrivalFlags, leg.targetPosition, {},
                                HitAnimation::Radius(entry, context, locked, actions), leg.projectileId);
    }
    for (const Desc& d : descs)
        if (d.target)
            set.AddInvolvedPlayers(*d.target, world);
    Release(lock);
    if (arrival)
        world.SendToNearbyPlayers(*terrain, storedTarget, instanceId, SharedPointer<NetworkPacket>(arrival));
    RunActions(actions);

    // Phase 3: the damage core.
    LockAll(lock, set, false);
    // `target` may be null here, and a dead target is not allowed for, unlike in a use that asks
    // for it.
    const Application_t a{caster, target, *ability, entry, leg.damageIndex, sourceWord, terrain, instanceId, due,
                          leg.levelOffset, false};
    CallDamageCore(a, descs, nearby, set.all, &*lock, nullptr);
    return true;
}

// --- the timed events ---------------------------------------------------------------------------

TickEventDelayedDamage::TickEventDelayedDamage(uint32_t delayMs, SharedPointer<CharacterBase> caster,
                                               SharedPointer<CharacterBase> target,
                                               SharedPointer<const Ability> ability, uint16_t damageIndex,
                                               int16_t levelOffset, AbilityDamage_DamageDesc_t descriptor,
                                               bool freeCast, bool allowDeadCauser, bool allowDeadTarget)
    : TickEvent(1, EFirstRun::AfterInterval, int32_t(std::min<uint32_t>(delayMs, INT32_MAX))),
      caster(std::move(caster)), target(std::move(target)), ability(std::move(ability)), damageIndex(damageIndex),
      levelOffset(levelOffset), descriptors{std::move(descriptor)}, freeCast(freeCast),
      allowDeadCauser(allowDeadCauser), allowDeadTarget(allowDeadTarget) {}

// Lets go of the characters the event keeps alive. A tick after this does nothing, as
// ApplyAbilityDamage refuses a null caster or target.
void TickEventDelayedDamage::Cancel() {
    target = nullptr;
    caster = nullptr;
}

// The constructor stores exactly one descriptor, so the call takes the path for given hits. The
// hit is timed by `due`, the moment it was planned for. Its result is not looked at: the event
// finishes even when the hit is refused.
void TickEventDelayedDamage::DoTickAction() {
    AbilityHitOptions_t o;
    o.levelOffset = levelOffset;
    o.allowDeadCauser = allowDeadCauser;
    o.allowDeadTarget = allowDeadTarget;
    o.freeCast = freeCast;
    AbilityHits::ApplyAbilityDamage(target, caster, ability, uint16_t(damageIndex), descriptors, due, o);
    Finish();
}

// The limit comes before the cast: a travel of 3000000000 waits INT32_MAX instead of turning
// negative.
TickEventMovingDamage::TickEventMovingDamage(uint32_t travelMs, MovingDamageLeg_t leg)
    : TickEvent(1, EFirstRun::AfterInterval, int32_t(std::min<uint32_t>(travelMs, INT32_MAX))), leg(std::move(leg)) {}

// Unlike a cancelled delayed hit, a leg that ticks after this can still show its arrival at the
// stored point, since ApplyMovingDamage treats a null caster as one that left; it hurts nobody.
void TickEventMovingDamage::Cancel() {
    leg.target = nullptr;
    leg.caster = nullptr;
}

// An event carries one leg only. The next leg is a new event filed from `due`, so a late tick does
// not shift the legs after it.
void TickEventMovingDamage::DoTickAction() {
    AbilityHits::ApplyMovingDamage(leg, due);
    Finish();
}
