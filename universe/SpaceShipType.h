#pragma once
// The ship types and convoys of "data/spaceships.xml", with what each type reads of its
// interior's "shipterr" file: named points, spawn and entry points and the hull bounds.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Vector.h"

struct LootList_t;

/// One named record of a ship's terrain file, in terrain cells.
struct ShipTerrainPoint {
    int64_t x = 0, y = 0, z = 0;
    uint64_t sizeX = 0, sizeY = 0, sizeZ = 0;
    uint8_t kind = 0; ///< record kind in bits 0-2; for kind 3 the side in bits 3-5

    uint8_t Kind() const { return kind & 7; }
    uint8_t Side() const { return (kind >> 3) & 7; }
    /// The box centre in terrain units: position × 0.5 + size × 0.25 per axis.
    VECTOR3<double> Centre() const {
        return {double(x) * 0.5 + double(sizeX) * 0.25, double(y) * 0.5 + double(sizeY) * 0.25,
                double(z) * 0.5 + double(sizeZ) * 0.25};
    }
    /// Where a character or vehicle placed at the record stands: its box centre on x and z, its
    /// bottom (y × 0.5) on y.
    VECTOR3<double> StandingPosition() const {
        return {double(x) * 0.5 + double(sizeX) * 0.25, double(y) * 0.5, double(z) * 0.5 + double(sizeZ) * 0.25};
    }
    friend bool operator==(const ShipTerrainPoint&, const ShipTerrainPoint&) = default;
};

/// The kinds of terrain-file records the type reads.
enum EShipTerrainPointKind : uint8_t {
    /// A named spot: where a new character stands in a ship (the first by name), where an NPC
    /// spawns in a station.
    SHIPPOINT_CHARACTER_SPAWN = 0,
    SHIPPOINT_SPAWN = 1,
    SHIPPOINT_OPENING = 3,         ///< an exit; also where a start vehicle stands
    SHIPPOINT_ENTRY = 5,           ///< the interior's centre
    SHIPPOINT_VOLUME = 6,          ///< a box the bounds enclose
};

/// One ship type. Built by the loader on the start-up thread and immutable afterwards; shared
/// through SharedPointer and read by any thread without a lock.
class SpaceShipType {
public:
    /// A default item of a module slot and its drop chance, in file order.
    struct ModuleDefault_t {
        uint64_t itemId = 0;
        double dropChance = 1.0;
    };

    std::map<std::string, std::vector<ModuleDefault_t>> moduleSlots;
    std::string terrainFileName; ///< as the data file names it (under the game-data folder)
    std::string terrainFilePath; ///< resolved; empty when the name could leave the game data
    std::string name;
    uint64_t id = 0;
    uint64_t faction = 0;
    int32_t attitude = 0; ///< Friendly 0, Neutral 1, Hostile 2
    double health = 1000;
    std::map<std::string, ShipTerrainPoint> namedPoints;
    std::shared_ptr<const LootList_t> loot;
    VECTOR3<double> entryPoint{0, 40, 0};
    std::vector<VECTOR3<double>> spawnPoints;
    VECTOR3<int64_t> boundsMin{INT64_MAX, INT64_MAX, INT64_MAX};
    VECTOR3<int64_t> boundsMax{INT64_MIN, INT64_MIN, INT64_MIN};

    /// Reads the header and named records of the terrain file at `terrainFilePath` and derives
    /// the named points, entry point, spawn points and bounds. False for a file that cannot be
    /// opened, a short header, a wrong magic, a version below 2 or a short record count. A short
    /// record ends the records (a count beyond the bytes left allocates nothing); the file is
    /// still accepted.
    bool LoadTerrainFile();

    /// The spawn point of a new character: the standing position of the first kind-0 point by
    /// name; empty without one.
    std::optional<VECTOR3<double>> GetCharacterSpawnPoint() const;

    /// Loads "spaceships.xml" of `dataFolder` (ending in '/') into the registry and the convoy
    /// table, replacing what they held. False only when the file cannot be opened (nothing is
    /// registered then). Types whose terrain file cannot be read and duplicate ids are logged
    /// at ERROR and skipped; non-finite weights are refused with a WARNING. Start-up thread only.
    static bool Initialize(const std::string& dataFolder = "data/");
    /// The type with this id; empty when none is registered.
    static SharedPointer<const SpaceShipType> GetSpaceShipType(uint64_t id);
    /// The attitude between a ship of type `a` owned by kind `ownerKindA` and one of type `b`:
    /// 0 within one faction (other than 0) and between two faction-less NPC ships, else the
    /// larger of the two types' attitudes. Owner kind 1 is an NPC.
    static int32_t GetAttitude(const SpaceShipType& a, uint32_t ownerKindA, const SpaceShipType& b,
                               uint32_t ownerKindB);
    /// Forgets every type and convoy (tests).
    static void ClearForTests();
};

/// A group of NPC ships the sector tick may spawn together: alternatives lists, each a list of
/// groups of (type id, count) entries with a probability.
struct SpaceShipConvoy {
    struct Group_t {
        std::vector<std::pair<uint64_t, uint64_t>> entries; ///< (type id, count), in file order
        double probability = 1.0;
    };
    std::vector<std::vector<Group_t>> alternatives;
};

/// The convoy table: each convoy with its weight, in file order; the weights sum to 1 after
/// loading (unless all are 0). Read-only after start-up.
const std::vector<std::pair<SharedPointer<const SpaceShipConvoy>, double>>& GetSpaceShipConvoys();
