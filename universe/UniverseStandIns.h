#pragma once
// What start-up installs for the ships' arrival until it is built, and for a rider's cast
// until players cast.
#include <cstdint>
#include <string>

#include "core/SharedPointer.h"
#include "core/UniversePosition.h"
#include "core/Vector.h"
#include "universe/SectorCells.h"
#include "universe/ShipArrivalHost.h"
#include "universe/VehicleRiding.h"
#include "world/players/PlayerTerrainCache.h"

class NetworkPacket;
class Player_t;
class SpaceShip;
class Sector;
class Terrain;

// Stand-in (subsystem 17): a player's ship that reaches the object of its course settles there and the player aboard is placed in the universe again, but the arrival itself does nothing more; waits for the ships' arrival handling.
class NoShipArrivalHandling final : public ShipArrivalHost {
public:
    void HandleArrival(const SharedPointer<SpaceShip>&, const SharedPointer<Player_t>&) override {}
};

// A rider cast host that ends nothing, for the riding tests that leave casts aside (start-up
// installs the players' own, which aborts the running cast).
class NoRiderCasts final : public VehicleRiderCastHost {
public:
    SharedPointer<NetworkPacket> AbortCast(Player_t&) override { return {}; }
};
