#pragma once
#include "core/ServerInfo.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

/// A planet-type set: planet-type group -> revision, ordered by group.
using PlanetTypeSet = std::map<uint32_t, uint32_t>;
/// Index i is set i; a sector's "info.dat" names its set by index.
using PlanetTypeSets = std::vector<PlanetTypeSet>;

/// The planet types this server brings: group 0 at revision 6.
const PlanetTypeSet& CurrentPlanetTypeSet();

/// Worlds below this version were generated before planet-type sets existed (revision 0).
inline constexpr uint32_t kPlanetTypeSetsVersion = VersionNumber_t{0, 0, 2, 0, 27}.ToUInt32();

enum class EPlanetTypeSets {
    Ok,
    Damaged,     ///< "planettypes.dat" ends early or holds a set without entries
    Unreadable,  ///< "planettypes.dat" exists but cannot be read (a folder of that name, say)
    WriteFailed, ///< the file could not be written
};

/// Builds the world's planet-type sets list from "planettypes.dat" of `worldFolder` (created
/// when missing), appends the current set when the last one differs, and copies the server's
/// "data/planettypes.xml" (and "data/planettypes0.xml" for worlds below
/// `kPlanetTypeSetsVersion`) into the world's "planettypes/" folder. `sets` must be empty.
/// On Damaged and Unreadable nothing is written: the world would otherwise lose the sets its
/// sectors name. `systemError` receives the error of Unreadable and WriteFailed.
EPlanetTypeSets InitializePlanetTypeSets(const std::string& worldFolder, uint32_t worldVersion,
                                         PlanetTypeSets& sets, uint32_t& systemError);

/// Encodes a sets list as "planettypes.dat" (format 1).
std::vector<uint8_t> EncodePlanetTypeSets(const PlanetTypeSets& sets);

/// The sector folders of `worldFolder`: names that begin with "Sector_" and are longer.
std::vector<std::string> ListSectorFolders(const std::string& worldFolder);

/// The set index in the "info.dat" of the sector folder `folder` (bytes 4 to 11, big-endian; the
/// format number before them is not checked), or none when the file cannot be opened or holds
/// fewer than 12 bytes.
std::optional<uint64_t> ReadSectorInfo(const std::string& folder);

/// Gives every sector folder of `worldFolder` without "info.dat" one naming `setIndex`.
/// Returns "" or the first write that failed, with its system error.
std::string WriteMissingSectorInfo(const std::string& worldFolder, uint64_t setIndex);

/// The number of planet-type sets of the loaded world (0 before start-up built them).
uint64_t PlanetTypeSetCount();
void SetPlanetTypeSetCount(uint64_t count);

/// The host of the saving steps of the subsystems above this library that `SaveWorld` runs.
/// Start-up installs it (server/Wiring.cpp).
class WorldSaveHost {
public:
    virtual ~WorldSaveHost() = default;
    /// Saves generated quests, online players, terrains, spaceships and instances, in that order.
    virtual void SaveWorldParts() = 0;
};

/// Saves the whole world now: "server.info", the WorldSaveHost's steps, then an "info.dat"
/// naming the newest set for every sector folder that has none. Does nothing (true) before the
/// world is loaded. False when a file could not be written; each failure is logged at ERROR
/// once per cause (ReportWorldFileWrite). Callers: start-up, shutdown, the chat save command.
bool SaveWorld();
