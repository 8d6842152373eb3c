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

// Stand-in (subsystem 20): the character event that describes an online player is not built; the administrators' /gamemode changes the mode and answers, but the player, its party and the players near it are sent no description of the change; waits for the players' character-event builder.
class NoCharacterEvents final : public CharacterEventHost {
public:
    SharedPointer<NetworkPacket> CreateCharacterEvent(const SharedPointer<Player_t>&) override { return {}; }
};
