#pragma once
// An NPC moving from one chunk of a terrain to another (or within one): the chunks' NPC maps and
// cell claims stay true, and the chunks' viewers learn what they see move and leave.
#include <array>
#include <cstdint>

#include "core/SharedPointer.h"
#include "terrain/ChunkObjects.h"
#include "terrain/TerrainRecords.h"

class Terrain;

class NetworkPacket;

/// The claim key of `cell` in the phase copies of its chunk: x and z within the chunk and y,
/// each made even, so that one key covers one world unit each way.
std::array<uint16_t, 3> NpcCellClaimKey(const Terrain& terrain, const TerrainRecords::Cell_t& cell);

/// What a move asks of the NPC it moves. Installed by the composition root; every call comes
/// with the NPC's lock (ChunkNpc::GetMutex) held.
class NpcChunkMoveHost {
public:
    virtual ~NpcChunkMoveHost() = default;
    /// The chunk the NPC records as its own; null when it has none.
    virtual TerrainRecords::ChunkContainer_t* GetChunkContainer(const ChunkNpc& npc) const = 0;
    virtual void SetChunkContainer(ChunkNpc& npc, TerrainRecords::ChunkContainer_t* chunk) = 0;
    /// Whether the NPC stays out of the cell claims: while its path search is pending or it
    /// follows a path (the path's end holds its claim).
    virtual bool KeepsOutOfCellClaims(const ChunkNpc& npc) const = 0;
};

/// Moves `npc` from (oldKey, oldInstance) to (newKey, newInstance): a changed chunk takes it out
/// of the chunk the NPC records (nothing at all when it is not there) into the new one, loaded
/// when it is not, and moves its cell claim to its position. With an `update`, the viewers of
/// the new chunk who share a phase with the NPC get it when `sendUpdate`, and those of the old
/// chunk alone are told the NPC left their view. A move within one chunk with nothing to send
/// returns at once. Takes the chunks' entity stripes (shared when nothing changes chunk), then
/// the NPC's lock; the caller holds neither.
void MoveNPCToChunk(const SharedPointer<Terrain>& terrain, const TerrainRecords::ChunkKey_t& oldKey, uint64_t oldInstance,
                    const TerrainRecords::ChunkKey_t& newKey, uint64_t newInstance, const SharedPointer<ChunkNpc>& npc,
                    const SharedPointer<NetworkPacket>& update, bool sendUpdate);
