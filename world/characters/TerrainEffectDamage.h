#pragma once
// Damage that reaches characters from a terrain effect: an amount of one damage-table entry of a
// "Damage" or "DamageOnce" effect, dealt with the effect's owner as causer. The damage rules
// implement it (game/combat/); the effect kinds (game/instances/) call it.
#include <cstdint>
#include <functional>
#include <string>

#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/Vector.h"

class AbilityDamage;
class Buff;
class CharacterBase;

/// One entry's damage as an effect deals it.
struct TerrainEffectDamageAmount_t {
    SharedPointer<CharacterBase> owner; // may be empty
    double amount = 0;                  // +infinity kills
    std::string damageType;
    uint64_t effectId = 0;
    VECTOR3<double> position{0, 0, 0};
    VECTOR3<double> direction{0, 0, 0};
    int32_t attitude = 2; // 0: for the owner's friends; 1 ("Hostile") or 2 (not given): for the others
    SharedPointer<const Buff> buff;
    int32_t buffStacks = 1;
    SharedPointer<const Buff> selfBuff;
    int32_t selfBuffStacks = 1;
    uint16_t index = 0;
};

/// Safe for concurrent calls; the caller holds no character lock and no effect lock.
class TerrainEffectDamageHost {
public:
    /// Asked once the target qualifies and before anything is applied; false cancels.
    using Qualifies_t = std::function<bool(const SharedPointer<CharacterBase>& target)>;
    virtual ~TerrainEffectDamageHost() = default;
    /// Deals `damage` to `target`. True when it was applied (the target is alive in the world,
    /// its attitude toward the owner matches the entry's, and `qualifies`, when given, agreed).
    virtual bool ApplyTerrainEffectDamageAmount(const SharedPointer<CharacterBase>& target,
                                                const TerrainEffectDamageAmount_t& damage,
                                                const Qualifies_t& qualifies) = 0;
    /// Fires an ability damage part from the effect's place with its owner as caster.
    virtual void ApplyTerrainEffectDamage(uint64_t typeId, uint64_t effectId, const VECTOR3<double>& position,
                                          const VECTOR3<double>& direction, const SharedPointer<CharacterBase>& owner,
                                          const AbilityDamage& part, TIME now) = 0;
};
