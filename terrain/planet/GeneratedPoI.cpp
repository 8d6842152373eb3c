// The generated records of dungeons and villages: their entries, exits and portal targets, and
// the globals record each leaves in the terrain (saved in ".globals", sent as type 116 or 120).
#include "terrain/planet/GeneratedDungeon.h"

#include <cmath>
#include <limits>
#include <numbers>

#include "core/BoundedReader.h"
#include "core/ByteWriter.h"
#include "core/Host.h"
#include "core/Log.h"
#include "net/packets/QuestPackets.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainHosts.h"
#include "terrain/TerrainPlayerHost.h"

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr int kPoIDataQueue = 3;
constexpr uint8_t kKnownPlaceFlags = 128;
constexpr uint8_t kHighLevel = 50;

// Positive infinity in all four values; FindNearestEntry's other failure differs from it in the
// sign of the angle.
const TerrainRecords::SpawnLocation_t kNoEntry{{kInfinity, kInfinity, kInfinity}, kInfinity};

// Both kinds of globals record begin with these fields. The last is widened to 64 bits, so its
// size on the wire does not depend on the member's type.
void PutLocation(Network::ByteWriter& out, const SpaceLocationKey& location) {
    out.Put(location.x.x).Put(location.x.y).Put(location.x.z).Put(uint64_t(location.y));
}

void PutPosition(Network::ByteWriter& out, const VECTOR3<double>& position) {
    out.Put(position.x).Put(position.y).Put(position.z);
}

/// Whether [offset, offset + extent) meets [low, high) on one axis.
bool Overlaps(int64_t offset, int64_t extent, int64_t low, int64_t high) { return low < offset + extent && offset < high; }

} // namespace

// The default for a point of interest that leaves no record in the terrain; dungeons and villages
// override it.
SharedPointer<TerrainRecords::Globals> GeneratedPoI::CreateGlobals(const Terrain& /*terrain*/) const { return {}; }

// --- globals ---

bool GeneratedPoIGlobals::Read(Network::CBuffer_t& span) {
    // Reading goes through `in`, and `span` is assigned only after success, so a failed read does
    // not move the caller's position.
    Network::BoundedReader in(span);
    uint64_t length = 0;
    if (!in.Skip(4, "a reserved field") || !in.Value(length, "a data length"))
        return false; // cut before its count: the span stays where it was and the data empty
    // Compared before anything is copied: a count of 1000 with 12 bytes left is refused without
    // allocating memory for it.
    if (length > in.Remaining()) {
        Log(LOGFILE_ERROR, LOG_WARNING, "The terrain globals record of the ",
            type == kTypeVillage ? "village" : "dungeon", " with key ", key, " claims ", length, " data bytes where ",
            in.Remaining(), " remain; the record is dropped.");
        return false;
    }
    // `bytes` is only a view of the input; the assign below makes the copy that the record owns.
    std::span<const uint8_t> bytes;
    in.Bytes(length, bytes, "the data");
    data.assign(bytes.begin(), bytes.end());
    span = in.Rest();
    return true;
}

// The counterpart of Read, so the two have to change together: four zero bytes, which Read skips,
// then the count and the data. Three data bytes make 4 + 8 + 3 = 15 bytes.
void GeneratedPoIGlobals::Write(std::vector<uint8_t>& out) const {
    Network::ByteWriter(out).Put(uint32_t(0)).ByteVector(data);
}

void GeneratedPoIGlobals::Apply(const SharedPointer<Player_t>& player) {
    SharedPointer<NetworkPacket> packet(new NetworkPacketGeneratedPoIData(PacketType(), data));
    Host<TerrainPlayerHost>::Get().SendPacket(WeakPointer<Player_t>(player), packet, kPoIDataQueue);
}

int32_t GeneratedDungeon::Globals::PacketType() const { return NetworkPacketGeneratedPoIData::kTypeDungeon; }
int32_t GeneratedVillage::Globals::PacketType() const { return NetworkPacketGeneratedPoIData::kTypeVillage; }

// Every type but the village's gives a dungeon record, so a further type needs its own case here.
// The record starts without data, which Read then fills.
SharedPointer<TerrainRecords::Globals> GeneratedPoIGlobalsFactory::MakeGlobals(uint32_t type, uint64_t key) const {
    if (type == TerrainRecords::Globals::kTypeVillage)
        return SharedPointer<TerrainRecords::Globals>(new GeneratedVillage::Globals(key));
    return SharedPointer<TerrainRecords::Globals>(new GeneratedDungeon::Globals(key));
}

// --- doors ---

VECTOR3<double> GetDungeonDoorPosition(const VECTOR3<int64_t>& corner, const VECTOR3<uint64_t>& size) {
    // A cell is half a unit, so the corner is halved, and half the footprint is a quarter of its
    // size in cells. Corner (10, 20, 30) with size (4, 6, 2) gives (5 + 1, 10, 15 + 0.5) = (6, 10,
    // 15.5); the height of 6 plays no part.
    return {double(corner.x) * 0.5 + double(size.x) * 0.25, double(corner.y) * 0.5,
            double(corner.z) * 0.5 + double(size.z) * 0.25};
}

double GetDungeonDoorAngle(uint8_t facing) {
    // In radians: facing 0 is a quarter turn, 1 three quarters, 5 a half turn, and 2 to 4 are
    // zero. The clamp below keeps larger codes from reading past the table.
    constexpr double kAngles[6] = {std::numbers::pi / 2, 3 * std::numbers::pi / 2, 0, 0, 0, std::numbers::pi};
    return kAngles[facing > 5 ? 5 : facing];
}

// --- dungeons ---

bool GeneratedDungeon::IsInArea(const Terrain& terrain, const VECTOR3<int64_t>& position,
                                const VECTOR3<int64_t>& extents) const {
    // The terrain takes the difference the short way round the planet, so a box across the seam
    // from `origin` still gets a small offset. Touching the dungeon's extent is enough: with
    // size.x 100, a box 10 wide at offset 95 passes, while one at offset 100 does not.
    const VECTOR2<int64_t> flat = terrain.GetCellDifference2D({origin.x, origin.z}, {position.x, position.z});
    const VECTOR3<int64_t> offset{flat.x, position.y - origin.y, flat.y};
    if (!Overlaps(offset.x, extents.x, 0, size.x) || !Overlaps(offset.y, extents.y, 0, size.y) ||
        !Overlaps(offset.z, extents.z, 0, size.z))
        return false;
    if (areas.empty())
        return true;
    // All three axes have to meet the same area; meeting one area along x and another along z is
    // no hit.
    for (const Box_t& area : areas)
        if (Overlaps(offset.x, extents.x, area.minimum.x, area.maximum.x) &&
            Overlaps(offset.y, extents.y, area.minimum.y, area.maximum.y) &&
            Overlaps(offset.z, extents.z, area.minimum.z, area.maximum.z))
            return true;
    return false;
}

TerrainRecords::SpawnLocation_t GeneratedDungeon::FindNearestEntry(Terrain& terrain, const VECTOR3<int64_t>& position,
                                                                   const VECTOR3<int64_t>& extents, uint64_t instanceId,
                                                                   uint8_t forVehicle) const {
    // A dungeon without entrances falls through to its exits even for a caller inside an instance.
    if (instanceId != TerrainRecords::kOpenWorld && !entrances.empty()) {
        const std::optional<TerrainInstanceInfo_t> instance = FindTerrainInstance(instanceId);
        if (!instance || !IsInArea(terrain, position, extents))
            return kNoEntry;
        const DungeonEntrance_t* chosen = nullptr;
        uint64_t latest = 0;
        // Entrances of kind Any are skipped here, as are those whose encounter index lies past the
        // instance's list; they can still be chosen as the first entrance below.
        for (const DungeonEntrance_t& entrance : entrances) {
            if ((entrance.kind != DungeonEntrance_t::EncounterStarted &&
                 entrance.kind != DungeonEntrance_t::EncounterCompleted) ||
                entrance.encounterIndex >= instance->encounters.size())
                continue;
            const InstanceEncounterData_t& encounter = instance->encounters[entrance.encounterIndex];
            const bool reached =
                entrance.kind == DungeonEntrance_t::EncounterStarted ? encounter.started : encounter.completed;
            // The first reached entrance is taken whatever its ordering, even 0. A later one has
            // to exceed it, so the earlier stays on a tie: orderings 3, 7, 7 choose the second.
            if (reached && (chosen == nullptr || encounter.ordering > latest)) {
                chosen = &entrance;
                latest = encounter.ordering;
            }
        }
        // Nothing reached yet: the first in the list serves, whatever its kind.
        if (chosen == nullptr)
            chosen = &entrances.front();
        return {GetDungeonDoorPosition(chosen->corner, chosen->size), GetDungeonDoorAngle(chosen->facing)};
    }
    if (exits.empty() || !IsInArea(terrain, position, extents))
        return kNoEntry;
    // The flags are bits, so an exit with kAny (3) answers both kPlayer (1) and kVehicle (2). The
    // first match in list order wins, not the closest.
    const uint8_t wanted = forVehicle != 0 ? DungeonExit_t::kVehicle : DungeonExit_t::kPlayer;
    for (const DungeonExit_t& exit : exits)
        if ((exit.flags & wanted) != 0)
            return {GetDungeonDoorPosition(exit.corner, exit.size), GetDungeonDoorAngle(exit.facing)};
    // The negative angle tells a box that is in the dungeon but has no fitting exit from kNoEntry.
    return {{kInfinity, kInfinity, kInfinity}, -kInfinity};
}

TerrainRecords::ChunkContainerFindResult_t GeneratedDungeon::GetTeleportTarget(Terrain& terrain,
                                                                               const VECTOR3<double>& centre,
                                                                               const VECTOR3<double>& halfSize,
                                                                               uint32_t levelFlag) const {
    for (const DungeonPortal_t& portal : teleports) {
        // Exact comparison: a portal is found again by the very values it was made from.
        if (!(portal.centre.x == centre.x && portal.centre.y == centre.y && portal.centre.z == centre.z &&
              portal.extent.x == halfSize.x && portal.extent.y == halfSize.y && portal.extent.z == halfSize.z))
            continue;
        TerrainRecords::ChunkContainerFindResult_t target;
        target.found = true;
        target.location = terrain.ownerLocation;
        target.name = name;
        target.origin = origin;
        // The first entrance is used whatever its kind; encounter progress is not looked at here.
        // Without entrances the point lies half a unit past the origin on each axis: origin (10,
        // 20, 30) gives (5.5, 10.5, 15.5).
        target.entryPosition = entrances.empty() ? VECTOR3<double>{double(origin.x) * 0.5 + 0.5,
                                                                   double(origin.y) * 0.5 + 0.5,
                                                                   double(origin.z) * 0.5 + 0.5}
                                                 : GetDungeonDoorPosition(entrances.front().corner,
                                                                          entrances.front().size);
        // Any nonzero flag replaces the dungeon's own minimum level with 50.
        target.level = levelFlag != 0 ? kHighLevel : minLevel;
        target.minPlayers = minPlayers;
        target.maxPlayers = maxPlayers;
        target.instanceId = -1;
        target.instanceSlot = 0xFFFF;
        target.objectId = objectId;
        target.linkedRecords = linkedRecords;
        return target;
    }
    return {};
}

void GeneratedDungeon::WriteState(KnownPlaces_t& states, uint64_t ownerKey, bool useOwner) const {
    // The name is the key, so the first dungeon to write it keeps the entry; another of the same
    // name adds nothing, even from a different origin.
    if (states.count(name) != 0)
        return;
    // Stays -1 when no owner is asked for, when `ownerKey` is no placed part of this dungeon, or
    // when the part's handle is empty.
    int64_t encounter = -1;
    if (useOwner)
        if (const auto owner = instanceOwners.find(ownerKey); owner != instanceOwners.end() && owner->second)
            encounter = int64_t(owner->second->index);
    states.emplace(name, KnownPlace_t{origin, encounter, minLevel, kKnownPlaceFlags});
}

// The order of the writes is the record's layout: location, name, centre of the first portal,
// encounter count, encounter names. Further portals are not written.
SharedPointer<TerrainRecords::Globals> GeneratedDungeon::CreateGlobals(const Terrain& terrain) const {
    if (teleports.empty() || linkedRecords.empty())
        return {};
    std::vector<uint8_t> bytes;
    Network::ByteWriter out(bytes);
    PutLocation(out, terrain.ownerLocation);
    out.Text(name);
    PutPosition(out, teleports.front().centre);
    out.Put(uint32_t(linkedRecords.size()));
    // An empty handle still writes an empty name, so the number of names matches the count in
    // front of them.
    for (const SharedPointer<const TerrainRecords::DungeonEncounterRecord_t>& record : linkedRecords)
        out.Text(record ? record->name : std::string());
    return SharedPointer<TerrainRecords::Globals>(new Globals(key, std::move(bytes)));
}

// --- villages ---

SharedPointer<TerrainRecords::Globals> GeneratedVillage::CreateGlobals(const Terrain& terrain) const {
    if (locations.empty())
        return {};
    std::vector<uint8_t> bytes;
    Network::ByteWriter out(bytes);
    PutLocation(out, terrain.ownerLocation);
    out.Put(uint32_t(locations.size()));
    // The map runs in name order, so equal locations give equal bytes whatever order they were
    // added in.
    for (const auto& [locationName, positions] : locations) {
        out.Text(locationName);
        // This count is 64 bits wide, unlike the 32-bit count of names above. A name without
        // positions is written with 0.
        out.Put(uint64_t(positions.size()));
        for (const VECTOR3<double>& position : positions)
            PutPosition(out, position);
    }
    return SharedPointer<TerrainRecords::Globals>(new Globals(key, std::move(bytes)));
}
