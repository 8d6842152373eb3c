#pragma once
// The universe's side of the module slots the players' item moves reach
// (world/players/ShipModules.h).
#include "world/players/ShipModules.h"

// Stand-in (subsystem 17): no spaceship exists, so no player stands at a ship it owns and every move into or out of module slots is refused; waits for the spaceships with their module map, stripe lock, owner and serialised items.
class NoShipModules final : public ShipModuleHost {
public:
    bool ChangeModules(Player_t&, const std::function<bool(ShipModuleMap&)>&, ShipModuleUpdate_t&) override {
        return false;
    }
};
