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

// Stand-in (subsystem 16): makes no station terrain, so stations have none to load or visit; waits for the terrains of ships and stations.
class StationTerrains {
public:
    /// The terrain of the station stored in `folder`, built from its station file `file`.
    static SharedPointer<Terrain> Create(const std::string&, const std::string&, const SpaceLocationKey&) {
        return {};
    }
};

// Stand-in (subsystem 16): makes no ship interior, so a ship has no terrain to load or board (the ship types read their "shipterr" files, but no terrain is built from them); waits for the ship terrains.
class ShipTerrains {
public:
    /// The interior of ship `shipId` from the terrain file at `path`; saved when `persistent`.
    static SharedPointer<Terrain> Create(const std::string&, uint64_t, bool) { return {}; }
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
