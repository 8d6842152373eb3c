#pragma once
// What start-up installs for the player hosts whose subsystems are not built yet.
#include "items/Item.h"
#include "terrain/TerrainHosts.h"
#include "world/players/PlayerHosts.h"
#include "world/players/PlayerCrafting.h"
#include "world/players/PlayerProfessionAbility.h"
#include "world/players/PlayerProfessions.h"
#include "world/players/PlayerValues.h"
#include "world/players/SlashCommands.h"

// Stand-in (subsystem 9): no plugin call yet hands a script a profession ability with the player and the item slot it is used on, so such a handler counts as a plugin the thread lacks and refuses: a profession ability with script handlers never starts; one without any casts; waits for the script calls of profession abilities.
class NoProfessionAbilityScripts final : public ProfessionAbilityScriptHost {
public:
    bool CallHandler(uint64_t, const std::string&, uint64_t, TIME, const SharedPointer<const Ability>&,
                     const SharedPointer<Player_t>&, uint8_t, uint16_t) override {
        return false;
    }
};
