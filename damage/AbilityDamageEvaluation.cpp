/*
 * Turns a damage entry into hit descriptors with rolled amounts, for characters and for ships. An
 * entry without an area yields its descriptor directly, while an area may need several calls that
 * share one use: startOffset tells how far it has got, repeatDelay asks for another call, and the
 * hit sets prevent second hits. An area call fixes the size, picks the wave, tests the candidates
 * and then filters them. The context doubles as scratch space for the formulas, so two evaluations
 * must not share it at once. Random draws follow the order of these steps, so reordering them
 * changes the results for a given generator state.
 */
#include "damage/AbilityDamageEvaluation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/Host.h"
#include "core/Mutex.h"
#include "core/TickEvent.h"
#include "damage/DamageHosts.h"
#include "formulas/CompiledFormula.h"
#include "physics/Collision.h"
#include "rules/Ability.h"
#include "rules/Buff.h"
#include "rules/DataValues.h"
#include "terrain/TerrainGeometry.h"
#include "world/characters/CharacterBase.h"

// The current position starts at the target position and the current direction at the facing
// direction, so both hold usable values before anything updates them.
AbilityDamage::Context_t::Context_t(SharedPointer<CharacterBase> caster_, SharedPointer<CharacterBase> target_,
                                    SharedPointer<Terrain> terrain_, TIME time_,
                                    const UniversePositionHighPrecision_t& casterPosition_,
                                    const UniversePositionHighPrecision_t& targetPosition_,
                                    const VECTOR3<double>& facingDirection_)
    : caster(std::move(caster_)),
      target(std::move(target_)),
      terrain(std::move(terrain_)),
      time(time_),
      casterPosition(casterPosition_),
      targetPosition(targetPosition_),
      currentPosition(targetPosition_),
      facingDirection(facingDirection_),
      currentDirection(facingDirection_) {}

AbilityDamage::Context_t::~Context_t() = default;

namespace {

using Context = AbilityDamage::Context_t;
using Desc = AbilityDamage_DamageDesc_t;
using ShipDesc = AbilityDamage_SpaceShipDamageDesc_t;
using Vec = VECTOR3<double>;

// An eye or a beam starts this many vertical extents above a character's position.
constexpr double kEyeHeightFactor = 1.9333333333333333;

// u in [0, 1] from one generator step.
double DrawUnit(XOrShift_RNG_64& rng) { return std::clamp(double(rng.Next()) * 0x1p-64, 0.0, 1.0); }

// The entry's probability roll: one step; fails when the draw lies above the probability.
bool PassesProbability(const AbilityDamage& entry, XOrShift_RNG_64& rng) {
    // The negated comparison lets a draw equal to the probability pass, so a probability of 1
    // cannot fail: the draw is clamped to at most 1. A NaN probability passes too.
    return !(DrawUnit(rng) > entry.probability);
}

// b - a, through the context's terrain when it has one.
Vec DamageDifference(const Context& context, const Vec& a, const Vec& b) {
    // Arguments run from start to end: the result points from a to b. Range tests go through here
    // so that they measure distance the way the terrain does.
    return context.terrain ? TerrainGeometry::PositionDifference(*context.terrain, a, b) : b - a;
}

Vec Raised(const Vec& v, double dy) { return {v.x, v.y + dy, v.z}; }

// A missing character has zero extents, which puts an eye computed from them exactly at the
// position it is raised from.
Vec ScaledExtentsOf(const SharedPointer<CharacterBase>& character, TIME time) {
    return character ? CharacterBase::GetScaledExtents(character, time) : Vec{};
}

// A missing character gives an empty phase set.
TerrainRecords::PhaseSet_t PhasesOf(const SharedPointer<CharacterBase>& character) {
    TerrainRecords::PhaseSet_t phases;
    if (character)
        for (uint64_t phase : character->GetPhases())
            phases.insert(int64_t(phase));
    return phases;
}

uint64_t InstanceOf(const SharedPointer<CharacterBase>& character) {
    return character ? character->GetTerrainInstanceID() : TerrainRecords::kOpenWorld;
}

// The fields every character descriptor copies from its entry.
Desc MakeDescriptor(const AbilityDamage& entry, const SharedPointer<CharacterBase>& caster,
                    const SharedPointer<CharacterBase>& hit) {
    // The amount, modifier mask and direct hit flag are left to the caller, because area hits are
    // rolled only after filtering.
    Desc d;
    d.target = hit;
    d.damageType = entry.damageType;
    if (caster) {
        d.criticalHitChance = caster->GetCriticalHitChance();
        if (hit)
            d.threat = caster->GetThreat(*hit);
    }
    d.applyToBuffOnly = entry.applyToBuffOnly;
    d.buffDamageFactor = entry.buffDamageFactor;
    d.terrainEffects = entry.terrainEffects;
    d.taunt = entry.taunt;
    d.interruptCast = entry.interruptCast;
    d.reviveShare = entry.reviveShare;
    d.triggerFlags = entry.triggerFlags;
    return d;
}

// The roll is the pair from RollAmount: the amount first, the modifier mask second.
ShipDesc MakeShipDescriptor(const AbilityDamage& entry, const SharedPointer<Entity>& ship,
                            std::pair<double, uint64_t> roll, bool directHit) {
    ShipDesc d;
    d.target = ship;
    d.amount = roll.first;
    d.damageType = entry.damageType;
    d.modifierMask = roll.second;
    d.directHit = directHit;
    d.applyToBuffOnly = entry.applyToBuffOnly;
    d.buffDamageFactor = entry.buffDamageFactor;
    return d;
}

// Whether a relation (friendly or not) matches the entry's attitude; no attitude hits nobody.
bool AttitudeMatches(const AbilityDamage& entry, bool valid, bool friendly) {
    if (!valid)
        return false;
    return friendly ? entry.attitude == AbilityDamage::EAttitude::Friendly
                    : entry.attitude == AbilityDamage::EAttitude::Hostile;
}

// The angle between `d` (normalised, itself when its length is 0) and `direction`, turned by
// `offset` into [0, 2π).
double OffsetAngle(const Vec& d, const Vec& direction, double offset) {
    // The angle from acos lies in [0, π] and does not tell the sides apart. Adding 2π before fmod
    // keeps the result non-negative for offsets down to -2π: an angle of 0.2 with offset -0.5
    // becomes about 5.98, outside a cone of angle 1. A zero-length d has dot product 0 and so
    // counts as π/2 before the offset.
    const double length = d.GetLength();
    const Vec unit = length != 0.0 ? d * (1.0 / length) : d;
    const double angle = std::acos(std::clamp(unit.Dot(direction), -1.0, 1.0));
    return std::fmod(angle + offset + 2.0 * std::numbers::pi, 2.0 * std::numbers::pi);
}

// The candidate tests of the three area kinds against characters.
struct AreaGeometry {
    // The entry, context and target are held by reference, so this object must not outlive the
    // call that builds it.
    const AbilityDamage& entry;
    const Context& context;
    Vec centre;            // P
    double size;           // R
    double reach;          // m: the beam's length up to the terrain that stops it
    Vec eye;               // the cone's apex and the beam's start
    const SharedPointer<CharacterBase>& target;

    bool Contains(const SharedPointer<CharacterBase>& candidate) const {
        // Expects a non-null candidate. Attitude, life state and delay are tested by the caller;
        // this is geometry alone.
        const Vec position = candidate->GetPosition();
        switch (entry.type) {
        case AbilityDamage::EType::Surrounding: {
            const auto& s = static_cast<const AbilityDamageSurrounding&>(entry);
            const Vec d = DamageDifference(context, centre, position);
            // Comparing squares avoids the root, and both radii are inclusive: with size 10 and
            // minRadius 3, distances of exactly 3 and 10 are inside. A cylinder ignores height in
            // this distance and bounds it separately, strictly below the size.
            const double squared = s.cylindrical ? d.x * d.x + d.z * d.z : d.GetLengthSquared();
            return squared <= size * size && squared >= s.minRadius * s.minRadius &&
                   (!s.cylindrical || std::fabs(d.y) < size);
        }
        case AbilityDamage::EType::Cone: {
            const auto& c = static_cast<const AbilityDamageCone&>(entry);
            // The cone is tested against a point one vertical extent above the candidate's
            // position, seen from the eye.
            const Vec point = Raised(position, ScaledExtentsOf(candidate, context.time).y);
            Vec d = DamageDifference(context, eye, point);
            // Range is checked before ignoreHeight flattens the vector, so a height difference
            // still counts towards the distance.
            if (d.GetLengthSquared() > size * size)
                return false;
            // The use's own target needs no angle test. Whether it may be hit at all was decided
            // earlier by allowDirectTargetHit.
            if (candidate == target)
                return true;
            Vec facing = context.facingDirection;
            // Both vectors are flattened, and the facing is normalised again because OffsetAngle
            // normalises only its first argument. A facing straight up or down has no horizontal
            // part and is kept as it is.
            if (c.ignoreHeight) {
                d.y = 0.0;
                const Vec flat{facing.x, 0.0, facing.z};
                if (flat.GetLengthSquared() != 0.0)
                    facing = flat * (1.0 / flat.GetLength());
            }
            return OffsetAngle(d, facing, c.angleOffset) < c.angle;
        }
        case AbilityDamage::EType::Beam: {
            const auto& b = static_cast<const AbilityDamageBeam&>(entry);
            // This cheap distance test uses the length up to the stopping terrain, so a candidate
            // behind a wall is dropped before the box test.
            const Vec d = DamageDifference(context, centre, position);
            if (d.GetLengthSquared() > reach * reach)
                return false;
            const Vec extents = ScaledExtentsOf(candidate, context.time);
            // The box is placed at centre + d rather than at the raw position, which keeps it in
            // the same frame as the ray when the terrain's difference is not a plain subtraction.
            const CollisionAABB box{Raised(centre + d, extents.y), extents};
            double entryT = 0.0;
            uint8_t face = 0;
            return Physics::IntersectRayAABB(box, CollisionRay<double>(eye, context.facingDirection), 0.0, 1.5 * size,
                                             b.beamRadius, entryT, face);
        }
        default:
            return false;
        }
    }
};

// Adds the ship hits' shared tail: ordering and cap, the hit set.
void FinishShipHits(const AbilityDamageMultiTarget& area, Context& context, const UniversePositionHighPrecision_t& centre,
                    std::vector<ShipDesc>& hits, AbilityDamageUse_t& use) {
    // The filter gets the size of the hit set before this batch is added, otherwise the new hits
    // would count twice against the cap. A full cap ends the use, whatever wave was scheduled.
    bool capReached = false;
    AbilityDamageEvaluation::FilterSpaceShipDamage(area, context, centre, hits, use.hitShips.size(), use, capReached);
    if (capReached)
        use.repeatDelay = 0;
    for (const ShipDesc& hit : hits)
        use.hitShips.insert(hit.target.get());
}

} // namespace

std::pair<double, uint64_t> AbilityDamageEvaluation::RollAmount(const AbilityDamage& entry, Context& context,
                                                                XOrShift_RNG_64& rng) {
    // Without a minimum formula the maximum is not looked at either, and no generator step is
    // taken.
    if (!entry.minAmount)
        return {0.0, ~uint64_t(0)};
    // Formulas report through this context flag that they read a buff's stored amounts. It is
    // cleared before each evaluation, so that a stale value cannot narrow the mask, and once more
    // at the end.
    context.buffStateRead = false;
    const double a = entry.minAmount->Evaluate(&context);
    const bool readA = context.buffStateRead;
    context.buffStateRead = false;
    double b = a;
    bool readB = readA;
    if (entry.maxAmount) {
        b = entry.maxAmount->Evaluate(&context);
        readB = context.buffStateRead;
    }
    context.buffStateRead = false;
    double amount = a;
    // Equal bounds take no draw, so a fixed amount leaves the generator where it was.
    if (a != b) {
        // The bounds may come in either order: 20 and 10 with a draw of 0.25 give 10 + 0.25 * 10 =
        // 12.5.
        const double u = double(rng.Next()) * 0x1p-64;
        const double low = std::min(a, b), high = std::max(a, b);
        amount = low + u * (high - low);
    }
    return {amount, readA || readB ? kBuffStateMask : ~uint64_t(0)};
}

namespace {

// The delay formula with `hit` in the context's slot for the hit character or ship, which is
// cleared again: NaN and negative values give 0, values beyond 32 bits saturate.
template <class Subject>
uint32_t EvaluateDelay(const AbilityDamage& entry, Context& context, SharedPointer<Subject>& slot,
                       const SharedPointer<Subject>& hit) {
    // The slot must be one of the context's own members, since the formula sees the hit only
    // through the context. Whatever the slot held before is lost, so a caller that needs it filled
    // for a roll has to set it after this call.
    if (!entry.delayFormula)
        return 0;
    slot = hit;
    const double delay = entry.delayFormula->Evaluate(&context);
    slot = nullptr;
    return RulesData::ClampToU32(delay);
}

} // namespace

uint32_t AbilityDamageEvaluation::EvaluateForCharacter(const AbilityDamage& entry, Context& context,
                                                       const SharedPointer<CharacterBase>& hit) {
    // With an empty hit the formula can still work from context.hitDistance; the wave bounds are
    // computed that way.
    return EvaluateDelay(entry, context, context.hitTarget, hit);
}

uint32_t AbilityDamageEvaluation::EvaluateForSpaceShip(const AbilityDamage& entry, Context& context,
                                                       const SharedPointer<Entity>& hit) {
    return EvaluateDelay(entry, context, context.hitShip, hit);
}

double AbilityDamageEvaluation::ModifyDamageValue(const AbilityDamage& entry, Context& context,
                                                  const std::string& property, double value,
                                                  AbilityDamageUse_t& use) {
    if (!context.caster || !entry.ability)
        return value;
    // For an ability named Fire, entry index 2 and property GetRadius, the key is
    // "Ability:Fire:Damage[2]:GetRadius".
    const std::string key =
        "Ability:" + entry.ability->name + ":Damage[" + std::to_string(entry.index) + "]:" + property;
    const SharedPointer<Entity> caster(context.caster);
    const SharedPointer<Entity> target(context.target);
    // The request carries the use's list of locked entities and its queue for deferred actions.
    // Each call can add to that queue, so an extra call is not free of side effects.
    ValueRequestState_t state;
    state.deferredActions = &use.deferredActions;
    state.lockedEntities = use.lockedEntities;
    const ValueRequest_t request{caster, caster, target, entry.ability->id, context.time, &state};
    // The two steps are chained: the second modifies the result of the first, so their order
    // matters.
    const double own = context.caster->ModifyValue(request, key, value);
    const double result = context.caster->ModifyValueInContext(request, key, own);
    // The buff changes that fired take the caster's lock themselves, so they wait for the caller.
    for (const ModifyValueTalentBuffDesc_t& record : state.records)
        use.deferredActions.push_back(ToFunction(record, context.caster));
    return result;
}

double AbilityDamageEvaluation::GetRadius(const AbilityDamage& entry, Context& context, AbilityDamageUse_t& use) {
    // Entries without an area skip the modifiers altogether, so nothing is queued for them.
    if (entry.type == AbilityDamage::EType::Single || entry.type == AbilityDamage::EType::Self)
        return 0.0;
    return ModifyDamageValue(entry, context, "GetRadius", entry.GetBaseRadius(), use);
}

uint64_t AbilityDamageEvaluation::GetMaxTargets(const AbilityDamageMultiTarget& area, Context& context,
                                                AbilityDamageUse_t& use) {
    // The cap passes through double for the modifiers and is clamped back to an integer.
    return RulesData::ClampToU64(ModifyDamageValue(area, context, "GetMaxNumTargets", double(area.maxTargets), use));
}

namespace {

/// The wave timing of an area entry from its nearest and farthest delays: before the first wave
/// the use waits for the nearest one (true: nothing is hit yet); while waves are still to come it
/// steps every kWaveStepMs when the area takes the closest targets or any number of them.
bool ScheduleAreaWaves(const AbilityDamageMultiTarget& area, Context& context, AbilityDamageUse_t& use,
                       uint32_t offset, uint32_t minimumDelay, uint32_t maximumDelay) {
    // With delays of 200 at the centre and 600 at the edge, offset 0 asks for a wait of 200 and
    // hits nothing. Offsets from 200 to below 600 ask for another call 50 ms later, and at 600 no
    // further wave is asked for.
    if (offset == 0 && minimumDelay != 0) {
        use.repeatDelay = minimumDelay;
        return true;
    }
    // An area with a cap and another selection rule gets no step. Its repeatDelay stays 0, which
    // callers read as a window of 0: every remaining candidate is considered at once.
    if (offset < maximumDelay && (area.targetSelection.selectBy == NpcAbility_t::ESelectBy::ClosestDistance ||
                                  AbilityDamageEvaluation::GetMaxTargets(area, context, use) == 0))
        use.repeatDelay = AbilityDamageEvaluation::kWaveStepMs;
    return false;
}

double MovementSpeed(const Ability* ability, bool abilityKeys, double baseSpeed, const SharedPointer<Entity>& caster,
                     TIME time) {
    if (!caster)
        return baseSpeed;
    // The same two lists grow in parallel, from the general key to the ability's and then the
    // weapon type's, so a new scope has to be added to both.
    std::vector<std::string> speedKeys{"Abilities:GetCastWhileMovingSpeed"};
    std::vector<std::string> minimumKeys{"Abilities:GetCastWhileMovingMinSpeed"};
    if (ability && abilityKeys) {
        speedKeys.push_back("Ability:" + ability->name + ":GetCastWhileMovingSpeed");
        minimumKeys.push_back("Ability:" + ability->name + ":GetCastWhileMovingMinSpeed");
        // Weapon type keys need a caster that is a character and a host that reports a non-empty
        // type.
        std::string weaponType;
        if (const auto* character = dynamic_cast<const CharacterBase*>(caster.get());
            character && Host<DamageCharacterHost>::Get().GetAbilityWeaponType(*character, *ability, weaponType) &&
            !weaponType.empty()) {
            speedKeys.push_back("WeaponType:" + weaponType + ":Abilities:GetCastWhileMovingSpeed");
            minimumKeys.push_back("WeaponType:" + weaponType + ":Abilities:GetCastWhileMovingMinSpeed");
        }
    }
    // The minimum starts from 0 when the caster has no such value, so it has no effect on a
    // non-negative speed unless something raises it.
    const double minimum =
        caster->ModifyValueWithBuffs(caster, caster, minimumKeys, caster->GetValue(minimumKeys, 0.0), time);
    const double speed =
        caster->ModifyValueWithBuffs(caster, caster, speedKeys, caster->GetValue(speedKeys, baseSpeed), time);
    // A speed of 0.3 with a minimum of 0.5 gives 0.5. A NaN speed fails the comparison and gives
    // the minimum as well.
    return speed >= minimum ? speed : minimum;
}

} // namespace

double AbilityDamageEvaluation::GetChannelingMovementSpeed(const AbilityDamage& entry,
                                                           const SharedPointer<Entity>& caster, TIME time) {
    return MovementSpeed(entry.ability, true, entry.channelingMovementSpeed, caster, time);
}

double AbilityDamageEvaluation::GetCastingMovementSpeed(const Ability& ability, const SharedPointer<Entity>& caster,
                                                        TIME time) {
    return MovementSpeed(&ability, true, ability.castingMovementSpeed, caster, time);
}

bool AbilityDamageEvaluation::SilencesTarget(const AbilityDamage& entry, const SharedPointer<CharacterBase>& target) {
    // The entry holds the buff weakly, so an expired buff counts as no buff.
    const SharedPointer<const Buff> buff = entry.buff.Lock();
    if (!buff || !target || target->IsImmuneToBuff(*buff))
        return false;
    // A percentage modifier does not count, even when positive.
    auto silences = [&](const char* key) {
        auto found = buff->modifiers.find(key);
        return found != buff->modifiers.end() && !(found->second.operation & modifierPercent) &&
               found->second.amount > 0.0f;
    };
    return silences("Silence_IgnoreImmunity") || silences("Silence");
}

std::pair<std::vector<Desc>, bool> AbilityDamageEvaluation::GetCharacterDamage(
    const AbilityDamage& entry, Context& context, XOrShift_RNG_64& rng, const SharedPointer<CharacterBase>& caster,
    const SharedPointer<CharacterBase>& target, const std::vector<SharedPointer<CharacterBase>>& candidates,
    AbilityDamageUse_t& use) {
    // The cast separates area entries from Single and Self ones, which ignore the candidate list
    // and the hit sets and finish in one call.
    const auto* area = dynamic_cast<const AbilityDamageMultiTarget*>(&entry);
    if (!area) {
        if (!PassesProbability(entry, rng))
            return {{}, false};
        use.repeatDelay = 0;
        const std::pair<double, uint64_t> roll = RollAmount(entry, context, rng);
        Desc d = MakeDescriptor(entry, caster, entry.type == AbilityDamage::EType::Self ? caster : target);
        // For a Self entry the descriptor was built with the caster as the hit, so the threat is
        // read again for the use's target.
        d.threat = caster && target ? caster->GetThreat(*target) : 0;
        d.modifierMask = roll.second;
        d.amount = roll.first;
        d.directHit = true;
        std::vector<Desc> one;
        one.push_back(std::move(d));
        return {std::move(one), true};
    }

    // The probability is rolled at offset 0 only. Later waves belong to a use that has already
    // passed, and rolling again would let it stop halfway.
    const uint32_t offset = use.startOffset;
    if (offset == 0 && !PassesProbability(entry, rng))
        return {{}, false};
    use.repeatDelay = 0;
    const bool beam = entry.type == AbilityDamage::EType::Beam;
    const Vec centre = context.targetPosition.ToVECTOR3();
    const double size = GetRadius(entry, context, use);
    // The height comes from the target's extents although the eye stands at the centre: a vertical
    // extent of 0.9 puts it 1.74 above.
    const Vec eye = Raised(centre, kEyeHeightFactor * ScaledExtentsOf(target, context.time).y);
    const bool collides = context.terrain && !area->ignoreCollision;
    double reach = size;
    if (beam) {
        // The named lock is released during the terrain sweep and taken again before any candidate
        // is read, so the tests below see the characters' state after the gap. Without a lock no
        // sweep is made: the beam keeps its full size and collisionSkipped records that.
        if (use.lock) {
            use.lock->Unlock();
            if (collides)
                reach = Host<DamageCharacterHost>::Get().SweepThroughTerrain(
                    caster, *context.terrain, CollisionRay<double>(eye, context.facingDirection), size, context.time,
                    PhasesOf(target), InstanceOf(context.target ? context.target : target), true);
            use.lock->Relock(kLockInfinite);
        } else if (collides) {
            use.collisionSkipped = true;
        }
    }

    // The delays at the area's fixed distances bound the waves.
    context.hitDistance = 0.0;
    const uint32_t d0 = EvaluateForCharacter(entry, context, nullptr);
    context.hitDistance = size;
    const uint32_t dR = EvaluateForCharacter(entry, context, nullptr);
    // Both ends are compared because a formula may give a shorter delay farther out.
    uint32_t minimumDelay = std::min(d0, dR), maximumDelay = std::max(d0, dR);
    uint32_t reachDelay = 0;
    // Terrain shortens the schedule. If the delay grows by 10 ms per unit, a beam of size 20 spans
    // 0 to 200; stopped at 12, its reachDelay is 120 and the waves end there.
    if (beam) {
        context.hitDistance = reach;
        reachDelay = EvaluateForCharacter(entry, context, nullptr);
        minimumDelay = std::min(minimumDelay, reachDelay);
        maximumDelay = std::min(maximumDelay, reachDelay);
    }
    // NaN replaces the fixed distance before any candidate is evaluated, so the edge's distance
    // cannot leak into a candidate's delay.
    context.hitDistance = std::numeric_limits<double>::quiet_NaN();
    if (ScheduleAreaWaves(*area, context, use, offset, minimumDelay, maximumDelay))
        return {{}, true};
    // After scheduling, repeatDelay is either 0 or one wave step, and it doubles as the width of
    // this call's delay window.
    const uint32_t window = use.repeatDelay;

    const AreaGeometry geometry{entry, context, centre, size, reach, eye, target};
    const bool cone = entry.type == AbilityDamage::EType::Cone;
    std::vector<Desc> hits;
    CharacterContext_t casterContext;
    if (caster)
        casterContext = caster->GetCharacterContext();
    for (const SharedPointer<CharacterBase>& candidate : candidates) {
        if (!candidate)
            continue;
        // Without a caster everybody counts as friendly, so a hostile entry then hits nobody.
        bool friendly = true, valid = true;
        if (caster) {
            const Attitude_t attitude = GetAttitude(candidate->GetCharacterContext(), casterContext);
            friendly = attitude.attitude == ATTITUDE_FRIENDLY;
            valid = attitude.interactionAllowed;
        }
        if (!AttitudeMatches(entry, valid, friendly))
            continue;
        // A non-zero reviveShare selects dead characters only, and zero selects living ones only.
        if (candidate->IsDead() != (entry.reviveShare != 0.0))
            continue;
        if (candidate == target && !area->allowDirectTargetHit)
            continue;
        if (!geometry.Contains(candidate))
            continue;
        const uint32_t delay = EvaluateForCharacter(entry, context, candidate);
        // Waves and cone windows overlap, and characters move between calls; this set is what
        // limits each to one hit per use.
        if (use.hitCharacters.count(candidate.get()))
            continue;
        if (window != 0) {
            // Delays outside the area's own range are never waited for.
            const uint64_t low = cone ? offset - std::min<uint32_t>(offset, kWaveStepMs) : offset;
            // At offset 200 and window 50, a beam or surrounding area takes delays in [200, 250)
            // and a cone those in [150, 300). The low end stops at 0 for small offsets, and 64-bit
            // sums keep the high end from wrapping.
            const uint64_t high = uint64_t(offset) + window + (cone ? kWaveStepMs : 0);
            const bool inWindow = delay >= low && delay < high;
            if (!inWindow && delay <= maximumDelay && delay >= minimumDelay)
                continue;
        }
        Desc d = MakeDescriptor(entry, caster, candidate);
        d.directHit = candidate == target;
        // The flag only travels with the descriptor; it does not drop the candidate here.
        d.doNot = friendly ? candidate->HasDoNotHealBuff() : candidate->HasDoNotAttackBuff();
        hits.push_back(std::move(d));
    }

    bool capReached = false;
    // The count of earlier hits is taken before this batch joins the set. A beam passes no lock,
    // which makes the filter skip its sight test; its reach has already been limited by the sweep.
    FilterDamage(*area, context, centre, hits, use.hitCharacters.size(), use, capReached, beam ? nullptr : use.lock);
    if (!use.lock && collides)
        use.collisionSkipped = true;
    // A beam that reaches its end within this wave needs no further call: reachDelay 120 lies
    // below 100 + 50.
    if (capReached || (beam && reachDelay < uint64_t(offset) + use.repeatDelay))
        use.repeatDelay = 0;
    // The latest delay among the hits is collected before the rolls, because evaluating a delay
    // clears hitTarget.
    if (beam) {
        use.beamEndDelay = 0;
        for (const Desc& d : hits)
            use.beamEndDelay = std::max(use.beamEndDelay, EvaluateForCharacter(entry, context, d.target));
    }
    for (const Desc& d : hits)
        use.hitCharacters.insert(d.target.get());

    // "NumTargetsHit()" counts every character this use has hit so far, this batch included.
    context.targetsHit = use.hitCharacters.size();
    // Amounts are rolled after filtering, so dropped candidates take no draws and the filter's
    // order decides who gets which. Each formula sees its own hit character and the updated count.
    for (Desc& d : hits) {
        context.hitTarget = d.target;
        const std::pair<double, uint64_t> roll = RollAmount(entry, context, rng);
        d.amount = roll.first;
        d.modifierMask = roll.second;
    }
    context.hitTarget = nullptr;
    context.targetsHit = 1;
    // Hits at 40 and 90 with reachDelay 120 end the beam at 90. Without hits the all-ones value
    // loses to the minimum, and the beam ends at its reach, 120.
    if (beam) {
        if (hits.empty())
            use.beamEndDelay = ~uint32_t(0);
        use.beamEndDelay = std::min(use.beamEndDelay, reachDelay);
    }
    return {std::move(hits), true};
}

std::pair<std::vector<ShipDesc>, bool> AbilityDamageEvaluation::GetSpaceShipDamage(
    const AbilityDamage& entry, Context& context, XOrShift_RNG_64& rng, const SharedPointer<Entity>& casterShip,
    const SharedPointer<Entity>& targetShip, const std::vector<SharedPointer<Entity>>& candidates,
    AbilityDamageUse_t& use) {
    const auto* area = dynamic_cast<const AbilityDamageMultiTarget*>(&entry);
    // Same shape as the single case for characters, but with no probability roll, critical chance
    // or threat.
    if (!area) {
        use.repeatDelay = 0;
        const std::pair<double, uint64_t> roll = RollAmount(entry, context, rng);
        std::vector<ShipDesc> one;
        one.push_back(
            MakeShipDescriptor(entry, entry.type == AbilityDamage::EType::Self ? casterShip : targetShip, roll, true));
        return {std::move(one), true};
    }
    use.repeatDelay = 0;
    const UniversePositionHighPrecision_t& centre = context.targetPosition;
    const double size = GetRadius(entry, context, use);
    std::vector<ShipDesc> hits;
    // The shared tail still runs on the empty list, so the cap is evaluated and may queue deferred
    // actions.
    if (entry.type == AbilityDamage::EType::Surrounding) {
        FinishShipHits(*area, context, centre, hits, use);
        return {std::move(hits), true};
    }

    ShipQueryHost& ships = Host<ShipQueryHost>::Get();
    const uint32_t offset = use.startOffset;
    const bool beam = entry.type == AbilityDamage::EType::Beam;
    // For a cone these bounds and the window stay 0, so delay does not exclude any ship.
    uint32_t minimumDelay = 0, maximumDelay = 0;
    if (beam) {
        context.hitDistance = 0.0;
        const uint32_t d0 = EvaluateForSpaceShip(entry, context, nullptr);
        context.hitDistance = size;
        const uint32_t dR = EvaluateForSpaceShip(entry, context, nullptr);
        context.hitDistance = std::numeric_limits<double>::quiet_NaN();
        minimumDelay = std::min(d0, dR);
        maximumDelay = std::max(d0, dR);
        if (ScheduleAreaWaves(*area, context, use, offset, minimumDelay, maximumDelay))
            return {{}, true};
    }
    const uint32_t window = use.repeatDelay;
    const Vec facing = context.facingDirection;
    for (const SharedPointer<Entity>& ship : candidates) {
        if (!ship || ships.GetHealthFraction(*ship) == 0.0)
            continue;
        // Hostility 0 counts as friendly, as does a missing caster ship.
        const bool friendly = !casterShip || ships.GetHostility(*ship, *casterShip) == 0;
        if (!AttitudeMatches(entry, true, friendly))
            continue;
        const bool direct = ship == targetShip;
        // For a beam this flag is not consulted, so the target ship can be hit like any other ship
        // on the ray.
        if (!beam && direct && !area->allowDirectTargetHit)
            continue;
        // The positions are subtracted in high precision and only the difference becomes double,
        // so large universe coordinates do not swallow a short distance.
        const Vec d =
            UniversePositionHighPrecision_t::Subtract(ships.GetPosition(*ship, context.shipPositionTime), centre)
                .ToVECTOR3();
        if (d.GetLengthSquared() > size * size)
            continue;
        if (beam) {
            const auto& b = static_cast<const AbilityDamageBeam&>(entry);
            // Since d is relative to the centre, the ray starts at the origin. The sphere is 20
            // wider than the beam: a beamRadius of 5 tests against 25.
            const double sphere[4] = {d.x, d.y, d.z, b.beamRadius + 20.0};
            double t = 0.0;
            if (!Physics::IntersectRaySphere(sphere, CollisionRay<double>(Vec{}, facing), 0.0, 1.5 * size, t))
                continue;
        } else if (!direct) {
            const auto& c = static_cast<const AbilityDamageCone&>(entry);
            if (!(OffsetAngle(d, facing, c.angleOffset) < c.angle))
                continue;
        }
        // The roll comes before the hit set and window tests, so a ship that passes the geometry
        // may take a draw even when it is skipped below. Moving it would shift the draws of later
        // ships.
        context.hitShip = ship;
        const std::pair<double, uint64_t> roll = RollAmount(entry, context, rng);
        context.hitShip = nullptr;
        const uint32_t delay = EvaluateForSpaceShip(entry, context, ship);
        // The condition picks the first wave, and the reaction is scheduled ahead of the window
        // test so that ships the beam reaches later are told as well. The lambda copies what it
        // needs, because the context may have changed or gone when it runs.
        if (beam && offset == minimumDelay) {
            // The ship sees the beam coming and may turn away from it a moment later.
            SharedPointer<TickEvent> reaction(new TickEventLambda(
                1, EFirstRun::AfterInterval, 1500,
                [ship, position = context.currentPosition, direction = context.currentDirection,
                 location = context.locationKey](TickEventLambda&, TIME due) {
                    Host<ShipQueryHost>::Get().EvadeBeam(ship, position, direction, location, due);
                    return false;
                }));
            TickEventScheduler::AddTickEventDelayed(reaction, SCHEDULER_SLOW, &context.time, 0);
        }
        if (use.hitShips.count(ship.get()))
            continue;
        // As for characters, a ship whose delay falls outside the beam's own range is taken at
        // once, and one inside it waits for its window.
        if (beam && window != 0 && !(delay >= offset && delay < uint64_t(offset) + window) &&
            delay <= maximumDelay && delay >= minimumDelay)
            continue;
        hits.push_back(MakeShipDescriptor(entry, ship, roll, direct));
    }
    FinishShipHits(*area, context, centre, hits, use);
    return {std::move(hits), true};
}
