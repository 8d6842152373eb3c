#include "game/combat/EffectDamage.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/Host.h"
#include "core/Random.h"
#include "core/TickEvent.h"
#include "damage/AbilityDamageContext.h"
#include "damage/AbilityDamageEvaluation.h"
#include "game/combat/CombatCharacters.h"
#include "game/combat/CombatKinds.h"
#include "game/combat/CombatSurroundings.h"
#include "game/combat/DamageResolution.h"
#include "game/combat/HitAnimation.h"
#include "game/combat/HitGathering.h"
#include "net/packets/CombatPackets.h"
#include "rules/AbilityDamage.h"
#include "rules/Buff.h"
#include "terrain/TerrainEffectType.h"
#include "world/characters/DamageCall.h"

namespace {
using namespace HitGathering;
using Desc = AbilityDamage_DamageDesc_t;

// The source kind of a terrain effect's damage.
constexpr uint16_t kTerrainEffectSource = 9;

// The source word of an ability damage part fired from a terrain effect's place, and of a leg
// of its moving form.
constexpr uint16_t kEffectPartSource = 0x20B, kEffectLegSource = 0xB;

// Animation flags of a terrain effect's damage, and of the arrival of its moving form.
constexpr uint16_t kEffectAnimation = 0xB, kEffectArrival = 0x4B;

// The reference of an animation that names no character.
constexpr uint64_t kNoReference = ~uint64_t(0);

// The source kind of a buff's own damage.
constexpr uint16_t kBuffSource = CombatKinds::kSourceBuff;

// Whether the target still carries `buff` under the key the causer gives it. Under the target's
// lock.
bool CarriesBuff(const CharacterBase& target, const SharedPointer<CharacterBase>& causer,
                 const Buff& buff) {
    const BuffMap& buffs = target.GetBuffsConst();
    auto found = buffs.find(Entity::GetCauserKey(SharedPointer<Entity>(causer), buff));
    return found != buffs.end() && found->second.contains(buff.id);
}

// Whether `npc` is led by a player, or by an NPC that may be attacked or targeted: the pets the
// wild leave alone, and the side an owner-less effect counts as hostile.
bool LedByPlayerSide(CombatCharacters& characters, const CharacterBase& npc) {
    CombatCharacters::NpcFacts_t facts, leader;
    if (!characters.GetNpcFacts(npc, facts) || !facts.controller)
        return false;
    if (facts.ControllerIsPlayer())
        return true;
    return characters.GetNpcFacts(*facts.controller, leader) && (leader.flags & ContextFlags::attackableMask);
}

// An NPC nobody tames: none leads it, or an NPC that may be neither attacked nor targeted does.
bool IsWild(CombatCharacters& characters, const CharacterBase& npc) {
    CombatCharacters::NpcFacts_t facts, leader;
    if (!characters.GetNpcFacts(npc, facts))
        return false;
    if (!facts.controller)
        return true;
    return characters.GetNpcFacts(*facts.controller, leader) && !(leader.flags & ContextFlags::attackableMask);
}

// Whether an effect entry of `attitude` (0: for the owner's friends; otherwise for the others)
// reaches `target`. Without an owner only players and NPCs are reached, each on the side it
// stands: players and their pets hostile, other NPCs friendly when clients are shown them
// neutral or hostile. Under the locks of the target and the owner.
bool EffectReaches(CombatCharacters& characters, const CharacterBase& target, const CharacterBase* owner,
                   int32_t attitude) {
    const bool forFriends = attitude == 0;
    const uint32_t type = target.GetCharacterType();
    if (owner) {
        const Attitude_t relation = GetAttitude(target.GetCharacterContext(), owner->GetCharacterContext());
        if (!relation.interactionAllowed || (relation.attitude == ATTITUDE_FRIENDLY) != forFriends)
            return false;
        const bool protectedPet = type == CombatKinds::kNpc && LedByPlayerSide(characters, target);
        return !(protectedPet && owner->GetCharacterType() == CombatKinds::kNpc && IsWild(characters, *owner));
    }
    if (type == CombatKinds::kPlayer)
        return !forFriends;
    if (type != CombatKinds::kNpc)
        return false;
    CombatCharacters::NpcFacts_t facts;
    characters.GetNpcFacts(target, facts);
    const bool friendly = !LedByPlayerSide(characters, target) && (facts.publishedFlags & 0x3);
    return friendly == forFriends;
}

// Where a hit centred on a character lands, as read under its lock.
struct Centre_t {
    SharedPointer<Terrain> terrain;
    VECTOR3<double> position{0, 0, 0};
    uint64_t instanceId = CombatKinds::kNoId;
};

// The first phase of a hit centred on `target`: under the lock of the target and `other`, its
// terrain, place and instance, and the online players that fought it into `set`. False when the
// target is dead, has no terrain, or `admit` (asked under the lock) refuses.
bool ReadCentre(const SharedPointer<CharacterBase>& target, const SharedPointer<CharacterBase>& other,
                CombatSurroundings& world, LockSet_t& set, Centre_t& centre,
                const std::function<bool()>& admit = {}) {
    std::optional<MULTILOCK> lock;
    LockPair(lock, target, other);
    centre.terrain = target->GetTerrain();
    if (!centre.terrain || target->IsDead() || (admit && !admit()))
        return false;
    centre.position = target->GetPosition();
    centre.instanceId = target->GetTerrainInstanceID();
    set.AddInvolvedPlayers(*target, world);
    return true;
}

// Gathers the characters around `centre`, locks them with the target and `other`, and keeps
// those still there. False when the target itself left while nothing was locked.
bool GatherAndLock(CombatSurroundings& world, const SharedPointer<CharacterBase>& target,
                   const SharedPointer<CharacterBase>& other, const Centre_t& centre, LockSet_t& set,
                   std::optional<MULTILOCK>& lock, Characters& nearby) {
    world.CollectCharactersInRadius(*centre.terrain, centre.position, kGatherRadius, centre.instanceId, nearby);
    for (const SharedPointer<CharacterBase>& c : nearby)
        set.Add(c);
    set.Add(target);
    set.Add(other);
    LockAll(lock, set);
    if (!StillThere(*target, centre.terrain, centre.instanceId))
        return false;
    std::erase_if(nearby,
                  [&](const SharedPointer<CharacterBase>& c) { return !StillThere(*c, centre.terrain, centre.instanceId); });
    return true;
}

// One direct hit on `target` under the lock of `set`: `descs` gets its one description, and the
// call everything but the damage's kind, amount, attacker and source.
ApplyDamageCall_t DirectHit(std::vector<Desc>& descs, const SharedPointer<CharacterBase>& target,
                            const Characters& nearby, const LockSet_t& set, MULTILOCK& lock, const Centre_t& centre) {
    descs.assign(1, {});
    Desc& d = descs.front();
    d.target = target;
    d.directHit = true;
    d.triggerFlags = ~uint64_t(0);
    ApplyDamageCall_t call;
    call.descs = &descs;
    call.nearby = nearby;
    call.locked = set.all;
    call.primaryTarget = target;
    call.lock = &lock;
    call.terrain = centre.terrain;
    call.time = TIME::Now();
    call.instanceId = centre.instanceId;
    return call;
}

// The animation of a terrain effect's damage at its place: flags with the entry's index.
SharedPointer<NetworkPacket> EffectAnimation(uint64_t reference, uint64_t effectId, uint16_t kind, uint16_t damageIndex,
                                             const VECTOR3<double>& position, const VECTOR3<float>& angles,
                                             double radius, uint64_t projectileId) {
    return SharedPointer<NetworkPacket>(HitAnimation::Make(
        reference, effectId, uint16_t(kind | NetworkPacketDamageAnimation::DamageIndexFlags(damageIndex)),
        UniversePositionHighPrecision_t::FromVECTOR3(position), angles, radius, projectileId));
}

// One firing of a terrain effect's ability part: at once (no `leg`), or at the end of a leg of
// its moving form.
struct Firing_t {
    SharedPointer<const TerrainEffectType> type; // owns `part`; may be empty for an immediate firing
    uint64_t effectId;
    const VECTOR3<double>& position;
    const VECTOR3<double>& direction;
    const SharedPointer<CharacterBase>& caster;
    const AbilityDamage& part;
    TIME time;
    const std::vector<Desc>& given; // immediate only: dealt as they stand when not empty
    const EffectDamageLeg_t* leg;
};

// The hit of `d` that lands `delay - elapsed` ms later: an event of its own that deals it at once.
void FileDelayedHit(CombatSurroundings& world, const Firing_t& f, const Desc& d, uint32_t interval) {
    const SharedPointer<const TerrainEffectType> type = f.type;
    const uint64_t effectId = f.effectId;
    const VECTOR3<double> position = f.position, direction = f.direction;
    auto caster = std::make_shared<SharedPointer<CharacterBase>>(f.caster);
    const AbilityDamage* part = &f.part;
    world.FileTimedDamage(
        SharedPointer<TickEvent>(new TickEventLambda(
            1, EFirstRun::AfterInterval, int32_t(std::min<uint32_t>(interval, INT32_MAX)),
            [type, effectId, position, direction, caster, part, hit = d](TickEventLambda&, TIME due) {
                if (*caster)
                    EffectDamage::ApplyTerrainEffectDamage(type->id, effectId, position, direction, *caster, *part,
                                                           due, {hit});
                return false;
            },
            [caster](TickEventLambda&) { *caster = nullptr; })),
        f.time);
}

// The next leg of a moving part, due `travel` ms after `from`.
void FileLeg(CombatSurroundings& world, EffectDamageLeg_t next, uint32_t travel, TIME from) {
    auto leg = std::make_shared<EffectDamageLeg_t>(std::move(next));
    world.FileTimedDamage(SharedPointer<TickEvent>(new TickEventLambda(
                              1, EFirstRun::AfterInterval, int32_t(std::min<uint32_t>(travel, INT32_MAX)),
                              [leg](TickEventLambda&, TIME due) {
                                  EffectDamage::ApplyMovingTerrainEffectDamage(*leg, due);
                                  return false;
                              },
                              [leg](TickEventLambda&) { leg->caster = nullptr; })),
                          from);
}

bool Fire(const Firing_t& f) {
    const SharedPointer<CharacterBase>& caster = f.caster;
    if (!caster)
        return false;
    const bool moving = f.leg != nullptr;
    // Only an immediate firing asks whether its caster still lives: a moving part goes on as
    // it was launched.
    auto casterGone = [&] { return !moving && caster->IsDead(); };
    CombatSurroundings& world = Host<CombatSurroundings>::Get();
    std::optional<MULTILOCK> lock;
    LockSet_t set;
    SharedPointer<Terrain> terrain;
    UniversePositionHighPrecision_t casterPosition;
    uint64_t instanceId = CombatKinds::kNoId;
    LockPair(lock, caster, caster);
    if (casterGone())
        return false;
    terrain = caster->GetTerrain();
    if (!terrain)
        return false;
    casterPosition = moving ? f.leg->casterPosition : UniversePositionHighPrecision_t::FromVECTOR3(caster->GetPosition());
    instanceId = caster->GetTerrainInstanceID();
    Release(lock);

    XOrShift_RNG_64 rng;
    AbilityDamage::Context_t context(caster, SharedPointer<CharacterBase>(), terrain, f.time, casterPosition,
                                     UniversePositionHighPrecision_t::FromVECTOR3(f.position), f.direction);
    Characters nearby;
    world.CollectCharactersInRadius(*terrain, f.position, kGatherRadius, instanceId, nearby);
    for (const SharedPointer<CharacterBase>& c : nearby)
        set.Add(c);
    set.Add(caster);
    for (const Desc& d : f.given)
        set.Add(d.target);
    LockedEntities_t locked;
    for (const SharedPointer<CharacterBase>& c : set.all)
        locked.insert(c.get());
    LockAll(lock, set);
    if (casterGone())
        return false;
    std::erase_if(nearby, [&](const SharedPointer<CharacterBase>& c) { return !StillThere(*c, terrain, instanceId); });

    const bool computed = f.given.empty();
    const uint32_t elapsed = moving ? f.leg->elapsed : 0;
    std::vector<Desc> descs;
    bool apply = true;
    AbilityDamageUse_t use;
    use.startOffset = elapsed;
    if (moving)
        use.hitCharacters = f.leg->hitSet;
    use.lockedEntities = &locked;
    use.lock = &*lock;
    if (computed) {
        auto result = AbilityDamageEvaluation::GetCharacterDamage(f.part, context, rng, caster,
                                                                  SharedPointer<CharacterBase>(), nearby, use);
        descs = std::move(result.first);
        apply = result.second;
        // The hits that land later come back as their own events; the type keeps the part alive.
        for (Desc& d : descs) {
            const uint32_t delay = AbilityDamageEvaluation::EvaluateForCharacter(f.part, context, d.target);
            if (delay <= elapsed)
                continue;
            if (f.type)
                FileDelayedHit(world, f, d, delay - elapsed);
            d.amount = 0.0;
            d.delayed = true;
        }
    } else {
        descs = f.given;
    }

    // A part that still travels goes on with its next leg; the launch and the arrival are shown
    // with the radius read while the caster's values are locked.
    const uint16_t damageIndex = uint16_t(f.part.index);
    const uint64_t projectileId = moving ? f.leg->projectileId : NetworkPacketDamageAnimation::NextProjectileId();
    DeferredActions_t actions = std::move(use.deferredActions);
    SharedPointer<NetworkPacket> animation;
    if (use.repeatDelay != 0 && f.type) {
        EffectDamageLeg_t next;
        next.type = f.type;
        next.effectId = f.effectId;
        next.position = f.position;
        next.direction = f.direction;
        next.caster = caster;
        next.part = &f.part;
        next.elapsed = elapsed + use.repeatDelay;
        next.casterPosition = casterPosition;
        next.hitSet = use.hitCharacters;
        next.projectileId = projectileId;
        FileLeg(world, std::move(next), use.repeatDelay, f.time);
        if (!moving)
            animation = EffectAnimation(kNoReference, f.effectId, kEffectAnimation, damageIndex, f.position,
                                        HitAnimation::Facing(f.direction),
                                        HitAnimation::Radius(f.part, context, locked, actions), projectileId);
    } else if (moving) {
        animation = EffectAnimation(use.beamEndDelay, f.effectId, kEffectArrival, damageIndex, f.position, {},
                                    HitAnimation::Radius(f.part, context, locked, actions), projectileId);
    }
    for (const Desc& d : descs)
        if (d.target)
            set.AddInvolvedPlayers(*d.target, world);
    Release(lock);
    if (animation)
        world.SendToNearbyPlayers(*terrain, f.position, instanceId, animation);
    for (const std::function<void()>& action : actions)
        action();

    LockAll(lock, set);
    if (casterGone())
        return false;
    if (!apply)
        return true;
    std::erase_if(descs, [&](const Desc& d) {
        return !d.target || !StillThere(*d.target, terrain, d.target->GetTerrainInstanceID());
    });
    ApplyDamageCall_t call;
    call.descs = &descs;
    call.nearby = nearby;
    call.locked = set.all;
    call.attacker = caster;
    call.lock = &*lock;
    call.sourceId = f.effectId;
    call.sourceFlags = moving ? kEffectLegSource : kEffectPartSource;
    call.terrain = terrain;
    call.time = f.time;
    call.targetBuff = f.part.buff.Lock();
    call.targetBuffStacks = f.part.buffStacks;
    call.attackerBuff = f.part.selfBuff.Lock();
    call.attackerBuffStacks = f.part.selfBuffStacks;
    call.damageIndex = damageIndex;
    call.instanceId = instanceId;
    call.allowDeadTarget = false;
    DamageCore::Apply(call);
    return true;
}
} // namespace

bool EffectDamage::ApplyBuffDamage(const BuffDamage_t& damage) {
    const SharedPointer<CharacterBase>& target = damage.target;
    if (!target || !damage.buff)
        return false;
    CombatSurroundings& world = Host<CombatSurroundings>::Get();
    LockSet_t set;
    Centre_t centre;
    if (!ReadCentre(target, target, world, set, centre))
        return false;

    std::optional<MULTILOCK> lock;
    Characters nearby;
    // A carrier that left while it was not locked is not hit where it stood.
    if (!GatherAndLock(world, target, damage.causer, centre, set, lock, nearby))
        return false;
    if (damage.requireBuff && !CarriesBuff(*target, damage.causer, *damage.buff))
        return false;

    std::vector<Desc> descs;
    ApplyDamageCall_t call = DirectHit(descs, target, nearby, set, *lock, centre);
    descs.front().damageType = std::string(damage.damageType);
    descs.front().modifierMask = damage.flags;
    descs.front().amount = damage.amount;
    call.attacker = damage.causer;
    call.sourceId = damage.buff->id;
    call.sourceFlags = kBuffSource;
    DamageCore::Apply(call);
    return true;
}

bool EffectDamage::ApplyTerrainEffectDamageAmount(const SharedPointer<CharacterBase>& target,
                                                  const TerrainEffectDamageAmount_t& damage,
                                                  const TerrainEffectDamageHost::Qualifies_t& qualifies) {
    if (!target)
        return false;
    CombatSurroundings& world = Host<CombatSurroundings>::Get();
    LockSet_t set;
    Centre_t centre;
    const auto admitted = [&]() {
        return target->IsInWorld() && EffectReaches(world.Characters(), *target, damage.owner.get(), damage.attitude);
    };
    if (!ReadCentre(target, damage.owner, world, set, centre, admitted))
        return false;
    if (qualifies && !qualifies(target))
        return false;

    std::optional<MULTILOCK> lock;
    Characters nearby;
    if (!GatherAndLock(world, target, damage.owner, centre, set, lock, nearby) || target->IsDead())
        return false;

    std::vector<Desc> descs;
    ApplyDamageCall_t call = DirectHit(descs, target, nearby, set, *lock, centre);
    descs.front().damageType = damage.damageType;
    descs.front().amount = damage.amount;
    call.attacker = damage.owner;
    call.sourceId = damage.effectId;
    call.sourceFlags = kTerrainEffectSource;
    call.targetBuff = damage.buff;
    call.targetBuffStacks = uint32_t(std::max(damage.buffStacks, 0));
    call.attackerBuff = damage.owner ? damage.selfBuff : SharedPointer<const Buff>();
    call.attackerBuffStacks = uint32_t(std::max(damage.selfBuffStacks, 0));
    call.damageIndex = damage.index;
    call.allowDeadTarget = false;
    DamageCore::Apply(call);
    Release(lock);
    // The players near the effect see it strike.
    world.SendToNearbyPlayers(*centre.terrain, damage.position, centre.instanceId,
                              EffectAnimation(kNoReference, damage.effectId, kEffectAnimation, damage.index,
                                              damage.position, HitAnimation::Facing(damage.direction), 0.0,
                                              NetworkPacketDamageAnimation::NextProjectileId()));
    return true;
}

bool EffectDamage::ApplyTerrainEffectDamage(uint64_t typeId, uint64_t effectId, const VECTOR3<double>& position,
                                            const VECTOR3<double>& direction, const SharedPointer<CharacterBase>& caster,
                                            const AbilityDamage& part, TIME time, const std::vector<Desc>& given) {
    return Fire({TerrainEffectType::GetType(typeId), effectId, position, direction, caster, part, time, given, nullptr});
}

bool EffectDamage::ApplyMovingTerrainEffectDamage(const EffectDamageLeg_t& leg, TIME due) {
    if (!leg.part)
        return false;
    static const std::vector<Desc> kNone;
    return Fire({leg.type, leg.effectId, leg.position, leg.direction, leg.caster, *leg.part, due, kNone, &leg});
}
