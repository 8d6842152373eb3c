#include "game/combat/EffectDamage.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/Host.h"
#include "damage/AbilityDamageContext.h"
#include "game/combat/CombatKinds.h"
#include "game/combat/CombatSurroundings.h"
#include "game/combat/HitGathering.h"
#include "rules/Buff.h"
#include "world/characters/DamageCall.h"

namespace {
using namespace HitGathering;

// The source kind of a terrain effect's damage.
constexpr uint16_t kTerrainEffectSource = 9;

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
