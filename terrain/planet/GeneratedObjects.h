#pragma once
// What a client is told of a planet chunk it loads beyond its edits: the caves that cross each
// slice (type 7, one packet per cave kind) and the terrain objects of each slice in the chunk's
// phase variant (type 6), so that the client generates the same terrain. The packets are built
// for the first receiver and kept in the chunk's content (GeneratedChunkPackets_t); every later
// receiver is sent the same packet objects.
//
// The senders run on the worker that answers a chunk request, which holds the chunk's block
// stripe exclusively for the whole answer: one thread at a time builds and stores a chunk's
// packets, so they take no lock of their own. The builders only read their arguments.
#include <cstdint>
#include <span>
#include <vector>

#include "core/SharedPointer.h"
#include "terrain/TerrainRecords.h"
#include "terrain/CaveRecords.h"
#include "terrain/planet/ChunkContainerPlanet.h"

class Terrain;

class NetworkPacket;

namespace GeneratedChunkData {

/// The largest payload a generated-data packet is given. A chunk's objects and caves take a few
/// kilobytes; only a damaged or tampered big-chunk file lists more, and such a list must not
/// make a packet that fills the receiver's send queue on every chunk answer.
inline constexpr uint64_t kMaxPayload = 16ull << 20;
/// The bytes in front of the object records (location, section position) and of the cave
/// elements (location, section position, cave kind).
inline constexpr uint64_t kObjectHeaderBytes = 56;
inline constexpr uint64_t kCaveHeaderBytes = 57;
inline constexpr uint64_t kCaveElementBytes = 7;

/// Appends the wire records of `objects` for the section at `origin` (world units): per object
/// its cell relative to the section's first cell (x and z the short way round the planet),
/// template id, seed, size, flag word (bit 25 set exactly when data follows) and its data. An
/// object whose relative cell or size does not fit 16 bits, or that would take the records past
/// `maxBytes`, is left out. Returns how many were left out.
size_t EncodeObjects(const Terrain& terrain, const TerrainRecords::Cell_t& origin,
                     std::span<const ChunkContainerPlanet_t::SliceObject_t> objects, std::vector<uint8_t>& out,
                     uint64_t maxBytes = kMaxPayload - kObjectHeaderBytes);

/// The type-6 packet of one slice's objects, serialised at once (its record bytes are released
/// afterwards); without records when every object was left out.
SharedPointer<NetworkPacket> MakeObjectPacket(const Terrain& terrain, const TerrainRecords::Cell_t& origin,
                                              std::span<const ChunkContainerPlanet_t::SliceObject_t> objects);
/// The type-7 packet of one cave kind of a slice, one element per cave in order (as many as a
/// payload of `maxPayload` holds; the rest are left out), serialised at once.
SharedPointer<NetworkPacket> MakeCavePacket(const Terrain& terrain, const TerrainRecords::Cell_t& origin, uint8_t kind,
                                            std::span<const ChunkCave_t> caves, uint64_t maxPayload = kMaxPayload);

/// Sends the player, slice by slice, the cave packets of `caves`, building those of a slice
/// with caves the first time (`packets`), on send queue Terrain::kChunkAnswerQueue.
void SendChunkCaves(const Terrain& terrain, const TerrainRecords::PhaseChunkContainer_t& copy, const ChunkSectionCaves& caves,
                    GeneratedChunkPackets_t& packets, const SharedPointer<Player_t>& player);

/// The chunk's cave packets, then one object packet per slice that has objects in the copy's
/// phase variant (built the first time), on send queue Terrain::kChunkAnswerQueue. A variant
/// the content does not list has no objects.
void Send(const Terrain& terrain, const TerrainRecords::PhaseChunkContainer_t& copy, ChunkContainerPlanet_t& content,
          const SharedPointer<Player_t>& player);

} // namespace GeneratedChunkData
