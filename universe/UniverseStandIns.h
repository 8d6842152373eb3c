#pragma once
// What the request handlers call of the universe and its vehicles until they are built.
#include <cstdint>
#include <string>

#include "core/SharedPointer.h"
#include "core/Vector.h"
#include "terrain/Terrain.h"
#include "universe/Universe.h"
#include "world/players/PlayerTerrainCache.h"

class Player_t;
class Sector;
class Terrain;

// Stand-in (subsystem 16): a sector's cells hold no players or ships and its tick moves no NPC convoys, so an idle sector unloads; waits for the players and ships in sectors and the sector NPC tick.
class SectorCells {
public:
    static bool DoNpcTick(const Sector&, uint64_t) { return false; }
    static bool HasFiledPlayersOrShips(const Sector&) { return false; }
};

// Stand-in (subsystem 16): makes no station terrain, so stations have none to load or visit; waits for the terrains of ships and stations.
class StationTerrains {
public:
    /// The terrain of the station stored in `folder`, built from its station file `file`.
    static SharedPointer<Terrain> Create(const std::string&, const std::string&, const SpaceLocationKey&) {
        return {};
    }
};

// Stand-in (subsystem 16): the sectors do not hold players yet; a player who leaves has no sector to leave.
class UniversePlayers {
public:
    /// Takes a player who leaves out of every sector. Under the player's lock.
    static void Remove(const SharedPointer<Player_t>&) {}
};

// Stand-in (subsystem 17): the vehicles are not built; a request for a vehicle's information (type 79) is answered with nothing.
class VehicleInformation {
public:
    /// Sends `requester` the information of vehicle `vehicleId`, naming the request `requestId`.
    static void Send(const SharedPointer<Player_t>&, uint64_t, int32_t) {}
};

// Stand-in (subsystem 16): no sector is generated and no spaceship loaded, so no location has a terrain to load and the sectors keep no players; the universe time is the universe's own. Waits for the sectors, their space objects' terrains and the ships' terrains.
class UniverseWithoutSectors final : public PlayerUniverseHost {
public:
    SharedPointer<Terrain> LoadTerrainAt(const SpaceLocationKey&) override { return {}; }
    uint64_t GetUniverseTimeMs() const override { return Universe::GetUniverseTimeMs(); }
    void MovePlayer(const PlayerPlacement_t&, const PlayerPlacement_t&, const SharedPointer<Player_t>&) override {}
    void AddPlayer(const PlayerPlacement_t&, const SharedPointer<Player_t>&) override {}
    void RemovePlayer(const SharedPointer<Player_t>&) override {}
};

// Stand-in (subsystem 17): no vehicle exists, so no player sits in one and its own location decides where it is placed; waits for the vehicles and their stripe locks.
class NoPlayerVehicles final : public PlayerVehicleHost {
public:
    std::optional<VehiclePlacement_t> FindVehicle(uint64_t) const override { return std::nullopt; }
};
