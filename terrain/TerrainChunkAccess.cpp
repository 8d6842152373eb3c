/*
 * Forwards chunk lookups to a Terrain and hands out references to its mutexes, which the caller
 * must lock.
 */
#include "terrain/TerrainChunkAccess.h"

#include "terrain/Terrain.h"

namespace TerrainChunkAccess {

ChunkContainer_t* GetChunk(Terrain& terrain, const ChunkKey_t& key, const ChunkRequest_t& request) {
    return terrain.GetChunk(key, request);
}
ChunkContainer_t* GetChunkAtCell(Terrain& terrain, int64_t x, int64_t z, const ChunkRequest_t& request) {
    return terrain.GetChunkAtCell(x, z, request);
}
SharedMutex& BlockStripeOf(Terrain& terrain, const ChunkKey_t& key) {
    // Different keys can share a stripe, so a caller holding several chunks must not lock the same
    // mutex twice.
    return terrain.chunkBlockMutexes[TerrainRecords::GetChunkStripe(key)];
}
SharedMutex& EntityStripeOf(Terrain& terrain, const ChunkKey_t& key) {
    return terrain.chunkEntityMutexes[TerrainRecords::GetChunkStripe(key)];
}
SharedMutex& NpcMoveGateOf(Terrain& terrain) { return terrain.npcMoveGate; }

} // namespace TerrainChunkAccess
