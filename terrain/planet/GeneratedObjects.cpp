/*
 * Turns a chunk's caves and terrain objects into network packets and queues them for one player.
 * SendGeneratedChunkData finds the planet content behind a phase copy and passes it to Send, which
 * queues the cave packets first and then the object packets of the copy's variant. MakeCavePacket
 * and MakeObjectPacket run only for slices with no stored packet; their results go into the
 * content's sentPackets. Since that store is filled while sending, two calls for the same chunk
 * must not overlap.
 */
#include "terrain/planet/GeneratedObjects.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/ByteWriter.h"
#include "core/Host.h"
#include "core/Log.h"
#include "net/packets/TerrainPackets.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainPlayerHost.h"
#include "terrain/planet/PlanetTerrain.h"

GeneratedChunkPackets_t::GeneratedChunkPackets_t() = default;
GeneratedChunkPackets_t::~GeneratedChunkPackets_t() = default;

namespace GeneratedChunkData {

namespace {

/// Bit 25 of an object's flag word on the wire: its data follows the record.
constexpr uint32_t kDataFollows = TerrainObjectGenerateInfo::kExtraDataFlag;
// The fixed part of a record. It has to change together with the Put calls in EncodeObjects,
// because the size test there adds up this number before anything is written.
constexpr uint64_t kObjectRecordBytes = 32;

// Both ends count: -32768 and 32767 pass, 32768 does not. Without this test the casts to int16_t
// would silently turn a far object into a near one.
bool FitsInt16(int64_t v) {
    return v >= std::numeric_limits<int16_t>::min() && v <= std::numeric_limits<int16_t>::max();
}

void Queue(const SharedPointer<Player_t>& player, const SharedPointer<NetworkPacket>& packet) {
    Host<TerrainPlayerHost>::Get().SendPacket(WeakPointer<Player_t>(player), packet, Terrain::kChunkAnswerQueue);
}

} // namespace

size_t EncodeObjects(const Terrain& terrain, const Terrain::Cell_t& origin,
                     std::span<const ChunkContainerPlanet_t::SliceObject_t> objects, std::vector<uint8_t>& out,
                     uint64_t maxBytes) {
    Network::ByteWriter writer(out);
    const size_t start = out.size();
    size_t leftOut = 0;
    for (const ChunkContainerPlanet_t::SliceObject_t& object : objects) {
        const TerrainObjectGenerateInfo& record = object.record;
        // The origin is in world units and object positions are in cells of half a unit, hence the
        // factor 2: an origin x of 64 is cell 128, so an object at cell 130 gets 2. The result is
        // flat, so rel.y holds the z difference.
        const VECTOR2<int64_t> rel =
            terrain.GetCellDifference2D({2 * origin.x, 2 * origin.z}, {record.position.x, record.position.z});
        const int64_t y = record.position.y - 2 * origin.y;
        const bool data = !record.extraData.empty();
        // Counted from `start`, so bytes the caller already had in `out` do not use up the limit.
        const uint64_t used = out.size() - start;
        // The 8 is the length written in front of the data: 10 data bytes make a record of 32 + 8
        // + 10 = 50.
        const uint64_t bytes = kObjectRecordBytes + (data ? 8 + uint64_t(record.extraData.size()) : 0);
        // Everything is tested before the first byte is written, so an object left out leaves no
        // partial record. `used > maxBytes` has to stand before the unsigned subtraction, which
        // could wrap otherwise. The loop goes on after a refusal, since a smaller object may still
        // fit.
        if (!FitsInt16(rel.x) || !FitsInt16(y) || !FitsInt16(rel.y) || !FitsInt16(record.size.x) ||
            !FitsInt16(record.size.y) || !FitsInt16(record.size.z) || used > maxBytes || bytes > maxBytes - used) {
            ++leftOut;
            continue;
        }
        writer.Put(int16_t(rel.x)).Put(int16_t(y)).Put(int16_t(rel.y));
        writer.Put(record.objectId).Put(record.instanceWord);
        writer.Put(int16_t(record.size.x)).Put(int16_t(record.size.y)).Put(int16_t(record.size.z));
        // The stored bit is dropped and set again from the data itself, so a record whose flag and
        // data disagree cannot make the reader expect the wrong bytes.
        writer.Put((record.flags & ~kDataFollows) | (data ? kDataFollows : 0));
        if (data)
            writer.ByteVector(record.extraData);
    }
    return leftOut;
}

SharedPointer<NetworkPacket> MakeObjectPacket(const Terrain& terrain, const Terrain::Cell_t& origin,
                                              std::span<const ChunkContainerPlanet_t::SliceObject_t> objects) {
    SharedPointer<NetworkPacketGenerateObject> packet(
        new NetworkPacketGenerateObject(PacketIds_t{}, {}, NetworkPacketGenerateObject::kType));
    packet->sector = terrain.ownerLocation.x;
    packet->objectIndex = terrain.ownerLocation.y;
    packet->sectionPosition = origin;
    const size_t leftOut = EncodeObjects(terrain, origin, objects, packet->records);
    if (leftOut != 0)
        Log(LOGFILE_ERROR, LOG_WARNING, leftOut, " generated objects of the section (", origin.x, ", ", origin.y, ", ",
            origin.z, ") of a planet do not fit their packet and are not sent.");
    // Every receiver shares these bytes; the records are not needed once they are built.
    packet->GetSerializedBuffer(true, false);
    // The swap gives the memory back, which clear() would not have to do.
    std::vector<uint8_t>().swap(packet->records);
    return packet;
}

SharedPointer<NetworkPacket> MakeCavePacket(const Terrain& terrain, const Terrain::Cell_t& origin, uint8_t kind,
                                            std::span<const ChunkCave_t> caves, uint64_t maxPayload) {
    // A limit below the header gives 0 elements instead of wrapping. The default limit gives
    // (16777216 - 57) / 7 = 2396737 caves.
    const uint64_t maxElements = maxPayload < kCaveHeaderBytes ? 0 : (maxPayload - kCaveHeaderBytes) / kCaveElementBytes;
    // The UINT32_MAX bound makes the cast lossless, and the bound by caves.size() keeps
    // caves.first(count) below within the list.
    const uint32_t count = uint32_t(std::min<uint64_t>({caves.size(), maxElements, UINT32_MAX}));
    if (count < caves.size())
        Log(LOGFILE_ERROR, LOG_WARNING, caves.size() - count, " caves of kind ", kind, " of the section (", origin.x,
            ", ", origin.y, ", ", origin.z, ") of a planet do not fit their packet and are not sent.");
    SharedPointer<NetworkPacketGenerateCave> packet(
        new NetworkPacketGenerateCave(PacketIds_t{}, {}, NetworkPacketGenerateCave::kType, count));
    packet->sector = terrain.ownerLocation.x;
    packet->objectIndex = terrain.ownerLocation.y;
    packet->sectionPosition = origin;
    packet->liquid = kind;
    // The same packet fields are overwritten for every cave, so AddElement has to run before the
    // next cave replaces them.
    for (const ChunkCave_t& cave : caves.first(count)) {
        packet->segmentPosition = cave.packed;
        packet->radii = {cave.radiusX, cave.radiusY, cave.radiusZ};
        packet->AddElement();
    }
    packet->GetSerializedBuffer(true, false);
    return packet;
}

void SendChunkCaves(const Terrain& terrain, const Terrain::PhaseChunkContainer_t& copy, const ChunkSectionCaves& caves,
                    GeneratedChunkPackets_t& packets, const SharedPointer<Player_t>& player) {
    for (size_t slice = 0; slice < caves.size(); ++slice) {
        std::vector<SharedPointer<NetworkPacket>>& built = packets.caves[slice];
        // An empty list also stands for a slice without caves; such a slice comes through here on
        // every send and has nothing to build.
        if (built.empty())
            for (const auto& [kind, list] : caves[slice])
                built.push_back(MakeCavePacket(terrain, copy.sections[slice].origin, kind, list));
        for (const SharedPointer<NetworkPacket>& packet : built)
            Queue(player, packet);
    }
}

// An object packet whose payload is no longer than its 56 header bytes holds no record; it is
// stored but not queued.
void Send(const Terrain& terrain, const Terrain::PhaseChunkContainer_t& copy, ChunkContainerPlanet_t& content,
          const SharedPointer<Player_t>& player) {
    SendChunkCaves(terrain, copy, content.tunnelGroups, content.sentPackets, player);
    // A variant without an entry has no objects; no entry is made for it, since section
    // generation may read the content's lists meanwhile.
    const auto variant = content.variantObjects.find(copy.copyIndex);
    if (variant == content.variantObjects.end())
        return;
    // Set at the first slice with objects, so a variant whose slices are all empty adds no entry
    // to sentPackets, and the others need one map lookup for all their slices.
    std::array<SharedPointer<NetworkPacket>, GeneratedChunkPackets_t::kSlices>* built = nullptr;
    for (size_t slice = 0; slice < variant->second.size(); ++slice) {
        const ChunkContainerPlanet_t::SliceList_t& objects = variant->second[slice];
        if (objects.empty())
            continue;
        if (!built)
            built = &content.sentPackets.objects[copy.copyIndex];
        // A reference into the stored array: the packet assigned through it below is the one later
        // receivers get.
        SharedPointer<NetworkPacket>& packet = (*built)[slice];
        if (!packet)
            packet = MakeObjectPacket(terrain, copy.sections[slice].origin, objects);
        // Kept even when every object was left out, so that the slice is built and logged once.
        if (packet->GetPayloadLength() > kObjectHeaderBytes)
            Queue(player, packet);
    }
}

} // namespace GeneratedChunkData

void PlanetTerrain::SendGeneratedChunkData(PhaseChunkContainer_t& copy, const SharedPointer<Player_t>& player) {
    ChunkContainer_t* chunk = copy.sections[0].chunk;
    // A null content pointer and content of another kind both give null here, and nothing is sent.
    auto* content = chunk ? dynamic_cast<ChunkContainerPlanet_t*>(chunk->content.get()) : nullptr;
    if (!content || !player)
        return;
    GeneratedChunkData::Send(*this, copy, *content, player);
}
