#pragma once
// The universe's side of the module slots the players' item moves reach
// (world/players/ShipModules.h).
#include "world/players/ShipModules.h"

/// Installed by the composition root. Keeps no state; the ship is read under its stripe lock.
class SpaceShipModules final : public ShipModuleHost {
public:
    /// The ship is the one the player's space location names; the player must use a ship
    /// status display and own the ship.
    bool ChangeModules(Player_t& player, const std::function<bool(ShipModuleMap&)>& action,
                       ShipModuleUpdate_t& update) override;
};
