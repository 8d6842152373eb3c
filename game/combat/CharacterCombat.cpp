#include "game/combat/CharacterCombat.h"

#include "core/Matrix.h"
#include "core/Mutex.h"
#include "core/ThreadSafety.h"
#include "rules/Ability.h"
#include "damage/AbilityDamageEvaluation.h"
#include "items/Item.h"
#include "net/NetworkPacket.h"
#include "physics/Physics.h"
#include "terrain/TerrainRecords.h"
#include "world/players/PlayerCombat.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerWeaponAbilities.h"

// The completed cast's hit on the character it was aimed at, the first delivery of an ability's
// damage: no bystanders, no delays or projectiles. One function, so that the full delivery can
// take its place.
void CharacterCombat::ApplyAbilityDamage(const SharedPointer<CharacterBase>& target,
                                         const SharedPointer<CharacterBase>& caster,
                                         const SharedPointer<const Ability>& ability, uint16_t index, TIME due,
                                         bool freeCast) {
    // The source word of an ability hit that lands now.
    constexpr uint16_t kAbilitySource = 0x204, kBuffAbilitySource = 0x20A, kLandsNow = 0x8000;
    constexpr uint32_t kBuffAbilityOrigin = 1;
    constexpr uint64_t kCasterSideBits = 0xE;
    if (!ability || !caster || !target || index >= ability->damage.size() || !ability->damage[index])
        return;
    const AbilityDamage& entry = *ability->damage[index];
    MULTILOCK both(caster->GetMutex(), target->GetMutex());
    if (caster->IsDead() || target->IsDead() != ability->targetMustBeDead)
        return;
    const SharedPointer<Terrain> terrain = target->GetTerrain();
    if (!terrain)
        return;
    const Attitude_t attitude = target->GetAttitudeToward(caster.get());
    if (!attitude.interactionAllowed ||
        (ability->targetType == Ability::ETargetType::Hostile && attitude.attitude == ATTITUDE_FRIENDLY))
        return;
    XOrShift_RNG_64 rng;
    const VECTOR3<double> direction = MATRIX3::FromEulerAngles(target->GetRotation()).Transform({0, 0, 1});
    AbilityDamage::Context_t context(caster, target, terrain, due,
                                     UniversePositionHighPrecision_t::FromVECTOR3(caster->GetPosition()),
                                     UniversePositionHighPrecision_t::FromVECTOR3(target->GetPosition()), direction);
    LockedEntities_t locked{caster.get(), target.get()};
    AbilityDamageUse_t use;
    use.lockedEntities = &locked;
    const std::vector<SharedPointer<CharacterBase>> aimed{target};
    auto [descs, apply] = AbilityDamageEvaluation::GetCharacterDamage(entry, context, rng, caster, target, aimed, use);
    if (freeCast)
        for (AbilityDamage_DamageDesc_t& d : descs)
            d.modifierMask &= ~kCasterSideBits;
    if (apply) {
        const SharedPointer<CharacterBase> all[] = {target, caster};
        ApplyDamageCall_t call;
        call.descs = &descs;
        call.locked = all;
        call.attacker = caster;
        call.primaryTarget = target;
        call.lock = &both;
        call.sourceId = ability->id;
        call.sourceFlags =
            (ability->source == kBuffAbilityOrigin ? kBuffAbilitySource : kAbilitySource) | kLandsNow;
        call.terrain = terrain;
        call.time = due;
        call.targetBuff = entry.buff.Lock();
        call.targetBuffStacks = entry.buffStacks;
        call.attackerBuff = entry.selfBuff.Lock();
        call.attackerBuffStacks = entry.selfBuffStacks;
        call.damageIndex = index;
        call.instanceId = caster->GetTerrainInstanceID();
        CharacterBase::ApplyDamage(call);
    } else {
        both.Unlock();
    }
    for (const std::function<void()>& action : use.deferredActions)
        action();
}

SharedPointer<NetworkPacket> CharacterCombat::AbortCast(Player_t& player) {
    const SharedPointer<Player_t> self = HandleOf(player);
    return ::AbortCast(self, false);
}

double CharacterCombat::SweepThroughTerrain(const SharedPointer<CharacterBase>& viewer, Terrain& terrain,
                                            const CollisionRay<double>& ray, double length, TIME time,
                                            const PhaseSet_t& phases, uint64_t instanceId, bool holdChunkLocks) {
    const SharedPointer<Player_t> player = CharacterAsPlayer(viewer);
    TerrainRecords::Cell_t cell{};
    uint8_t face = 0;
    TerrainRecords::BlockDataType block = 0;
    Physics::ChunkLockHolder_t holder;
    const double travelled = Physics::SweepThroughTerrain(terrain, ray, 0.0, length, Physics::CollectBlockBoxes, cell,
                                                          face, block, player, time, phases, instanceId,
                                                          holdChunkLocks, &holder);
    holder.lock.reset();
    return travelled;
}

// The evaluation runs under the locks of the characters it reads, the player's among them.
bool CharacterCombat::GetAbilityWeaponType(const CharacterBase& character, const Ability& ability,
                                           std::string& weaponType) NO_THREAD_SAFETY_ANALYSIS {
    const Player_t* player = CharacterAsPlayer(character);
    return player && PlayerHasAbility(*player, ability, weaponType);
}

uint8_t CharacterCombat::GetTalentRank(const CharacterBase& character, uint64_t talentId) NO_THREAD_SAFETY_ANALYSIS {
    const Player_t* player = CharacterAsPlayer(character);
    return player ? GetWieldedTalentRank(*player, talentId) : 0;
}

void CharacterCombat::FillTargetFacts(const CharacterBase& candidate, const CharacterBase*,
                                      NpcAbility_t::CandidateFacts_t& facts) NO_THREAD_SAFETY_ANALYSIS {
    const Player_t* player = CharacterAsPlayer(candidate);
    const ItemWeapon::WeaponType_t* weapon = player ? GetWieldedWeaponType(*player) : nullptr;
    if (!weapon)
        return;
    facts.hasRole = true;
    facts.role = weapon->role;
    facts.ranged = weapon->ranged;
}

std::function<void()> CharacterCombat::ToAction(const ModifyValueTalentBuffDesc_t& record,
                                                const SharedPointer<CharacterBase>& character) {
    return AbilityDamageEvaluation::ToFunction(record, character);
}
