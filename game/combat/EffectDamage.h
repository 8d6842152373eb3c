#pragma once
// Damage that reaches characters from a buff rather than an ability use: the amount a damage
// buff deals its carrier on each tick, or a buff that strikes back when its carrier is hit.
#include "world/characters/CharacterBase.h"

class EffectDamage {
public:
    /// Deals `damage` through the damage core with the target, its causer, the online players
    /// that fought the target and the characters within 50 units of it locked together (the
    /// target alone first, to read where it is). False, dealing nothing, when the target is gone,
    /// has no terrain or left it before the lock, or when the buff is required and the target no longer carries it from
    /// this causer. The caller holds no character lock.
    static bool ApplyBuffDamage(const BuffDamage_t& damage);
};
