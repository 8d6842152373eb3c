#pragma once
// The generated records of dungeons and villages, and their terrain globals: the bytes a client is
// given about them (packet types 116 and 120), saved in the terrain's ".globals" file. A record
// is made once when its big chunk is laid out and is read-only afterwards; any thread may ask it.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Vector.h"
#include "terrain/TerrainGlobals.h"
#include "terrain/planet/GeneratedPoI.h"

/// The bytes of a dungeon's or village's globals record, read and written as the ".globals" file
/// and the client hold them. The kinds differ only in their type and the packet type they send.
class GeneratedPoIGlobals : public TerrainRecords::Globals {
public:
    GeneratedPoIGlobals(uint32_t type, uint64_t key, std::vector<uint8_t> data)
        : Globals(type, key), data(std::move(data)) {}
    /// Sends the data to `player` as a packet of `PacketType()` on send queue 3.
    void Apply(const SharedPointer<Player_t>& player) override;
    bool IsSaved(bool flag) const override { return flag; }
    /// A new record reaches the terrain's players at once.
    bool ShouldApplyOnAdd(bool isNew) const override { return isNew; }
    /// A reserved u32 (ignored), a u64 byte count and the data. A body cut before its count leaves
    /// the data empty; a count beyond the bytes that remain reads nothing and logs a WARNING
    /// naming the record: the file's reader drops the record (KeptWhenCut is false).
    bool Read(Network::CBuffer_t& span) override;
    void Write(std::vector<uint8_t>& out) const override;
    bool KeptWhenCut() const override { return false; }
    virtual int32_t PacketType() const = 0;

    std::vector<uint8_t> data;
};

/// Makes the globals records of dungeons (type 0) and villages (type 3) for the ".globals" reader.
class GeneratedPoIGlobalsFactory final : public GeneratedPoIGlobalsHost {
public:
    SharedPointer<TerrainRecords::Globals> MakeGlobals(uint32_t type, uint64_t key) const override;
};

/// A dungeon's entrance (where a player enters its instance), in cells.
struct DungeonEntrance_t {
    enum EKind : int32_t { Any = 0, EncounterStarted = 1, EncounterCompleted = 2 };
    uint64_t encounterIndex = 0;
    int32_t kind = Any;
    uint8_t facing = 0; ///< a direction code
    VECTOR3<uint64_t> size{0, 0, 0};
    VECTOR3<int64_t> corner{0, 0, 0};
    friend bool operator==(const DungeonEntrance_t&, const DungeonEntrance_t&) = default;
};

/// A dungeon's exit (where a player leaves it), in cells.
struct DungeonExit_t {
    static constexpr uint8_t kPlayer = 1, kVehicle = 2, kAny = 3;
    uint8_t flags = kAny; ///< bit 0: players on foot; bit 1: players in vehicles
    uint8_t facing = 0;   ///< a direction code
    VECTOR3<uint64_t> size{0, 0, 0};
    VECTOR3<int64_t> corner{0, 0, 0};
    friend bool operator==(const DungeonExit_t&, const DungeonExit_t&) = default;
};

/// A dungeon's portal: its full extent and its centre, world units.
struct DungeonPortal_t {
    VECTOR3<double> extent{0, 0, 0};
    VECTOR3<double> centre{0, 0, 0};
    friend bool operator==(const DungeonPortal_t&, const DungeonPortal_t&) = default;
};

/// The world position of an entrance or exit (the middle of its footprint at its bottom) and the
/// angle its facing turns into (a facing above 5 counts as 5).
VECTOR3<double> GetDungeonDoorPosition(const VECTOR3<int64_t>& corner, const VECTOR3<uint64_t>& size);
double GetDungeonDoorAngle(uint8_t facing);

class GeneratedDungeon final : public GeneratedPoI {
public:
    class Globals final : public GeneratedPoIGlobals {
    public:
        Globals(uint64_t key, std::vector<uint8_t> data = {})
            : GeneratedPoIGlobals(kTypeDungeon, key, std::move(data)) {}
        int32_t PacketType() const override;
    };

    using GeneratedPoI::GeneratedPoI;

    /// Inside the dungeon's instance (`instanceId` not all ones, entrances present): the entrance
    /// of the latest started or completed encounter the instance reports, else the first one;
    /// none when the instance is gone or the box misses the dungeon. In the open world: the first
    /// exit for players (or vehicles), -infinity in Angle when none fits.
    /// Reads the instance through TerrainInstanceHost, which takes the instance's lock stripe.
    TerrainRecords::SpawnLocation_t FindNearestEntry(Terrain& terrain, const VECTOR3<int64_t>& position,
                                                     const VECTOR3<int64_t>& extents, uint64_t instanceId,
                                                     uint8_t forVehicle) const override;
    /// The dungeon's target when a portal's centre and half size equal `centre` and `halfSize`
    /// exactly; nothing found otherwise.
    TerrainRecords::ChunkContainerFindResult_t GetTeleportTarget(Terrain& terrain, const VECTOR3<double>& centre,
                                                                 const VECTOR3<double>& halfSize,
                                                                 uint32_t levelFlag) const override;
    /// Adds the dungeon under its name unless the name is there already.
    void WriteState(KnownPlaces_t& states, uint64_t ownerKey, bool useOwner) const override;
    /// The dungeon's globals when it has both portals and encounters; empty otherwise.
    SharedPointer<TerrainRecords::Globals> CreateGlobals(const Terrain& terrain) const override;
    /// `origin` and the dungeon's areas.
    Area_t GetArea() const override { return {origin, areas}; }
    /// Whether the box at `position` with `extents` (cells) lies within the dungeon's size and,
    /// when it has areas, overlaps one.
    bool IsInArea(const Terrain& terrain, const VECTOR3<int64_t>& position, const VECTOR3<int64_t>& extents) const;

    VECTOR3<int64_t> origin{0, 0, 0}; ///< the minimum cell
    VECTOR3<int64_t> size{0, 0, 0};   ///< cells
    std::string name;
    uint8_t minLevel = 0;
    uint64_t minPlayers = 5, maxPlayers = 5;
    std::vector<DungeonEntrance_t> entrances;
    std::vector<DungeonExit_t> exits;
    std::vector<DungeonPortal_t> teleports;
    std::vector<Box_t> areas; ///< relative to `origin`
    /// A placed part's number -> the encounter it belongs to.
    std::map<uint64_t, SharedPointer<const TerrainRecords::DungeonEncounterRecord_t>> instanceOwners;
    /// The encounters, in the order they were made.
    std::vector<SharedPointer<const TerrainRecords::DungeonEncounterRecord_t>> linkedRecords;
};

class GeneratedVillage final : public GeneratedPoI {
public:
    class Globals final : public GeneratedPoIGlobals {
    public:
        Globals(uint64_t key, std::vector<uint8_t> data = {})
            : GeneratedPoIGlobals(kTypeVillage, key, std::move(data)) {}
        int32_t PacketType() const override;
    };

    using GeneratedPoI::GeneratedPoI;

    /// The village's globals when it has locations; empty otherwise.
    SharedPointer<TerrainRecords::Globals> CreateGlobals(const Terrain& terrain) const override;

    /// World positions by location name.
    std::map<std::string, std::vector<VECTOR3<double>>> locations;
};
