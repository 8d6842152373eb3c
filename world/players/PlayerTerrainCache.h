#pragma once
// What the player's terrain cache and its placement in the universe need of the universe, the
// vehicles and the spaceships: loading the terrain of a location, the universe time, a
// vehicle's place, a ship's place, and the sectors' lists of players. The player layer declares
// them; the universe and the vehicles implement them (start-up installs them).
#include <cstdint>
#include <optional>

#include "core/Mutex.h"
#include "core/SharedPointer.h"
#include "core/UniversePosition.h"
#include "core/Vector.h"

class Entity;
class NetworkPacket;
class Player_t;
class Terrain;

/// Where a player is placed in the universe: the answer of Player_t::GetVehicleTransform.
struct PlayerPlacement_t {
    bool valid = false;
    UniversePositionHighPrecision_t position{};
    SpaceLocationKey location = kFreeSpaceLocationKey;
    bool operator==(const PlayerPlacement_t&) const = default;
};

/// A spaceship as a player aboard it sees it. Implemented by the spaceships; held by
/// SharedPointer. Its members are read under its stripe lock (GetMutex).
class PlayerShip {
public:
    virtual ~PlayerShip() = default;
    /// The ship's stripe lock (one of 128 by the low 7 bits of its id).
    virtual SharedMutex& GetMutex() const = 0;
    /// The start and end (universe time, ms) of the course the ship flies; none when it flies
    /// no course. Under the ship's lock.
    virtual std::optional<std::pair<uint64_t, uint64_t>> GetCourseWindow() const = 0;
    /// The ship's universe position and the location it is at (the free-space key in free
    /// space). Under the ship's lock.
    virtual UniversePositionHighPrecision_t GetUniversePosition() const = 0;
    virtual SpaceLocationKey GetLocationKey() const = 0;
    /// The ship's packet (type 73) with `flag`. Under the ship's lock.
    virtual SharedPointer<NetworkPacket> CreateNetworkPacket(uint8_t flag) const = 0;
};

/// The universe as the players' terrain cache and placement need it.
class PlayerUniverseHost {
public:
    virtual ~PlayerUniverseHost() = default;
    /// The terrain at `location`, loaded when it is not (a space object of a sector for an
    /// index below 2^32, a spaceship's for a larger one); empty when the location names no
    /// object with a terrain. Called without any player's lock.
    virtual SharedPointer<Terrain> LoadTerrainAt(const SpaceLocationKey& location) = 0;
    /// The universe time in milliseconds.
    virtual uint64_t GetUniverseTimeMs() const = 0;
    /// The sectors' lists of players: a player placed before and after a move, placed only
    /// after, placed only before. Called without the player's lock.
    virtual void MovePlayer(const PlayerPlacement_t& from, const PlayerPlacement_t& to,
                            const SharedPointer<Player_t>& player) = 0;
    virtual void AddPlayer(const PlayerPlacement_t& at, const SharedPointer<Player_t>& player) = 0;
    virtual void RemovePlayer(const SharedPointer<Player_t>& player) = 0;
};

/// A vehicle's place, as the vehicles answer it.
struct VehiclePlacement_t {
    uint32_t state = 0; // 0 standing in a location, 2 in space; others carry no placement
    UniversePositionHighPrecision_t position{};
    SpaceLocationKey location = kFreeSpaceLocationKey;
};

/// The vehicles as a player sitting in one needs them.
class PlayerVehicleHost {
public:
    virtual ~PlayerVehicleHost() = default;
    /// The place of vehicle `vehicleId`, read under the vehicle's stripe lock (one of 128 by the
    /// low 7 bits of the id); none when no such vehicle exists. The caller may hold a player's
    /// lock.
    virtual std::optional<VehiclePlacement_t> FindVehicle(uint64_t vehicleId) const = 0;
    /// The live vehicle of `vehicleId` as an entity (a restored buff's causer); empty when none.
    virtual SharedPointer<Entity> FindVehicleEntity(uint64_t vehicleId) const = 0;
    /// Loads the character's stored vehicles and queues their entry into the world; vehicles
    /// loaded by an earlier login stay as they are. May be called under the player's lock.
    virtual void LoadVehiclesOfPlayer(uint64_t characterId) = 0;
    /// Writes the player vehicle `vehicleId` into its row; nothing for an unknown or a world
    /// vehicle. May be called under the player's lock (it comes before the vehicle's).
    virtual void SaveVehicle(uint64_t vehicleId) = 0;
    /// Takes the player off the seats of vehicle `vehicleId` (nothing for an unknown vehicle) on
    /// a worker, after the caller's locks: may be called under the player's lock.
    virtual void RemoveRider(uint64_t vehicleId, const SharedPointer<Player_t>& player) = 0;
    /// Takes the next number of vehicle `vehicleId`'s position sequence (a rider's position is
    /// numbered by its vehicle); none for an unknown vehicle. Takes the vehicle's stripe lock:
    /// may be called under the player's lock.
    virtual std::optional<uint32_t> TakePositionSequence(uint64_t vehicleId) = 0;
};

/// The terrain at `location`: the player's own or cached one, else the one the universe loads
/// there (which then hears the player may leave it again, and joins the cache); empty when the
/// location has no terrain or `player` is empty. Takes the player's lock, and loads without it;
/// the caller holds no lock of the player.
SharedPointer<Terrain> GetTerrainAt(const SharedPointer<Player_t>& player, const SpaceLocationKey& location);

// What carries the player. Both read its position record, under the player's lock (not written
// as REQUIRES: the analysis cannot name the lock of a class it only knows by name).
/// The vehicle the player sits in; all ones when it sits in none.
uint64_t GetRiddenVehicleId(const Player_t& player);
/// Frees the player from the vehicle it names: no interaction object, no vehicle it sits in.
void LeaveVehicleSeat(Player_t& player);
/// The ship the player is aboard or stands in; empty when none.
SharedPointer<PlayerShip> GetBoardedShip(const Player_t& player);
/// The sector and space object the player's position is relative to.
SpaceLocationKey GetSpaceLocation(const Player_t& player);
/// Whether the player uses a ship's status display (its block is set).
bool UsesStatusDisplay(const Player_t& player);
