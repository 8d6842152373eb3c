#pragma once
// What the request handlers call of the universe and its vehicles until they are built.
#include <cstdint>
#include <string>

#include "core/SharedPointer.h"
#include "core/UniversePosition.h"
#include "core/Vector.h"
#include "world/players/PlayerTerrainCache.h"

class NetworkPacket;
class Player_t;
class SpaceShip;
class Sector;
class Terrain;

// Stand-in (subsystem 16): a sector's cells hold no players or ships and its tick moves no NPC convoys, so an idle sector unloads and a player placed, moved or leaving has no cell to enter or leave; waits for the players and ships in sectors and the sector NPC tick.
class SectorCells {
public:
    static bool DoNpcTick(const Sector&, uint64_t) { return false; }
    static bool HasFiledPlayersOrShips(const Sector&) { return false; }
    /// Files a player placed at `at` into its sector's cells. Without the player's lock.
    static void AddPlayer(const PlayerPlacement_t&, const SharedPointer<Player_t>&) {}
    /// Moves a player's entry from the cells of `from` to those of `to`. Without the player's lock.
    static void MovePlayer(const PlayerPlacement_t&, const PlayerPlacement_t&, const SharedPointer<Player_t>&) {}
    /// Takes a player who leaves out of every sector. Under or without the player's lock.
    static void RemovePlayer(const SharedPointer<Player_t>&) {}
};

// Stand-in (subsystem 17): the vehicles are not built; a request for a vehicle's information (type 79) is answered with nothing.
class VehicleInformation {
public:
    /// Sends `requester` the information of vehicle `vehicleId`, naming the request `requestId`.
    static void Send(const SharedPointer<Player_t>&, uint64_t, int32_t) {}
};

// Stand-in (subsystem 17): no vehicle exists, so no player sits in one and its own location decides where it is placed; waits for the vehicles and their stripe locks.
class NoPlayerVehicles final : public PlayerVehicleHost {
public:
    std::optional<VehiclePlacement_t> FindVehicle(uint64_t) const override { return std::nullopt; }
};

// Stand-in (subsystem 16): a sector's cells file no ships, so nobody near a ship is told of it, of its moves or of its leaving; waits for the ships in sectors.
class SectorShips {
public:
    /// Files `ship` at `position` (relative to `key`) into the cells of its sector; the packet
    /// goes to the players there.
    static void AddSpaceShipToSector(const SpaceLocationKey&, const UniversePositionHighPrecision_t&,
                                     const SharedPointer<SpaceShip>&, const SharedPointer<NetworkPacket>&) {}
    /// Takes `ship` out of the cells of `key` at `position`.
    static void RemoveSpaceShipFromSector(const SpaceLocationKey&, const UniversePositionHighPrecision_t&,
                                          const SharedPointer<SpaceShip>&) {}
    /// Moves `ship` between the cells of (`fromKey`, `from`) and (`toKey`, `to`); the players of
    /// the new cells get `packet`.
    static void MoveSpaceShip(const SpaceLocationKey&, const UniversePositionHighPrecision_t&, const SpaceLocationKey&,
                              const UniversePositionHighPrecision_t&, const SharedPointer<SpaceShip>&,
                              const SharedPointer<NetworkPacket>&) {}
};
