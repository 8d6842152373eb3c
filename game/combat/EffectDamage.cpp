#include "game/combat/EffectDamage.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/Host.h"
#include "core/Random.h"
#include "core/TickEvent.h"
#include "damage/AbilityDamageContext.h"
#include "damage/AbilityDamageEvaluation.h"
#include "game/combat/CombatKinds.h"
#include "game/combat/CombatSurroundings.h"
#include "game/combat/HitGathering.h"
#include "rules/AbilityDamage.h"
#include "rules/Buff.h"
#include "terrain/TerrainEffectType.h"
#include "world/characters/DamageCall.h"

namespace {
using namespace HitGathering;

// The source kind of a terrain effect's damage.
constexpr uint16_t kTerrainEffectSource = 9;

// The source word of an ability damage part fired from a terrain effect's place.
constexpr uint16_t kEffectPartSource = 0x20B;

// The source kind of a buff's own damage.
constexpr uint16_t kBuffSource = CombatKinds::kSourceBuff;

// Whether the target still carries `buff` under the key the causer gives it. Under the target's
// lock.
bool CarriesBuff(const CharacterBase& target, const SharedPointer<CharacterBase>& causer,
                 const Buff& buff) NO_THREAD_SAFETY_ANALYSIS {
    const BuffMap& buffs = target.GetBuffsConst();
    auto found = buffs.find(Entity::GetCauserKey(SharedPointer<Entity>(causer), buff));
    return found != buffs.end() && found->second.contains(buff.id);
}
// Gathers the characters around the target's place, locks them with the target and `other`, and
// keeps those still there. False when the target itself left while nothing was locked.
bool GatherAndLock(CombatSurroundings& world, const SharedPointer<CharacterBase>& target,
                   const SharedPointer<CharacterBase>& other, const SharedPointer<Terrain>& terrain,
                   const VECTOR3<double>& position, uint64_t instanceId, LockSet_t& set,
                   std::optional<MULTILOCK>& lock, Characters& nearby) NO_THREAD_SAFETY_ANALYSIS {
    world.CollectCharactersInRadius(*terrain, position, kGatherRadius, instanceId, nearby);
    for (const SharedPointer<CharacterBase>& c : nearby)
        set.Add(c);
    set.Add(target);
    set.Add(other);
    LockAll(lock, set);
    if (!StillThere(*target, terrain, instanceId))
        return false;
    std::erase_if(nearby, [&](const SharedPointer<CharacterBase>& c) { return !StillThere(*c, terrain, instanceId); });
    return true;
}

// One direct hit on `target` under the lock of `set`: `descs` gets its one description, and the
// call everything but the damage's kind, amount, attacker and source.
ApplyDamageCall_t DirectHit(std::vector<AbilityDamage_DamageDesc_t>& descs, const SharedPointer<CharacterBase>& target,
                            const Characters& nearby, const LockSet_t& set, MULTILOCK& lock,
                            const SharedPointer<Terrain>& terrain, uint64_t instanceId) {
    descs.assign(1, {});
    AbilityDamage_DamageDesc_t& d = descs.front();
    d.target = target;
    d.directHit = true;
    d.triggerFlags = ~uint64_t(0);
    ApplyDamageCall_t call;
    call.descs = &descs;
    call.nearby = nearby;
    call.locked = set.all;
    call.primaryTarget = target;
    call.lock = &lock;
    call.terrain = terrain;
    call.time = TIME::Now();
    call.instanceId = instanceId;
    return call;
}
} // namespace

bool EffectDamage::ApplyBuffDamage(const BuffDamage_t& damage) NO_THREAD_SAFETY_ANALYSIS {
    const SharedPointer<CharacterBase>& target = damage.target;
    if (!target || !damage.buff)
        return false;
    CombatSurroundings& world = Host<CombatSurroundings>::Get();
    std::optional<MULTILOCK> lock;
    LockSet_t set;
    SharedPointer<Terrain> terrain;
    VECTOR3<double> position;
    uint64_t instanceId = CombatKinds::kNoId;
    LockPair(lock, target, target);
    terrain = target->GetTerrain();
    if (!terrain)
        return false;
    position = target->GetPosition();
    instanceId = target->GetTerrainInstanceID();
    set.AddInvolvedPlayers(*target, world);
    Release(lock);

    Characters nearby;
    // A carrier that left while it was not locked is not hit where it stood.
    if (!GatherAndLock(world, target, damage.causer, terrain, position, instanceId, set, lock, nearby))
        return false;
    if (damage.requireBuff && !CarriesBuff(*target, damage.causer, *damage.buff))
        return false;

    std::vector<AbilityDamage_DamageDesc_t> descs;
    ApplyDamageCall_t call = DirectHit(descs, target, nearby, set, *lock, terrain, instanceId);
    descs.front().damageType = std::string(damage.damageType);
    descs.front().modifierMask = damage.flags;
    descs.front().amount = damage.amount;
    call.attacker = damage.causer;
    call.sourceId = damage.buff->id;
    call.sourceFlags = kBuffSource;
    CharacterBase::ApplyDamage(call);
    return true;
}

bool EffectDamage::ApplyTerrainEffectDamageAmount(const SharedPointer<CharacterBase>& target,
                                                  const TerrainEffectDamageAmount_t& damage,
                                                  const TerrainEffectDamageHost::Qualifies_t& qualifies)
    NO_THREAD_SAFETY_ANALYSIS {
    if (!target)
        return false;
    CombatSurroundings& world = Host<CombatSurroundings>::Get();
    std::optional<MULTILOCK> lock;
    LockSet_t set;
    SharedPointer<Terrain> terrain;
    VECTOR3<double> position;
    uint64_t instanceId = CombatKinds::kNoId;
    LockPair(lock, target, damage.owner);
    terrain = target->GetTerrain();
    if (!terrain || target->IsDead() || !target->IsInWorld())
        return false;
    // The entry's attitude: 0 only friends of the owner, 1 only its foes, 2 anybody.
    if (damage.attitude != 2 && damage.owner && damage.owner != target) {
        const bool friendly = target->GetAttitudeToward(damage.owner.get()).attitude == ATTITUDE_FRIENDLY;
        if ((damage.attitude == 0) != friendly)
            return false;
    }
    position = target->GetPosition();
    instanceId = target->GetTerrainInstanceID();
    set.AddInvolvedPlayers(*target, world);
    Release(lock);
    if (qualifies && !qualifies(target))
        return false;

    Characters nearby;
    if (!GatherAndLock(world, target, damage.owner, terrain, position, instanceId, set, lock, nearby) || target->IsDead())
        return false;

    std::vector<AbilityDamage_DamageDesc_t> descs;
    ApplyDamageCall_t call = DirectHit(descs, target, nearby, set, *lock, terrain, instanceId);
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
    CharacterBase::ApplyDamage(call);
    return true;
}

bool EffectDamage::ApplyTerrainEffectDamage(uint64_t typeId, uint64_t effectId, const VECTOR3<double>& position,
                                            const VECTOR3<double>& direction, const SharedPointer<CharacterBase>& caster,
                                            const AbilityDamage& part, TIME time,
                                            const std::vector<AbilityDamage_DamageDesc_t>& given)
    NO_THREAD_SAFETY_ANALYSIS {
    if (!caster)
        return false;
    CombatSurroundings& world = Host<CombatSurroundings>::Get();
    std::optional<MULTILOCK> lock;
    LockSet_t set;
    SharedPointer<Terrain> terrain;
    VECTOR3<double> casterPosition;
    uint64_t instanceId = CombatKinds::kNoId;
    LockPair(lock, caster, caster);
    if (caster->IsDead())
        return false;
    terrain = caster->GetTerrain();
    if (!terrain)
        return false;
    casterPosition = caster->GetPosition();
    instanceId = caster->GetTerrainInstanceID();
    Release(lock);

    XOrShift_RNG_64 rng;
    AbilityDamage::Context_t context(caster, SharedPointer<CharacterBase>(), terrain, time,
                                     UniversePositionHighPrecision_t::FromVECTOR3(casterPosition),
                                     UniversePositionHighPrecision_t::FromVECTOR3(position), direction);
    Characters nearby;
    world.CollectCharactersInRadius(*terrain, position, kGatherRadius, instanceId, nearby);
    for (const SharedPointer<CharacterBase>& c : nearby)
        set.Add(c);
    set.Add(caster);
    for (const AbilityDamage_DamageDesc_t& d : given)
        set.Add(d.target);
    LockedEntities_t locked;
    for (const SharedPointer<CharacterBase>& c : set.all)
        locked.insert(c.get());
    LockAll(lock, set);
    if (caster->IsDead())
        return false;
    std::erase_if(nearby, [&](const SharedPointer<CharacterBase>& c) { return !StillThere(*c, terrain, instanceId); });

    const bool computed = given.empty();
    std::vector<AbilityDamage_DamageDesc_t> descs;
    bool apply = true;
    AbilityDamageUse_t use;
    use.lockedEntities = &locked;
    use.lock = &*lock;
    if (computed) {
        auto result = AbilityDamageEvaluation::GetCharacterDamage(part, context, rng, caster, SharedPointer<CharacterBase>(),
                                                                  nearby, use);
        descs = std::move(result.first);
        apply = result.second;
        // The hits that land later come back as their own events; the type keeps the part alive.
        const SharedPointer<const TerrainEffectType> type = TerrainEffectType::GetType(typeId);
        for (AbilityDamage_DamageDesc_t& d : descs) {
            const uint32_t delay = AbilityDamageEvaluation::EvaluateForCharacter(part, context, d.target);
            if (delay == 0)
                continue;
            if (type)
                world.FileTimedDamage(
                    SharedPointer<TickEvent>(new TickEventLambda(
                        1, EFirstRun::AfterInterval, int32_t(delay),
                        [type, effectId, position, direction, caster, &part, hit = d](TickEventLambda&, TIME due) {
                            EffectDamage::ApplyTerrainEffectDamage(type->id, effectId, position, direction, caster,
                                                                   part, due, {hit});
                            return false;
                        })),
                    time);
            d.amount = 0.0;
            d.delayed = true;
        }
    } else {
        descs = given;
    }
    // Stand-in (subsystem 6): a part whose hits travel or come in waves (an area part with a
    // delay) deals only what its first step reaches, which for a delayed area is nothing; the
    // legs of its moving form, with their launch and arrival shown to players, are not filed.
    // Waits for the moving form of terrain-effect damage.
    for (const AbilityDamage_DamageDesc_t& d : descs)
        if (d.target)
            set.AddInvolvedPlayers(*d.target, world);
    DeferredActions_t actions = std::move(use.deferredActions);
    Release(lock);
    for (const std::function<void()>& action : actions)
        action();

    LockAll(lock, set);
    if (caster->IsDead())
        return false;
    if (!apply)
        return true;
    std::erase_if(descs, [&](const AbilityDamage_DamageDesc_t& d) {
        return !d.target || !StillThere(*d.target, terrain, d.target->GetTerrainInstanceID());
    });
    ApplyDamageCall_t call;
    call.descs = &descs;
    call.nearby = nearby;
    call.locked = set.all;
    call.attacker = caster;
    call.lock = &*lock;
    call.sourceId = effectId;
    call.sourceFlags = kEffectPartSource;
    call.terrain = terrain;
    call.time = time;
    call.targetBuff = part.buff.Lock();
    call.targetBuffStacks = part.buffStacks;
    call.attackerBuff = part.selfBuff.Lock();
    call.attackerBuffStacks = part.selfBuffStacks;
    call.damageIndex = uint16_t(part.index);
    call.instanceId = instanceId;
    call.allowDeadTarget = false;
    CharacterBase::ApplyDamage(call);
    return true;
}
