#pragma once
// Finding a terrain's chunks for code that knows the class by name only (dropped item stacks,
// the tests' fixtures): each function forwards to the member of the same name, whose contract it
// keeps, so such callers need not include terrain/Terrain.h. The chunk's own members are in
// terrain/TerrainChunk.h.
#include <cstdint>

#include "core/Mutex.h"

#include "terrain/TerrainRecords.h"

class Terrain;

namespace TerrainChunkAccess {

using TerrainRecords::ChunkContainer_t;
using TerrainRecords::ChunkKey_t;
using TerrainRecords::ChunkRequest_t;

/// As Terrain::GetChunk.
ChunkContainer_t* GetChunk(Terrain& terrain, const ChunkKey_t& key, const ChunkRequest_t& request);
/// As Terrain::GetChunkAtCell.
ChunkContainer_t* GetChunkAtCell(Terrain& terrain, int64_t x, int64_t z, const ChunkRequest_t& request);
/// The block stripe of the chunk `key` (Terrain::chunkBlockMutexes at GetChunkStripe), for a
/// caller that holds the stripes of several chunks together.
SharedMutex& BlockStripeOf(Terrain& terrain, const ChunkKey_t& key);
/// The entity stripe of the chunk `key` (Terrain::chunkEntityMutexes at GetChunkStripe).
SharedMutex& EntityStripeOf(Terrain& terrain, const ChunkKey_t& key);
/// As Terrain::npcMoveGate: held shared by a move from one chunk to another, exclusively by a save.
SharedMutex& NpcMoveGateOf(Terrain& terrain);

} // namespace TerrainChunkAccess
