// The consequences of a resolved hit, in order, under the damage call's locks.
#include "game/combat/HitConsequences.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/JobManager.h"
#include "damage/AbilityDamageContext.h"
#include "formulas/CompiledFormula.h"
#include "game/combat/CombatKinds.h"
#include "game/combat/DamageRecords.h"
#include "rules/Ability.h"
#include "rules/Buff.h"
#include "world/characters/CharacterBuff.h"

namespace HitConsequenceSteps {

// The flags of triggered damage: every modifier, less the attacker's multiplier when the
// amount already follows the hit (its formulas read the hit's damage).
constexpr uint64_t kAllFlags = ~uint64_t(0);
constexpr uint64_t kAttackerMultiplier = 0x2;
constexpr uint32_t kTargetAttacker = 1;
// A hit wears one unit per tenth of the maximum health it took; a death by an NPC costs a tenth
// of the full durability.
constexpr double kWearSteps = 10.0;
constexpr uint64_t kDeathWearShare = 10;

double Uniform(XOrShift_RNG_64& rng) { return double(rng.Next()) * 0x1p-64; }

bool MayFight(const CharacterBase& a, const CharacterBase& b) {
    const Attitude_t attitude = a.GetAttitudeToward(&b);
    return attitude.attitude != ATTITUDE_FRIENDLY && attitude.interactionAllowed;
}

// A revived character joins the fights of its reviver against the characters standing by.
void JoinReviversFights(const ResolvedHit_t& hit) {
    if (!hit.attacker || hit.desc.reviveShare == 0 || hit.desc.delayed)
        return;
    std::vector<SharedPointer<CharacterBase>> opponents;
    for (const auto& [key, entry] : hit.attacker->threat) {
        const SharedPointer<CharacterBase>& other = entry.other;
        if (other && std::any_of(hit.nearby.begin(), hit.nearby.end(),
                                 [&other](const SharedPointer<CharacterBase>& n) { return n == other; }))
            opponents.push_back(other);
    }
    for (const SharedPointer<CharacterBase>& opponent : opponents)
        if (MayFight(*hit.attacker, *opponent))
            CharacterBase::EnterCombatWith(hit.target, opponent);
}

// The target's "damageOnHit" / "damageOnHeal" buffs strike back.
void StrikeBack(const ResolvedHit_t& hit, XOrShift_RNG_64& rng) {
    const bool healed = hit.amount < 0;
    struct Triggered_t {
        SharedPointer<CharacterBase> hitWho;
        SharedPointer<CharacterBase> source;
        double amount;
        uint64_t flags;
        std::string damageType;
        SharedPointer<const Buff> definition;
    };
    std::vector<Triggered_t> triggered;
    for (const auto& [causer, buffs] : hit.target->GetBuffsConst()) {
        for (const auto& [id, buff] : buffs) {
            if (!buff || !buff->definition)
                continue;
            for (const Buff::DamageOnHit_t& trigger : buff->definition->damageOnHit) {
                if (bool(trigger.onHeal) != healed)
                    continue;
                if (trigger.casterOnly &&
                    (!hit.attacker || BuffCauserKey_t{hit.attacker->GetEntityType(), hit.attacker->GetID()} != causer))
                    continue;
                if (trigger.targetAttacker == kTargetAttacker && !hit.attacker)
                    continue;
                if (!(trigger.mask & hit.desc.triggerFlags))
                    continue;
                if (!(trigger.probability >= Uniform(rng)))
                    continue;
                Buff::Context_t context;
                context.inputDamage = hit.normal;
                const double lo = trigger.minAmount ? trigger.minAmount->Evaluate(&context) : 0.0;
                const double hi = trigger.maxAmount ? trigger.maxAmount->Evaluate(&context) : 0.0;
                const double amount = lo + (hi - lo) * Uniform(rng);
                SharedPointer<CharacterBase> source;
                if (causer == kSharedBuffCauser)
                    source = hit.target;
                else if (SharedPointer<Entity> caster = buff->caster.Lock())
                    source = SharedPointer<CharacterBase>(caster);
                triggered.push_back({trigger.targetAttacker == kTargetAttacker ? hit.attacker : hit.target, source,
                                     amount, context.inputUsed ? kAllFlags & ~kAttackerMultiplier : kAllFlags,
                                     trigger.damageType, buff->definition});
            }
        }
    }
    // Dealt once the hit has finished and its locks are released; the damage takes its own.
    for (Triggered_t& t : triggered)
        JobManager::AddNewJob(EQueuePriority::TimeCritical,
                              SharedPointer<QueueJob>(new QueueJobLambda([t = std::move(t)] {
                                  CharacterBase::ApplyBuffDamage(t.hitWho, t.source, t.amount, t.flags, t.damageType,
                                                                 t.definition, false);
                              })));
}

// An ability hit reaches the achievements of an attacker that fights the target.
void ReportAbilityHit(const ResolvedHit_t& hit) {
    if (!hit.attacker || hit.desc.delayed || hit.sourceKind != CombatKinds::kSourceAbility || !hit.ability)
        return;
    auto entry = hit.target->threat.find(hit.attacker.get());
    if (entry == hit.target->threat.end() || !entry->second.other)
        return;
    Character_t::RaiseAchievementEvent(*entry->second.other, "HitByAbility:" + hit.ability->name);
}

// Damage wears a player's equipment: one unit per tenth of the maximum health the hit took, one
// more by chance for what is left over; a death by an NPC costs a tenth of the full durability.
void WearEquipment(const ResolvedHit_t& hit, bool killed, CombatCharacters& characters, XOrShift_RNG_64& rng,
                   DamageTargetResult_t& result) {
    if (!(hit.final > 0))
        return;
    CombatCharacters::PlayerVitals_t vitals;
    if (!characters.GetPlayerVitals(*hit.target, vitals))
        return;
    const double f = vitals.maxHealth ? std::min(1.0, hit.final / double(vitals.maxHealth)) : 1.0;
    const double steps = kWearSteps * f;
    const uint64_t k = uint64_t(std::floor(steps));
    const double r = steps - double(k);
    const bool byNpc = killed && hit.attacker && hit.attacker->GetCharacterType() != CombatKinds::kPlayer;
    const auto loss = [&](uint64_t full, uint64_t) -> uint64_t {
        if (byNpc)
            return full / kDeathWearShare;
        return k + (Uniform(rng) <= r ? 1 : 0);
    };
    characters.WearEquipment(hit.target, loss, result.changedSlots);
}

// A dead player's buffs end, except those that persist through death; each leaves the
// buff registry as any removed buff does.
void EndBuffsOfTheDead(const SharedPointer<CharacterBase>& player) {
    std::vector<std::pair<BuffCauserKey_t, uint64_t>> ending;
    for (const auto& [causer, buffs] : player->GetBuffsConst())
        for (const auto& [id, buff] : buffs)
            if (!buff || !buff->definition || !buff->definition->persistsThroughDeath)
                ending.emplace_back(causer, id);
    const SharedPointer<Entity> entity(player);
    for (const auto& [causer, id] : ending)
        Entity::RemoveBuff(entity, causer, id);
}

} // namespace HitConsequenceSteps

void ApplyHitConsequences(const ResolvedHit_t& hit, CombatCharacters& characters, XOrShift_RNG_64& rng,
                          DamageTargetResult_t& result,
                          std::map<uint64_t, SharedPointer<CharacterBase>>& killedPlayers) {
    const SharedPointer<CharacterBase>& target = hit.target;
    const uint32_t type = target->GetCharacterType();
    HitConsequenceSteps::JoinReviversFights(hit);
    if (!hit.desc.delayed)
        HitConsequenceSteps::StrikeBack(hit, rng);
    HitConsequenceSteps::ReportAbilityHit(hit);
    result.died = target->IsDead();
    const bool killed = result.died && !hit.wasDead;
    if (type == CombatKinds::kPlayer)
        HitConsequenceSteps::WearEquipment(hit, killed, characters, rng, result);
    if (type == CombatKinds::kNpc)
        characters.NpcHealed(target, hit.fractionBefore, target->GetHealthFraction());
    if (killed) {
        result.formerOpponents = std::move(target->threat);
        target->threat.clear();
        if (type == CombatKinds::kNpc) {
            characters.NpcDied(target, result.formerOpponents, hit.players, rng);
        } else if (type == CombatKinds::kPlayer) {
            killedPlayers[target->GetID()] = target;
            HitConsequenceSteps::EndBuffsOfTheDead(target);
        }
    } else if (type == CombatKinds::kNpc && !result.died && !hit.desc.delayed) {
        characters.NpcHit(target, hit.players);
    }
}
