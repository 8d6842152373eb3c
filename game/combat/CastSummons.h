#pragma once
// The summons of a player's completed cast (world/characters/AbilityCastHosts.h): what the cast
// reads of its caster, handed to the shared summon spawning (AbilitySummons.h). Installed by
// InstallCombat; stateless, safe for concurrent use.
#include "world/characters/AbilityCastHosts.h"

class CastSummons final : public AbilitySpawnHost {
public:
    /// Takes the caster's lock while it reads its place and look; spawns with no lock held.
    size_t SpawnAbilityNpcs(const SharedPointer<Character_t>& caster, const SharedPointer<const Ability>& ability,
                            TIME time, XOrShift_RNG_64& random) override;
};
