#pragma once
#include <cstdint>

#include "core/PhaseSet.h"
#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/Vector.h"

class Ability;
class AbilityDamage;
class CharacterBase;
class Entity;
class Terrain;
class TerrainEffectAttack;

/// What characters ask of the damage rules, which sit above them: the terrain area a damage
/// entry of an ability leaves, whether one character sees another, and how fast it may move while
/// it casts.
class DamageRulesHost {
public:
    virtual ~DamageRulesHost() = default;
    /// The area of `entry` under id `id`, cast by `caster` at `position` facing `orientation`,
    /// starting at `start`; empty for entries that leave none. Reads the caster's values under
    /// the lock its caller holds.
    virtual SharedPointer<TerrainEffectAttack> CreateTerrainEffect(const AbilityDamage& entry, uint64_t id,
                                                                   const SharedPointer<CharacterBase>& caster,
                                                                   const VECTOR3<double>& position,
                                                                   const VECTOR3<double>& orientation, TIME start,
                                                                   TIME now) = 0;
    /// Whether `viewer`, a box at `source`, sees `target`, a box at `at`, through `terrain` in
    /// `phases` of instance `instanceId`. Takes the terrain's chunk locks.
    virtual bool HasLineOfSight(const SharedPointer<Terrain>& terrain, const SharedPointer<CharacterBase>& viewer,
                                const SharedPointer<CharacterBase>& target, const VECTOR3<double>& at,
                                const VECTOR3<double>& targetExtents, const VECTOR3<double>& source,
                                const VECTOR3<double>& sourceExtents, TIME now, const PhaseSet_t& phases,
                                uint64_t instanceId) = 0;
    /// The movement speed `caster` keeps while it casts `ability` at `now`, after its values
    /// and buffs (0: moving breaks the cast). Reads the caster under the lock its caller holds.
    virtual double GetCastingMovementSpeed(const Ability& ability, const SharedPointer<Entity>& caster, TIME now) = 0;
};
