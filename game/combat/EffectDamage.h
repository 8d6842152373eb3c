#pragma once
// Damage that reaches characters from a buff rather than an ability use: the amount a damage
// buff deals its carrier on each tick, or a buff that strikes back when its carrier is hit.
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
};

/// The terrain effects' damage through EffectDamage. Safe for concurrent calls.
class TerrainEffectDamage final : public TerrainEffectDamageHost {
public:
    bool ApplyTerrainEffectDamageAmount(const SharedPointer<CharacterBase>& target,
                                        const TerrainEffectDamageAmount_t& damage,
                                        const Qualifies_t& qualifies) override {
        return EffectDamage::ApplyTerrainEffectDamageAmount(target, damage, qualifies);
    }
    // Stand-in (subsystem 6): an ability damage part fired from a terrain effect's place (the
    // conditional damage of the effect kinds) needs an area hit without a casting ability, which
    // the ability hits do not offer yet; the part is not dealt. Waits for the ability hits'
    // placeless parts.
    void ApplyTerrainEffectDamage(uint64_t, uint64_t, const VECTOR3<double>&, const VECTOR3<double>&,
                                  const SharedPointer<CharacterBase>&, const AbilityDamage&, TIME) override {}
};
