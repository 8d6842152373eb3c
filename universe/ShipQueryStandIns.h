#pragma once
// What start-up installs for the ship questions of the rules until the spaceships are built.
#include "world/players/PlayerTalents.h"

// Stand-in (subsystem 17): no spaceship exists, so no player is ever aboard its own ship (talent ranks are only ever raised), until the spaceship subsystem answers from the player's ship and terrain.
class NoShipsAboard final : public OwnShipPresenceHost {
public:
    bool IsAboardOwnShip(const Player_t&) override { return false; }
};
