#pragma once
// The character event that describes an online player, which the administrators' game-mode
// command sends to the player, its party and the players near it.
#include "world/players/SlashCommands.h"

/// The description of an online player that goes out after a change of what others see of it
/// (its game mode): the player's character information. Installed by the players' installer.
class PlayerInfoEvents final : public CharacterEventHost {
public:
    /// Empty while the player is not in the world.
    SharedPointer<NetworkPacket> CreateCharacterEvent(const SharedPointer<Player_t>& player) override;
};
