#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "core/TerrainModelPosition.h"
#include "net/packets/PacketBase.h"

// The terrain packets: the chunk requests of a client and the chunk answer, the terrain world's
// generated data. The terrain world builds the payloads of the answer (terrain/ChunkPackets.cpp).

/// Types 8 and 53, received: a chunk request and a chunk release, which the handler tells apart
/// by type. Sent as type 8: the echo that ends the answer to a request. Each field is read only
/// when its eight bytes remain.
class NetworkPacketGetChunk final : public SinglePacket<NetworkPacketGetChunk, NetworkSinglePacket> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketGetChunk;
    using SinglePacket::SinglePacket;
    int64_t chunkX = 0;
    int64_t chunkZ = 0;
    VECTOR3<int64_t> sector{};
    uint64_t objectIndex = 0;
    template <class F> auto Fields(F&& f) { return f(chunkX, chunkZ, sector, objectIndex); }
};

/// Type 28, sent: the edited blocks, model records and model states of a chunk, the first part
/// of the answer to a chunk request (payload built by Terrain::BuildEditedBlocks).
class NetworkPacketEditedBlocks final : public SinglePacket<NetworkPacketEditedBlocks, NetworkSinglePacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketEditedBlocks;
    using SinglePacket::SinglePacket;
    std::vector<uint8_t> payload;
    template <class F> auto Fields(F&& f) { return f(Network::RawTail{payload}); }
};

/// Type 31, sent: a placed, changed or removed model as one player sees it (payload built by the
/// terrain world: location, position, item id, state word, present flag, quest text entries,
/// then the model's data bytes to the end).
class NetworkPacketUpdateModelSend final : public SinglePacket<NetworkPacketUpdateModelSend, NetworkSinglePacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketUpdateModelSend;
    using SinglePacket::SinglePacket;
    std::vector<uint8_t> payload;
    template <class F> auto Fields(F&& f) { return f(Network::RawTail{payload}); }
};

/// Type 124, sent: how far the generation of the big chunks a player waits for has come.
class NetworkPacketChunkLoadingProgress final
    : public SinglePacket<NetworkPacketChunkLoadingProgress, NetworkSinglePacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketChunkLoadingProgress;
    using SinglePacket::SinglePacket;
    float progress = 0;
    template <class F> auto Fields(F&& f) { return f(progress); }
};

/// Type 6, sent: the generated objects of one vertical section: the terrain's location, the
/// section's position in world units, then the 32-byte object records, each followed by its data
/// (built by the planet's generated-data sender, terrain/planet/GeneratedObjects.h).
class NetworkPacketGenerateObject final
    : public SinglePacket<NetworkPacketGenerateObject, NetworkSinglePacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketGenerateObject;
    using SinglePacket::SinglePacket;
    VECTOR3<int64_t> sector{};
    uint64_t objectIndex = 0;
    VECTOR3<int64_t> sectionPosition{};
    std::vector<uint8_t> records;
    template <class F> auto Fields(F&& f) { return f(sector, objectIndex, sectionPosition, Network::RawTail{records}); }
};

/// Type 7, sent: one tunnel group of a vertical section, one element per tunnel segment.
class NetworkPacketGenerateCave final : public MultiPacket<NetworkPacketGenerateCave, NetworkMultiPacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketGenerateCave;
    using MultiPacket::MultiPacket;
    VECTOR3<int64_t> sector{};
    uint64_t objectIndex = 0;
    VECTOR3<int64_t> sectionPosition{};
    uint8_t liquid = 0;
    uint32_t segmentPosition = 0; // the element: packed local position, radii in quarter units
    std::array<uint8_t, 3> radii{};
    template <class F> auto HeaderFields(F&& f) { return f(sector, objectIndex, sectionPosition, liquid); }
    template <class F> auto ElementFields(F&& f) { return f(segmentPosition, radii); }
};

/// Type 19, received in the player's queue: place the item of a slot of bag 7 (255: an empty
/// hand, which picks up or digs) at each position. Header: the terrain's location, the slot and
/// the placement word; each element one position. The element handler collects the positions,
/// so that the request is worked through as a whole after them.
class NetworkPacketUpdateBlockReceive final
    : public MultiPacket<NetworkPacketUpdateBlockReceive, CharacterNetworkMultiPacket> {
public:
    using MultiPacket::MultiPacket;
    VECTOR3<int64_t> sector{};
    uint64_t objectIndex = 0;
    uint8_t slot = 0;
    uint64_t placement = 0;
    TerrainModelPosition_t position{}; // the element being read
    std::vector<TerrainModelPosition_t> positions;
    template <class F> auto HeaderFields(F&& f) { return f(sector, objectIndex, slot, placement); }
    template <class F> auto ElementFields(F&& f) { return f(position); }
};

/// Type 31, received: new data bytes for the model at a position (every byte after the
/// position, no length field).
class NetworkPacketUpdateModelReceive final
    : public SinglePacket<NetworkPacketUpdateModelReceive, NetworkSinglePacketReceiveOnly> {
public:
    using SinglePacket::SinglePacket;
    TerrainModelPosition_t position{};
    std::vector<uint8_t> data;
    template <class F> auto Fields(F&& f) { return f(position, Network::RawTail{data}); }
};
