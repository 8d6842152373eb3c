// Which of the characters and ships an area found it may hit: the target rule, the facing and
// sight tests, the order and the target cap.
#include <algorithm>
#include <cmath>

#include "core/Host.h"
#include "core/Matrix.h"
#include "core/Mutex.h"
#include "damage/AbilityDamageEvaluation.h"
#include "damage/DamageHosts.h"
#include "rules/Buff.h"
#include "terrain/TerrainGeometry.h"
#include "world/characters/CharacterBase.h"
#include "world/characters/CharacterBuff.h"

namespace {

using Context = AbilityDamage::Context_t;
using Desc = AbilityDamage_DamageDesc_t;
using ShipDesc = AbilityDamage_SpaceShipDamageDesc_t;
using Vec = VECTOR3<double>;
using ESelectBy = NpcAbility_t::ESelectBy;

// A target whose facing lies closer than this to the direction from the centre to it faces away.
constexpr double kFacingAwayAngle = 1.8849555921538759; // 108 degrees

// Puts `descriptors` into the order of `keyed` (`indexOf` names the descriptor of each entry),
// then drops descriptors from the end until `alreadyHit` and the list together fit the cap `cap`
// (0: no cap); whether the cap is then exactly full.
template <class D, class K, class IndexOf>
bool OrderAndCutToCap(std::vector<D>& descriptors, const std::vector<K>& keyed, IndexOf indexOf, uint64_t alreadyHit,
                      uint64_t cap) {
    std::vector<D> ordered;
    ordered.reserve(keyed.size());
    // Each descriptor is moved out, so `indexOf` must name an index at most once, and descriptors
    // that `keyed` leaves out are lost.
    for (const K& k : keyed)
        ordered.push_back(std::move(descriptors[indexOf(k)]));
    descriptors = std::move(ordered);
    if (cap == 0)
        return false;
    // With 3 already hit, a cap of 5 and 4 descriptors, the last two are dropped and the result is
    // true, since 3 + 2 = 5. With 1 already hit and 2 descriptors nothing is dropped and the
    // result is false.
    while (!descriptors.empty() && alreadyHit + descriptors.size() > cap)
        descriptors.pop_back();
    return alreadyHit + descriptors.size() == cap;
}

} // namespace

// Gathers what a target rule judges a candidate by. A character type outside 0 to 2 keeps the
// default kind. The same buff id under two keys gives two entries, which are not summed here.
NpcAbility_t::CandidateFacts_t TargetFactsOf(const CharacterBase& candidate, const CharacterBase* caster, TIME time) {
    using EKind = NpcAbility_t::CandidateFacts_t::EKind;
    NpcAbility_t::CandidateFacts_t facts;
    switch (candidate.GetCharacterType()) {
    case 0: facts.kind = EKind::Npc; break;
    case 1: facts.kind = EKind::Player; break;
    case 2: facts.kind = EKind::Vehicle; break;
    default: break;
    }
    Host<DamageCharacterHost>::Get().FillTargetFacts(candidate, caster, facts);
    for (const auto& [key, buffs] : candidate.GetBuffsConst())
        for (const auto& [buffId, buff] : buffs)
            if (buff)
                facts.buffStacks.emplace_back(buffId, buff->GetStacks(time));
    return facts;
}

// Narrows the descriptors in place: first drops those the target rule, the facing test or the
// sight test refuses, then sorts the survivors and cuts them to the cap. `lock` may be null, which
// skips the sight test; otherwise it must be held on entry, and it is released and retaken during
// the filtering.
void AbilityDamageEvaluation::FilterDamage(const AbilityDamageMultiTarget& entry, Context& context, const Vec& centre,
                                           std::vector<Desc>& descriptors, uint64_t alreadyHit,
                                           AbilityDamageUse_t& use, bool& capReached, Lockable* lock) {
    capReached = false;
    const NpcAbility_t::Target_t& rule = entry.targetSelection;
    const CharacterBase* caster = context.caster.get();
    // The rule is tested first, so rays are swept only for candidates it accepts.
    std::erase_if(descriptors, [&](const Desc& d) {
        return !NpcAbility_t::IsValidTarget(rule, TargetFactsOf(*d.target, caster, context.time), d.doNot) ||
               !CheckFacingAndSight(entry, context, d, lock, entry.ignoreCollision);
    });

    // The keys are read once per descriptor, not once per comparison.
    struct Keyed {
        // Position in `descriptors` after the refusals were erased; the list must not change again
        // until the reordering has used it.
        size_t index;
        bool marked;
        int64_t preference;
        double key;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(descriptors.size());
    for (size_t i = 0; i < descriptors.size(); ++i) {
        const Desc& d = descriptors[i];
        double key = 0.0;
        switch (rule.selectBy) {
        case ESelectBy::ClosestDistance:
        case ESelectBy::FarthestDistance: {
            const Vec position = d.target->GetPosition();
            // Squared length sorts the same way as length and saves the square root. Nearest and
            // farthest share this key; the direction of sorting is left to `SortCandidates`.
            key = (context.terrain ? TerrainGeometry::PositionDifference(*context.terrain, centre, position) : position - centre)
                      .GetLengthSquared();
            break;
        }
        case ESelectBy::MinHealth:
        case ESelectBy::MaxHealth: key = d.target->GetHealthFraction(); break;
        case ESelectBy::Threat: key = double(d.threat); break;
        // The key stays 0 for everyone, so it says nothing about the order.
        case ESelectBy::Random: break;
        }
        keyed.push_back({i, d.doNot,
                         NpcAbility_t::GetTargetPreference(rule, TargetFactsOf(*d.target, caster, context.time)), key});
    }
    NpcAbility_t::SortCandidates(
        rule, keyed, [](const Keyed& k) { return k.marked; }, [](const Keyed& k) { return k.preference; },
        [](const Keyed& k) { return k.key; });
    capReached = OrderAndCutToCap(
        descriptors, keyed, [](const Keyed& k) { return k.index; }, alreadyHit, GetMaxTargets(entry, context, use));
}

// The ship counterpart of `FilterDamage`, with sorting and cap only: no target rule, facing or
// sight test is applied to the ships here.
void AbilityDamageEvaluation::FilterSpaceShipDamage(const AbilityDamageMultiTarget& entry, Context& context,
                                                    const UniversePositionHighPrecision_t& centre,
                                                    std::vector<ShipDesc>& descriptors, uint64_t alreadyHit,
                                                    AbilityDamageUse_t& use, bool& capReached) {
    capReached = false;
    const ESelectBy mode = entry.targetSelection.selectBy;
    // These modes have no ship key: the list keeps its order and length, and `capReached` stays
    // false.
    if (mode == ESelectBy::Random || mode == ESelectBy::Threat)
        return;
    ShipQueryHost& ships = Host<ShipQueryHost>::Get();
    using Keyed = std::pair<double, size_t>; // key, index
    std::vector<Keyed> keyed;
    keyed.reserve(descriptors.size());
    for (size_t i = 0; i < descriptors.size(); ++i) {
        const Entity& ship = *descriptors[i].target;
        double key = 0.0;
        // Modes other than the two health ones sort by squared distance, with each ship placed
        // where it is at the context's ship time, so that all are compared at the same moment.
        if (mode == ESelectBy::MinHealth || mode == ESelectBy::MaxHealth)
            key = ships.GetHealthFraction(ship);
        else
            key = UniversePositionHighPrecision_t::Subtract(ships.GetPosition(ship, context.shipPositionTime), centre)
                      .ToVECTOR3()
                      .GetLengthSquared();
        keyed.emplace_back(key, i);
    }
    // Ships are neither marked nor preferred: only the key orders them.
    NpcAbility_t::SortCandidates(
        entry.targetSelection, keyed, [](const Keyed&) { return false; }, [](const Keyed&) { return int64_t(0); },
        [](const Keyed& k) { return k.first; });
    capReached = OrderAndCutToCap(
        descriptors, keyed, [](const Keyed& k) { return k.second; }, alreadyHit,
        GetMaxTargets(entry, context, use));
}

// Tells whether a descriptor passes the facing test and then the sight test, both taken from the
// ability's target position. The facing test applies only when the entry spares targets that face
// away.
bool AbilityDamageEvaluation::CheckFacingAndSight(const AbilityDamageMultiTarget& entry, Context& context,
                                                  const Desc& descriptor, Lockable* lock, bool ignoreCollision) {
    const SharedPointer<CharacterBase>& hit = descriptor.target;
    const Vec position = hit->GetPosition();
    const Vec centre = context.targetPosition.ToVECTOR3();
    if (!entry.hitWhenTargetFacesAway) {
        Vec v = context.terrain ? TerrainGeometry::PositionDifference(*context.terrain, centre, position)
                                : UniversePositionHighPrecision_t::Subtract(
                                      UniversePositionHighPrecision_t::FromVECTOR3(position), context.targetPosition)
                                      .ToVECTOR3();
        const double length = v.GetLength();
        // Guards the division for a target standing exactly on the centre. The zero vector then
        // gives a dot product of 0, an angle of 90 degrees, which is below the limit.
        if (length != 0.0)
            v = v * (1.0 / length);
        const Vec facing = MATRIX3::FromEulerAngles(hit->GetRotation()).Transform({0.0, 0.0, 1.0});
        // The angle lies between the target's forward axis and the direction leading away from the
        // centre: looking straight at the centre gives 180 degrees and passes, side-on gives 90
        // and is refused, back turned gives 0 and is refused. The clamp keeps rounding from
        // pushing the dot product past 1, where acos returns NaN.
        if (std::acos(std::clamp(v.Dot(facing), -1.0, 1.0)) < kFacingAwayAngle)
            return false;
    }
    if (!context.terrain || !lock || ignoreCollision)
        return true;
    // Extents, phases and instance are copied into locals while the lock is still held, because
    // the sweep below runs without it.
    const Vec targetExtents = CharacterBase::GetScaledExtents(hit, context.time);
    const Vec sourceExtents = context.target ? CharacterBase::GetScaledExtents(context.target, context.time) : Vec{};
    // Phases and terrain instance come from the ability's target when there is one, since the rays
    // start there, else from the character being tested.
    const SharedPointer<CharacterBase>& sightOwner = context.target ? context.target : hit;
    TerrainRecords::PhaseSet_t phases;
    for (uint64_t phase : sightOwner->GetPhases())
        phases.insert(int64_t(phase));
    const uint64_t instanceId = sightOwner->GetTerrainInstanceID();
    // The lock is given up for the length of the ray sweeps and retaken before returning, so the
    // caller holds it again on exit. Other threads may have changed the protected state in
    // between.
    lock->Unlock();
    const bool seen = HasLineOfSight(context.terrain, context, position, targetExtents, centre, sourceExtents,
                                     context.time, phases, instanceId, true);
    lock->Relock(kLockInfinite);
    return seen;
}

// Tries up to 15 rays, five heights times three sideways offsets, and reports sight as soon as one
// gets through; only when all are stopped is the target hidden. Without terrain nothing can block.
bool AbilityDamageEvaluation::HasLineOfSight(const SharedPointer<Terrain>& terrain, const Context& context,
                                             const Vec& target, const Vec& targetExtents, const Vec& source,
                                             const Vec& sourceExtents, TIME time, const PhaseSet_t& phases,
                                             uint64_t instanceId, bool flag) {
    if (!terrain)
        return true;
    DamageCharacterHost& view = Host<DamageCharacterHost>::Get();
    for (int i = 0; i <= 4; ++i) {
        for (int j = -1; j <= 1; ++j) {
            // Both ends rise together in steps of half their own y extent: with an extent of 1 the
            // heights are 0, 0.5, 1, 1.5 and 2. The sideways offset moves only the source, along
            // the world's x axis whatever the ray's direction; with zero source extents the three
            // offsets coincide.
            const Vec from{source.x + j * sourceExtents.x, source.y + i * sourceExtents.y * 0.5, source.z};
            const Vec to{target.x, target.y + i * targetExtents.y * 0.5, target.z};
            const Vec v = TerrainGeometry::PositionDifference(*terrain, from, to);
            const double length = v.GetLength();
            // Coinciding points see each other, and returning here keeps the division below from
            // meeting a zero length.
            if (length == 0.0)
                return true;
            const double travelled = view.SweepThroughTerrain(context.caster, *terrain,
                                                              CollisionRay<double>(from, v * (1.0 / length)), length,
                                                              time, phases, instanceId, flag);
            // Exact comparison works because the sweep is given `length` as its maximum and an
            // unhindered ray is expected to return that same value; anything shorter means a cell
            // stopped it.
            if (travelled == length)
                return true;
        }
    }
    return false;
}
