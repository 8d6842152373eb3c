#pragma once
// Damage that reaches characters from a buff rather than an ability use: the amount a damage
// buff deals its carrier on each tick, or a buff that strikes back when its carrier is hit.
#include <vector>

#include "damage/AbilityDamageContext.h"
#include "world/characters/CharacterBase.h"
#include "world/characters/TerrainEffectDamage.h"

class EffectDamage {
public:
    /// Deals `damage` through the damage core with the target, its causer, the online players
    /// that fought the target and the characters within 50 units of it locked together (the
    /// target alone first, to read where it is). False, dealing nothing, when the target is gone,
    /// has no terrain or left it before the lock, or when the buff is required and the target no longer carries it from
    /// this causer. The caller holds no character lock.
    static bool ApplyBuffDamage(const BuffDamage_t& damage);
    /// Deals one terrain-effect entry to `target` the same way, the effect's owner as causer
    /// (TerrainEffectDamageHost::ApplyTerrainEffectDamageAmount).
    static bool ApplyTerrainEffectDamageAmount(const SharedPointer<CharacterBase>& target,
                                               const TerrainEffectDamageAmount_t& damage,
                                               const TerrainEffectDamageHost::Qualifies_t& qualifies);
    /// Fires the ability damage part `part` of effect `effectId` (of type `typeId`, which keeps
    /// the part alive) from the effect's `position` and `direction`, `caster` (the effect's
    /// owner) as its caster, with no target: with `given` empty the part computes its hits over
    /// the characters around the position (hits that land later are filed as their own events,
    /// which come back here with their one hit); otherwise `given` is dealt as it stands. False,
    /// dealing nothing, without a caster, when the caster is dead or has no terrain. The caller
    /// holds no character lock.
    static bool ApplyTerrainEffectDamage(uint64_t typeId, uint64_t effectId, const VECTOR3<double>& position,
                                         const VECTOR3<double>& direction, const SharedPointer<CharacterBase>& caster,
                                         const AbilityDamage& part, TIME time,
                                         const std::vector<AbilityDamage_DamageDesc_t>& given = {});
};

/// The terrain effects' damage through EffectDamage. Safe for concurrent calls.
class TerrainEffectDamage final : public TerrainEffectDamageHost {
public:
    bool ApplyTerrainEffectDamageAmount(const SharedPointer<CharacterBase>& target,
                                        const TerrainEffectDamageAmount_t& damage,
                                        const Qualifies_t& qualifies) override {
        return EffectDamage::ApplyTerrainEffectDamageAmount(target, damage, qualifies);
    }
    void ApplyTerrainEffectDamage(uint64_t typeId, uint64_t effectId, const VECTOR3<double>& position,
                                  const VECTOR3<double>& direction, const SharedPointer<CharacterBase>& owner,
                                  const AbilityDamage& part, TIME now) override {
        EffectDamage::ApplyTerrainEffectDamage(typeId, effectId, position, direction, owner, part, now);
    }
};
