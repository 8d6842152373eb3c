#pragma once
// What start-up installs for the sectors' cells until the vehicles in space, the ships' own tick
// and the item stacks in space are built.
#include <cstdint>
#include <string>

#include "core/SharedPointer.h"
#include "core/UniversePosition.h"
#include "core/Vector.h"
#include "universe/SectorCells.h"
#include "world/players/PlayerTerrainCache.h"

class NetworkPacket;
class Player_t;
class SpaceShip;
class Sector;
class Terrain;

// Stand-in (subsystem 17): vehicles exist, but none takes a place in space yet (their position setters and riding are not built), so none is filed in a sector's cells or announced to the players there; waits for the vehicles' positions, which answer their stripe lock, their place and their information packet.
class NoSpaceVehicles final : public SpaceVehicleHost {
public:
    SharedMutex& GetMutex(const Vehicle&) override { return lock; }
    VehiclePlacement_t GetPlacement(const Vehicle&) override { return VehiclePlacement_t{1, {}, {}}; }
    void SendVehicleInfo(const SharedPointer<NetworkPeer>&, const Vehicle&) override {}

private:
    SharedMutex lock;
};

// Stand-in (subsystem 17): a ship's tick does nothing and keeps the ship, so no ship runs down its timers, fights, regenerates its hull or is unloaded by its sector; waits for `SpaceShip::DoTick` and the unloading of idle ships.
class KeptShipTicks final : public SectorShipTickHost {
public:
    bool DoShipTick(const SharedPointer<SpaceShip>&, const std::vector<TickedShip_t>&, const std::vector<TickedShip_t>&,
                    TIME, double, uint64_t) override {
        return true;
    }
    void UnloadShip(const SharedPointer<SpaceShip>&) override {}
};

// Stand-in (subsystem 20): no item stack lies in space, so none ticks there and none is shown to a player who comes near; waits for the item stacks in the world.
class NoSpaceDroppedItems final : public SpaceDroppedItemHost {
public:
    void DroppedItemTick(const SharedPointer<DroppedItem_t>&, const std::vector<TickedShip_t>&, double) override {}
    void SendDroppedItemPosition(const SharedPointer<NetworkPeer>&, const DroppedItem_t&) override {}
};
