/*
 * Adapts the character-side interface `DamageRulesHost` to the static functions of
 * `AbilityDamageEvaluation`. It keeps no state of its own, and each call passes its arguments
 * straight on, apart from the sight test, which first builds a small context.
 */
#pragma once
#include "damage/AbilityDamageContext.h"
#include "damage/AbilityDamageEvaluation.h"
#include "world/characters/DamageRulesHost.h"

/// The characters' questions answered by the damage rules.
class DamageRules final : public DamageRulesHost {
public:
    SharedPointer<TerrainEffectAttack> CreateTerrainEffect(const AbilityDamage& entry, uint64_t id,
                                                           const SharedPointer<CharacterBase>& caster,
                                                           const VECTOR3<double>& position,
                                                           const VECTOR3<double>& orientation, TIME start,
                                                           TIME now) override {
        return AbilityDamageEvaluation::CreateTerrainEffect(entry, id, caster, position, orientation, start, now);
    }
    // Rays run from `source` towards `at`; the evaluation takes the target point first, hence the
    // argument order.
    bool HasLineOfSight(const SharedPointer<Terrain>& terrain, const SharedPointer<CharacterBase>& viewer,
                        const SharedPointer<CharacterBase>& target, const VECTOR3<double>& at,
                        const VECTOR3<double>& targetExtents, const VECTOR3<double>& source,
                        const VECTOR3<double>& sourceExtents, TIME now, const PhaseSet_t& phases,
                        uint64_t instanceId) override {
        // The sight test reads nothing from this context but its caster, whose view of the models
        // the sweep uses, so the last three arguments can stay empty.
        const AbilityDamage::Context_t sight(viewer, target, terrain, now, {}, {}, {});
        // The closing false reaches the sweep as `holdChunkLocks`; the area filter's own sight
        // test passes true there.
        return AbilityDamageEvaluation::HasLineOfSight(terrain, sight, at, targetExtents, source, sourceExtents, now,
                                                       phases, instanceId, false);
    }
    double GetCastingMovementSpeed(const Ability& ability, const SharedPointer<Entity>& caster, TIME now) override {
        return AbilityDamageEvaluation::GetCastingMovementSpeed(ability, caster, now);
    }
};
