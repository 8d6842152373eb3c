#pragma once
#include <cstdint>

#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/Vector.h"

class AbilityDamage;
class CharacterBase;
class TerrainEffectAttack;

/// Makes the terrain area one damage entry of an ability leaves around its caster. The damage
/// rules that know the shapes sit above the characters, so characters ask through this host.
class AbilityAreaHost {
public:
    virtual ~AbilityAreaHost() = default;
    /// The area of `entry` under id `id`, cast by `caster` at `position` facing `orientation`,
    /// starting at `start`; empty for entries that leave none. Reads the caster's values under
    /// the lock its caller holds.
    virtual SharedPointer<TerrainEffectAttack> CreateTerrainEffect(const AbilityDamage& entry, uint64_t id,
                                                                   const SharedPointer<CharacterBase>& caster,
                                                                   const VECTOR3<double>& position,
                                                                   const VECTOR3<double>& orientation, TIME start,
                                                                   TIME now) = 0;
};
