#pragma once
// Damage that reaches characters from a buff rather than an ability use: the amount a damage
// buff deals its carrier on each tick, or a buff that strikes back when its carrier is hit; and
// what a terrain effect deals the characters it covers: a plain amount, or an ability damage
// part fired from its place, at once or leg by leg as it travels.
#include <cstdint>
#include <set>
#include <vector>

#include "core/UniversePosition.h"
#include "damage/AbilityDamageContext.h"
#include "world/characters/CharacterBase.h"
#include "world/characters/TerrainEffectDamage.h"

class TerrainEffectType;

/// One leg of a terrain effect's moving ability part, as launched: the effect's place and facing
/// and the caster's place at the launch stay from leg to leg, `elapsed` counts the travel so far
/// and `hitSet` who was hit already.
struct EffectDamageLeg_t {
    SharedPointer<const TerrainEffectType> type; // owns `part`
    uint64_t effectId = 0;
    VECTOR3<double> position{0, 0, 0};
    VECTOR3<double> direction{0, 0, 0};
    SharedPointer<CharacterBase> caster; // dropped when the leg is cancelled
    const AbilityDamage* part = nullptr;
    uint32_t elapsed = 0; // ms from the launch to the end of this leg
    UniversePositionHighPrecision_t casterPosition;
    std::set<const CharacterBase*> hitSet;
    uint64_t projectileId = 0;
};

class EffectDamage {
public:
    /// Deals `damage` through the damage core with the target, its causer, the online players
    /// that fought the target and the characters within 50 units of it locked together (the
    /// target alone first, to read where it is). False, dealing nothing, when the target is gone,
    /// has no terrain or left it before the lock, or when the buff is required and the target no longer carries it from
    /// this causer. The caller holds no character lock.
    static bool ApplyBuffDamage(const BuffDamage_t& damage);
    /// Deals one terrain-effect entry to `target` the same way, the effect's owner as causer
    /// (TerrainEffectDamageHost::ApplyTerrainEffectDamageAmount), and shows the effect's
    /// animation to the players near the effect once it was dealt.
    static bool ApplyTerrainEffectDamageAmount(const SharedPointer<CharacterBase>& target,
                                               const TerrainEffectDamageAmount_t& damage,
                                               const TerrainEffectDamageHost::Qualifies_t& qualifies);
    /// Fires the ability damage part `part` of effect `effectId` (of type `typeId`, which keeps
    /// the part alive) from the effect's `position` and `direction`, `caster` (the effect's
    /// owner) as its caster, with no target: with `given` empty the part computes its hits over
    /// the characters around the position (hits that land later are filed as their own events,
    /// which come back here with their one hit; a part that travels files its first leg and
    /// shows its launch); otherwise `given` is dealt as it stands. False, dealing nothing,
    /// without a caster, when the caster is dead or has no terrain; false after partial work
    /// (filed events stay) when the caster died before the damage. The caller holds no
    /// character lock.
    static bool ApplyTerrainEffectDamage(uint64_t typeId, uint64_t effectId, const VECTOR3<double>& position,
                                         const VECTOR3<double>& direction, const SharedPointer<CharacterBase>& caster,
                                         const AbilityDamage& part, TIME time,
                                         const std::vector<AbilityDamage_DamageDesc_t>& given = {});
    /// The end of one leg of a moving part, due at `due`: evaluates the part again from the
    /// places stored at the launch, past the travel so far and sparing who was hit, files the
    /// next leg or shows the arrival, and deals what this leg hit. The caster is not tested for
    /// death: the part goes on as it was launched. False without a caster (a cancelled leg) or
    /// when the caster has no terrain. The caller holds no character lock.
    static bool ApplyMovingTerrainEffectDamage(const EffectDamageLeg_t& leg, TIME due);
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
