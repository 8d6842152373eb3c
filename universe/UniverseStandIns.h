#pragma once
// What start-up installs for a rider's cast until players cast.
#include <cstdint>
#include <string>

#include "core/SharedPointer.h"
#include "core/UniversePosition.h"
#include "core/Vector.h"
#include "universe/SectorCells.h"
#include "universe/VehicleRiding.h"
#include "world/players/PlayerTerrainCache.h"

class NetworkPacket;
class Player_t;
class SpaceShip;
class Sector;
class Terrain;

// A rider cast host that ends nothing, for the riding tests that leave casts aside (start-up
// installs the players' own, which aborts the running cast).
class NoRiderCasts final : public VehicleRiderCastHost {
public:
    SharedPointer<NetworkPacket> AbortCast(Player_t&) override { return {}; }
};
