#pragma once
// What start-up installs for the character rules' hosts whose subsystems are not built yet.
#include "world/characters/AbilityCastHosts.h"

// Stand-in (subsystem 21): the NPCs an ability spawns are not created yet; a completed cast spawns nothing; waits for the NPCs' ability spawns.
class NoAbilitySpawns final : public AbilitySpawnHost {
public:
    void SpawnAbilityNpcs(const SharedPointer<CharacterBase>&, const SharedPointer<const Ability>&) override {}
};
