#pragma once
#include "core/SectorInfo.h"

#include <cstdint>

#include "core/Vector.h"

#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/Mutex.h"
#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/UniversePosition.h"

class XOrShift_RNG_64;
class DroppedItem_t;
class NetworkPacket;
class NetworkPeer;
class Player_t;
class Sector;
class SpaceShip;
class Vehicle;
struct SectorCell_t;
class SpaceObjectWithTerrain;
class NetworkPacketSectorVersion;
class NetworkPacketSectorVersionInfo;
struct PlanetTypeKey_t;

/// The static state of space: the sectors in memory and the version each is generated under,
/// the universe seed, universe time and the start planets. Every member may be called from any
/// thread once LoadSectorVersions has run at start-up.
/// Lock order: a sector stripe lock may be held when the sector-map lock is taken; under the
/// sector-map lock stripe locks are only tried without waiting.
class Universe {
public:
    // --- start-up and the sector map ---

    /// Keeps the world seed and the universe time (ms) and the planet-type sets as the sector
    /// versions (the last one current), reads each sector folder's "info.dat" of the world
    /// folder, builds packets 66 and 67 and clears any pending added time.
    static void LoadSectorVersions(uint64_t universeTimeMs, uint64_t worldSeed, PlanetTypeSets&& sets);
    /// The same for the world folder `worldFolder` (ending in "/").
    static void LoadSectorVersions(uint64_t universeTimeMs, uint64_t worldSeed, PlanetTypeSets&& sets,
                                   const std::string& worldFolder);
    static uint64_t GetWorldSeed();
    /// The planet-type sets list LoadSectorVersions took; read at start-up by the planet-type
    /// loader, on the main thread.
    static const PlanetTypeSets& GetPlanetTypeSets();
    /// The index of the current sector version (the number of versions - 1; 0 with none).
    static uint64_t GetCurrentSectorVersion();

    /// The sector, generated under the sector-map lock (and given its tick) when it is not in
    /// memory. Never empty.
    static SharedPointer<Sector> GetSector(const VECTOR3<int64_t>& coordinates);
    /// The sector when it is in memory, else empty; creates nothing.
    static SharedPointer<Sector> FindSector(const VECTOR3<int64_t>& coordinates);
    /// The planet, moon or station of a location key whose sector is in memory, else null.
    static SpaceObjectWithTerrain* FindSpaceObjectWithTerrain(const SpaceLocationKey& key);
    /// True when `key` names an object of a sector in memory or a loaded spaceship; false for the
    /// free-space key, for a key no object answers to, and for a sector not in memory (none is
    /// generated for the question).
    static bool NamesSpaceObject(const SpaceLocationKey& key);
    /// Removes the sector from the map when only the map and `sector`'s holder hold it, its cells
    /// are empty and its terrains could be saved and unloaded. False when it stays.
    static bool TryUnloadSector(const SharedPointer<Sector>& sector);
    /// Saves the terrain globals of every loaded planet, moon and station.
    static void SaveTerrains();
    /// The stripe lock that guards the cells of the sector at `coordinates`.
    static SharedMutex& GetSectorStripeLock(const VECTOR3<int64_t>& coordinates);
    /// The version the sector at `coordinates` is (or will be) generated under: its recorded
    /// one, else the current one.
    static uint64_t GetSectorVersion(const VECTOR3<int64_t>& coordinates);
    /// Packet 66 (the sectors stored under older versions) and the packets 67 (one per version),
    /// built by LoadSectorVersions, sent at every login.
    static SharedPointer<NetworkPacketSectorVersion> GetSectorVersionPacket();
    static std::vector<SharedPointer<NetworkPacketSectorVersionInfo>> GetSectorVersionInfoPackets();

    // --- players, ships, vehicles and item stacks in the sectors' cells ---
    // Each takes the locks it needs; callers hold no sector stripe lock. Packets and ship
    // descriptions go out after the sector locks are released.

    /// Registers `player` in the 27 fine and 27 coarse cells around the location and sends it
    /// what they hold (ships as queued descriptions).
    static void AddPlayer(const SpaceLocationKey& key, const UniversePositionHighPrecision_t& position,
                          const SharedPointer<NetworkPeer>& player);
    /// Moves the registration; the player is sent what the cells it newly observes hold, except
    /// its own ship and vehicle (either may be empty). Nothing for an unchanged location.
    static void MovePlayer(const SpaceLocationKey& oldKey, const UniversePositionHighPrecision_t& oldPosition,
                           const SpaceLocationKey& newKey, const UniversePositionHighPrecision_t& newPosition,
                           const SharedPointer<NetworkPeer>& player, const SharedPointer<SpaceShip>& ownShip,
                           const SharedPointer<Vehicle>& ownVehicle);
    /// Takes the player out of every cell of every loaded sector, also while other threads hold
    /// some stripe locks (those sectors are done after the sector-map lock is released).
    static void RemovePlayer(const NetworkPeer& player);
    /// Files the ship (not while it is away); `packet` goes to the observers of its coarse cell
    /// when it was not there.
    static void AddSpaceShipToSector(const SpaceLocationKey& key, const UniversePositionHighPrecision_t& position,
                                     const SharedPointer<SpaceShip>& ship, const SharedPointer<NetworkPacket>& packet);
    /// Moves the ship between cells (an away ship is only taken out); observers of a new fine
    /// cell get its description, those of the new coarse cell `packet` when it entered the cell,
    /// changed its fine cell or `force` is set. `excluded` is told nothing.
    static void MoveSpaceShip(const SpaceLocationKey& oldKey, const UniversePositionHighPrecision_t& oldPosition,
                              const SpaceLocationKey& newKey, const UniversePositionHighPrecision_t& newPosition,
                              const SharedPointer<SpaceShip>& ship, const SharedPointer<NetworkPacket>& packet,
                              const NetworkPeer* excluded = nullptr, bool force = false);
    /// Takes the ship out and tells the observers of its cells it is gone (event 35).
    static void RemoveSpaceShipFromSector(const SpaceLocationKey& key, const UniversePositionHighPrecision_t& position,
                                          const SharedPointer<SpaceShip>& ship);
    /// The ships of the 27 fine (mode 0) or coarse (mode 1) cells around the location, each once;
    /// none for another mode.
    static std::unordered_map<const SpaceShip*, SharedPointer<SpaceShip>>
    GetNearbySpaceShips(const SpaceLocationKey& key, const UniversePositionHighPrecision_t& position, int mode);
    /// Mode 0: to the observers of the location's fine cell; mode 1: to those of the 27 coarse
    /// cells around its anchor (each once). Never to `excluded`; nothing for a sector not in
    /// memory or another mode.
    static void SendPacketToNearbyPlayers(const SharedPointer<NetworkPacket>& packet, int queue,
                                          const SpaceLocationKey& key, const UniversePositionHighPrecision_t& position,
                                          int mode, const NetworkPeer* excluded = nullptr);
    /// The fine and coarse cell of a location in `sector`, each created only when asked; null
    /// where missing. The caller holds the sector's stripe lock.
    static std::pair<SectorCell_t*, SectorCell_t*> GetCellsOfLocation(Sector& sector, const SpaceLocationKey& key,
                                                                      const UniversePositionHighPrecision_t& position,
                                                                      bool createFine, bool createCoarse);

    /// Files the vehicle in its fine cell when its own record places it in this sector.
    static void AddVehicle(const SpaceLocationKey& key, const UniversePositionHighPrecision_t& position,
                           const SharedPointer<Vehicle>& vehicle, const SharedPointer<NetworkPacket>& packet);
    static void MoveVehicle(const SpaceLocationKey& oldKey, const UniversePositionHighPrecision_t& oldPosition,
                            const SpaceLocationKey& newKey, const UniversePositionHighPrecision_t& newPosition,
                            const SharedPointer<Vehicle>& vehicle, const SharedPointer<NetworkPacket>& packet,
                            const Player_t* excluded);
    static void RemoveVehicle(const SpaceLocationKey& key, const UniversePositionHighPrecision_t& position,
                              const SharedPointer<Vehicle>& vehicle);
    /// An item stack is filed in its fine cell, and once it moved in its coarse cell too.
    static void AddDroppedItem(const SpaceLocationKey& key, const UniversePositionHighPrecision_t& position,
                               const SharedPointer<DroppedItem_t>& item, const SharedPointer<NetworkPacket>& packet);
    static void MoveDroppedItem(const SpaceLocationKey& oldKey, const UniversePositionHighPrecision_t& oldPosition,
                                const SpaceLocationKey& newKey, const UniversePositionHighPrecision_t& newPosition,
                                const SharedPointer<DroppedItem_t>& item, const SharedPointer<NetworkPacket>& packet,
                                bool force);
    static void RemoveDroppedItem(const SpaceLocationKey& key, const UniversePositionHighPrecision_t& position,
                                  const SharedPointer<DroppedItem_t>& item);

    // --- universe time ---

    /// The current universe time in milliseconds, with any added time blended in.
    static uint64_t GetUniverseTimeMs();
    /// The universe time in seconds at the moment `at` (microsecond resolution).
    static double GetUniverseTimeAt(TIME at);
    static double GetUniverseTime() { return GetUniverseTimeAt(TIME::Now()); }
    /// Blends `amount` ms in over `duration` ms from universe time `start`; an addition still
    /// pending counts in full at once.
    static void AddUniverseTime(uint64_t start, uint64_t amount, uint64_t duration);
    /// The three arguments of AddUniverseTime for `seconds` added `leadMs` from now over
    /// `durationMs`: false for a NaN, infinite or negative number of seconds; a number above
    /// kMaxAddedSeconds is capped, and start + duration never wraps.
    static bool MakeAddedTime(double seconds, uint64_t leadMs, uint64_t durationMs, uint64_t& start,
                              uint64_t& amount, uint64_t& duration);
    static constexpr double kMaxAddedSeconds = 3.0e9; // about 95 years

    // --- start sectors and the start planet ---

    enum EForPotentialStartSectorsDo : int32_t { Continue = 0, Stop = 1 };
    /// Offers the sectors of the 64 shells around the origin, nearest shell first and each in
    /// random order, skipping those recorded under an older version; each is generated on the
    /// way. Stops when `callback` answers Stop.
    static void ForPotentialStartSectors(const std::function<EForPotentialStartSectorsDo(const SharedPointer<Sector>&)>& callback);
    /// A planet of minimum level 1 whose type is one of `planetTypes`, in the first start sector
    /// that has one: its sector and index. False (outputs unchanged) at once when no type of
    /// `planetTypes` can give minimum level 1 with a weight above 0 in the current version, and
    /// when kMaxStartSectors sectors were offered without a find.
    static bool GetStartPlanet(VECTOR3<int64_t>& sector, uint64_t& index, const std::vector<PlanetTypeKey_t>& planetTypes);
    /// The keys a playable species' planet-type ids (its habitat's "planetType" entries) have in
    /// the current sector version: each id in every planet-type file of the current set, in file
    /// order, then id order. Empty before LoadSectorVersions or for no ids.
    static std::vector<PlanetTypeKey_t> GetStartPlanetTypeKeys(const std::unordered_set<uint64_t>& planetTypeIds);
    /// Two shells: every sector it offers stays loaded (about 2 MiB each) until its tick lets it go.
    static constexpr uint64_t kMaxStartSectors = 64;

    /// The last step of a shutdown, after the final save: the NPCs and item stacks of every loaded
    /// terrain (of the sectors' objects and of the ships) let go of it, and every sector is dropped
    /// with its cells emptied first, since a ship filed there may hold its course's sectors
    /// (nothing would free either otherwise). Takes the sector-map lock, then each sector's stripe.
    static void ReleaseSectors();
    /// Forgets every sector, version and pending addition (tests).
    static void ResetForTests();
    /// Sets the moment of start-up and the universe time then (tests of the time readings).
    static void SetClockForTests(TIME base, uint64_t universeTimeMs);
};


#include "universe/SpaceShip.h" // SpaceShip::Initialize and SaveAll, called at start-up and shutdown
