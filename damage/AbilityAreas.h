#pragma once
#include "damage/AbilityDamageEvaluation.h"
#include "world/characters/AbilityAreaHost.h"

/// The characters' ability areas, shaped by the damage rules.
class AbilityAreas final : public AbilityAreaHost {
public:
    SharedPointer<TerrainEffectAttack> CreateTerrainEffect(const AbilityDamage& entry, uint64_t id,
                                                           const SharedPointer<CharacterBase>& caster,
                                                           const VECTOR3<double>& position,
                                                           const VECTOR3<double>& orientation, TIME start,
                                                           TIME now) override {
        return AbilityDamageEvaluation::CreateTerrainEffect(entry, id, caster, position, orientation, start, now);
    }
};
