/*
 * Answers the variables of a damage formula from the evaluation's context. The health and buff
 * queries turn a subject into a character first and fall back to the ship in the same role;
 * distance works on the context's stored positions and hit distance instead. Whatever cannot be
 * resolved yields a neutral number, 1.0 for health and 0.0 for the rest, so a formula can go on
 * calculating. The context is only read, except that a buff query may set `buffStateRead` on it.
 */
#include "damage/CharacterDamageVariables.h"

#include <cmath>

#include "core/Host.h"
#include "damage/AbilityDamageContext.h"
#include "damage/DamageHosts.h"
#include "rules/Buff.h"
#include "rules/Talent.h"
#include "terrain/TerrainGeometry.h"
#include "world/characters/CharacterBase.h"
#include "world/characters/CharacterBuff.h"

namespace {

using Context = AbilityDamage::Context_t;
using ESubject = AbilityDamageVariableHost::ESubject;

// Returns a reference to the context's own pointer, which may be empty, so callers test it before
// use. `HitTarget` leaves the switch and shares the final return.
const SharedPointer<CharacterBase>& SubjectCharacter(const Context& context, ESubject subject) {
    switch (subject) {
    case ESubject::Self: return context.caster;
    case ESubject::AbilityTarget: return context.target;
    case ESubject::HitTarget: break;
    }
    return context.hitTarget;
}

const SharedPointer<Entity>& SubjectShip(const Context& context, ESubject subject) {
    switch (subject) {
    case ESubject::Self: return context.casterShip;
    case ESubject::AbilityTarget: return context.targetShip;
    case ESubject::HitTarget: break;
    }
    return context.hitShip;
}

// The distance between two positions, through the context's terrain when it has one, else
// from the exact difference of the high-precision positions.
double DistanceBetween(const Context& context, const UniversePositionHighPrecision_t& a,
                       const UniversePositionHighPrecision_t& b) {
    // The two branches take their operands in opposite order; only the length is used, so the sign
    // of the difference does not matter.
    if (context.terrain)
        return TerrainGeometry::PositionDifference(*context.terrain, a.ToVECTOR3(), b.ToVECTOR3()).GetLength();
    return UniversePositionHighPrecision_t::Subtract(b, a).ToVECTOR3().GetLength();
}

} // namespace

double CharacterDamageVariables::GetHealth(Context& context, ESubject subject) {
    if (const SharedPointer<CharacterBase>& character = SubjectCharacter(context, subject))
        return character->GetHealthFraction();
    if (const SharedPointer<Entity>& ship = SubjectShip(context, subject))
        return Host<ShipQueryHost>::Get().GetHealthFraction(*ship);
    // Without a character or ship the subject counts as undamaged, so a formula scaling with
    // health sees full health.
    return 1.0;
}

double CharacterDamageVariables::GetDistance(Context& context, ESubject subject) {
    if (subject == ESubject::AbilityTarget) {
        // One complete pair is enough, two characters or two ships. A caster with only a target
        // ship fills neither pair and gives 0.
        if ((context.caster && context.target) || (context.casterShip && context.targetShip))
            return DistanceBetween(context, context.casterPosition, context.targetPosition);
        return 0.0;
    }
    // NaN marks a hit distance that was not supplied; a stored 0 is a real distance and is
    // returned as it is.
    if (!std::isnan(context.hitDistance))
        return context.hitDistance;
    // The fallback measures from the ability's target position, not from the caster.
    if (context.hitTarget)
        return DistanceBetween(context, context.targetPosition,
                               UniversePositionHighPrecision_t::FromVECTOR3(context.hitTarget->GetPosition()));
    if (context.targetShip && context.hitShip)
        return DistanceBetween(context, context.targetPosition,
                               Host<ShipQueryHost>::Get().GetPosition(*context.hitShip, context.shipPositionTime));
    return 0.0;
}

double CharacterDamageVariables::GetBuffValue(Context& context, ESubject subject, uint64_t buffId, EBuffValue value) {
    // Set before any lookup, so the read is recorded even when the buff turns out to be absent.
    // Stack counts leave the flag alone.
    if (value != EBuffValue::Stacks)
        context.buffStateRead = true;
    const SharedPointer<const Buff> definition = Buff::GetBuff(buffId);
    SharedPointer<Entity> carrier(SubjectCharacter(context, subject));
    if (!carrier)
        carrier = SubjectShip(context, subject);
    if (!definition || !carrier)
        return 0.0;
    const SharedPointer<CharacterBuff> buff =
        Entity::FindBuff(carrier, SharedPointer<Entity>(context.caster), definition);
    if (!buff)
        return 0.0;
    switch (value) {
    case EBuffValue::RemainingDamage: return buff->GetRemainingDamage();
    case EBuffValue::StoredValue: return buff->GetStoredValue();
    case EBuffValue::Stacks: break;
    }
    return double(buff->GetStacks(context.time));
}

double CharacterDamageVariables::GetTalentValue(Context& context, uint64_t talentId, const std::string& valueName) {
    if (!context.caster || context.caster->GetCharacterType() != 1)
        return 0.0;
    const uint8_t rank = Host<DamageCharacterHost>::Get().GetTalentRank(*context.caster, talentId);
    // An empty name asks for the rank itself, which needs no talent definition.
    if (valueName.empty())
        return double(rank);
    const SharedPointer<const Talent> talent = Talent::GetTalent(talentId);
    if (!talent || rank == 0)
        return 0.0;
    // Values are looked up for exactly this rank: at rank 3, a talent listing only ranks 1 and 2
    // gives 0, not the value of rank 2.
    auto values = talent->rankValues.find(rank);
    if (values == talent->rankValues.end())
        return 0.0;
    auto found = values->second.find(valueName);
    return found == values->second.end() ? 0.0 : double(found->second);
}

double CharacterDamageVariables::GetTargetsHit(Context& context) { return double(context.targetsHit); }
