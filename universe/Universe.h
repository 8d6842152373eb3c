#pragma once
#include "core/SectorInfo.h"

#include <cstdint>

#include "core/Vector.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/Mutex.h"
#include "core/SharedPointer.h"
#include "core/Time.h"

class XOrShift_RNG_64;
class Sector;
class SpaceObjectWithTerrain;
class NetworkPacketSectorVersion;
class NetworkPacketSectorVersionInfo;
struct PlanetTypeKey_t;
struct UniversePosition_t;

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
    /// Two shells: every sector it offers stays loaded (about 2 MiB each) until its tick lets it go.
    static constexpr uint64_t kMaxStartSectors = 64;

    /// Forgets every sector, version and pending addition (tests).
    static void ResetForTests();
    /// Sets the moment of start-up and the universe time then (tests of the time readings).
    static void SetClockForTests(TIME base, uint64_t universeTimeMs);
};


#include "universe/SpaceShip.h" // SpaceShip::Initialize and SaveAll, called at start-up and shutdown
