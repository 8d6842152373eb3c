#pragma once
// The operations that turn a damage entry into damage at the moment it takes effect: for a
// caster, a target and a context, one descriptor per character or ship the entry hits, with a
// rolled amount. The entries are immutable and shared between threads; everything a use
// changes lives in the caller's context and `AbilityDamageUse_t`. The operations run on the
// caller's thread while it holds the locks of the characters involved; the only lock they touch
// is the one the use names, released around terrain queries and taken again without limit.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/PhaseSet.h"
#include "core/Random.h"
#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/Vector.h"
#include "damage/AbilityDamageContext.h"
#include "rules/AbilityDamage.h"

class Ability;
class CharacterBase;
struct ModifyValueTalentBuffDesc_t;
class Entity;
class Lockable;
class Terrain;
class TerrainEffectAttack;

class AbilityDamageEvaluation {
public:
    /// The bits of the modifier mask kept when an amount formula read a buff's stored amounts.
    static constexpr uint64_t kBuffStateMask = 0x1D0;
    /// How often a spreading area is evaluated again, in milliseconds.
    static constexpr uint32_t kWaveStepMs = 50;

    /// The amount and modifier mask of one hit: (0, all ones) without a min amount formula;
    /// the min amount when the max amount is missing or equal (no draw); otherwise one draw
    /// uniformly between the two. The mask is kBuffStateMask when a formula read a buff's
    /// stored amounts.
    static std::pair<double, uint64_t> RollAmount(const AbilityDamage& entry, AbilityDamage::Context_t& context,
                                                  XOrShift_RNG_64& rng);

    /// The entry's delay in milliseconds for `hit` (may be empty): 0 without a delay formula;
    /// otherwise the formula's value with `hit` as the context's hit target, NaN and negative
    /// values 0, values beyond 32 bits saturated.
    static uint32_t EvaluateForCharacter(const AbilityDamage& entry, AbilityDamage::Context_t& context,
                                         const SharedPointer<CharacterBase>& hit);
    static uint32_t EvaluateForSpaceShip(const AbilityDamage& entry, AbilityDamage::Context_t& context,
                                         const SharedPointer<Entity>& hit);

    /// One call of a use against characters: the descriptors of the characters hit in this
    /// call (amounts rolled), and false only when the entry's probability roll failed (first
    /// call only). Sets `use.repeatDelay` (0: done) and, for a beam, `use.beamEndDelay`;
    /// adds the characters hit to `use.hitCharacters`.
    static std::pair<std::vector<AbilityDamage_DamageDesc_t>, bool>
    GetCharacterDamage(const AbilityDamage& entry, AbilityDamage::Context_t& context, XOrShift_RNG_64& rng,
                       const SharedPointer<CharacterBase>& caster, const SharedPointer<CharacterBase>& target,
                       const std::vector<SharedPointer<CharacterBase>>& candidates, AbilityDamageUse_t& use);

    /// One call of a use against ships: no probability roll; a surrounding entry never damages
    /// ships; a cone hits every ship in range at once; a beam spreads in waves as against
    /// characters and has each ship its ray meets react to it. Adds the ships hit to
    /// `use.hitShips`.
    static std::pair<std::vector<AbilityDamage_SpaceShipDamageDesc_t>, bool>
    GetSpaceShipDamage(const AbilityDamage& entry, AbilityDamage::Context_t& context, XOrShift_RNG_64& rng,
                       const SharedPointer<Entity>& casterShip, const SharedPointer<Entity>& targetShip,
                       const std::vector<SharedPointer<Entity>>& candidates, AbilityDamageUse_t& use);

    /// `value` after the caster's value modifiers for the entry's property `property`
    /// ("Ability:<name>:Damage[<index>]:<property>"); unchanged without caster or owning ability.
    static double ModifyDamageValue(const AbilityDamage& entry, AbilityDamage::Context_t& context,
                                    const std::string& property, double value, AbilityDamageUse_t& use);
    /// The area's size after the caster's "GetRadius" modifiers; 0 for a single target.
    static double GetRadius(const AbilityDamage& entry, AbilityDamage::Context_t& context, AbilityDamageUse_t& use);
    /// The area's target cap after the caster's "GetMaxNumTargets" modifiers (0: no cap).
    static uint64_t GetMaxTargets(const AbilityDamageMultiTarget& area, AbilityDamage::Context_t& context,
                                  AbilityDamageUse_t& use);

    /// The movement speed factor allowed while the entry is channelled (0: no moving), or
    /// while `ability` is cast: the larger of the caster's modified minimum speed and its
    /// modified speed. Reads the caster's values under the lock its caller holds.
    static double GetChannelingMovementSpeed(const AbilityDamage& entry, const SharedPointer<Entity>& caster, TIME time);
    static double GetCastingMovementSpeed(const Ability& ability, const SharedPointer<Entity>& caster, TIME time);

    /// Whether the entry's buff would silence `target`: false without buff or when the target
    /// is immune; true for a "Silence_IgnoreImmunity" or else a "Silence" modifier that is an
    /// amount above 0.
    static bool SilencesTarget(const AbilityDamage& entry, const SharedPointer<CharacterBase>& target);

    /// Removes from `descriptors` the characters the target rule refuses or that fail the facing
    /// and sight test, orders the rest by the rule and cuts them to the target cap (counting
    /// `alreadyHit`). `capReached` tells whether the cap is now full.
    static void FilterDamage(const AbilityDamageMultiTarget& entry, AbilityDamage::Context_t& context,
                             const VECTOR3<double>& centre, std::vector<AbilityDamage_DamageDesc_t>& descriptors,
                             uint64_t alreadyHit, AbilityDamageUse_t& use, bool& capReached, Lockable* lock);
    /// Orders ship hits by the rule's mode (Random and Threat keep the list and no cap applies)
    /// and cuts them to the target cap.
    static void FilterSpaceShipDamage(const AbilityDamageMultiTarget& entry, AbilityDamage::Context_t& context,
                                      const UniversePositionHighPrecision_t& centre,
                                      std::vector<AbilityDamage_SpaceShipDamageDesc_t>& descriptors,
                                      uint64_t alreadyHit, AbilityDamageUse_t& use, bool& capReached);
    /// Whether one hit character faces the area's centre closely enough (unless the entry hits
    /// targets that face away) and can be seen from it. The sight test is skipped (passes)
    /// without terrain or lock, or when `ignoreCollision`.
    static bool CheckFacingAndSight(const AbilityDamageMultiTarget& entry, AbilityDamage::Context_t& context,
                                    const AbilityDamage_DamageDesc_t& descriptor, Lockable* lock, bool ignoreCollision);

    /// The area an area entry leaves in the terrain, with id `id` (tagged), at `position`, for
    /// `caster` (held weakly) from `start`: a surrounding entry's sphere (2R across, grown by 2
    /// and with a thinner inner box while it may be channelled moving, which is read at `now`),
    /// a cone's box of 2R facing the y angle of `orientation`. Empty for single targets and
    /// beams. Reads the caster's values under the lock its caller holds.
    static SharedPointer<TerrainEffectAttack> CreateTerrainEffect(const AbilityDamage& entry, uint64_t id,
                                                                  const SharedPointer<CharacterBase>& caster,
                                                                  const VECTOR3<double>& position,
                                                                  const VECTOR3<double>& orientation, TIME start,
                                                                  TIME now);

    /// The deferred action of a buff change a value computation collected: when run, it takes
    /// `character`'s lock, applies the buff once (a stack more when present) or takes the
    /// record's stacks off (all ones: the whole buff), and sends the buff's new state to the
    /// character's observers (and a player's atomic parts to its server) after the lock.
    static std::function<void()> ToFunction(const ModifyValueTalentBuffDesc_t& record,
                                            const SharedPointer<CharacterBase>& character);

    /// Whether a box at `target` can be seen from a box at `source`: 15 rays from five heights
    /// and three sideways offsets of the source to five heights of the target, true at the
    /// first that no terrain cell stops (or whose length is 0). Takes the terrain's chunk locks.
    static bool HasLineOfSight(const SharedPointer<Terrain>& terrain, const AbilityDamage::Context_t& context,
                               const VECTOR3<double>& target, const VECTOR3<double>& targetExtents,
                               const VECTOR3<double>& source, const VECTOR3<double>& sourceExtents, TIME time,
                               const PhaseSet_t& phases, uint64_t instanceId, bool flag);
};
