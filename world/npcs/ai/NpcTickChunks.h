#pragma once
// The chunks an NPC's think step looks at: its own and the eight around it, as the terrain's NPC
// tick saw them.
#include "terrain/NpcTick.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainRecords.h"

class Terrain;

/// The record the tick gathered of the NPC's chunk (`key`, `instanceId`) when that is the chunk
/// the NPC's entry was gathered in on this terrain; null otherwise (then look it up).
inline const NpcTickChunk_t* EntryChunk(const NpcTickSnapshot_t& snapshot, const Terrain& terrain,
                                        const NpcTickEntry_t& entry, const TerrainRecords::ChunkKey_t& key,
                                        uint64_t instanceId) {
    const bool same = entry.gathered && snapshot.terrain == &terrain &&
                      entry.chunk == TerrainRecords::ChunkMapKey_t{key, instanceId};
    return same ? entry.gathered : nullptr;
}

/// Calls `visit` with each chunk of `snapshot` among the 3 × 3 around `key` (x outer, z inner,
/// keys wrapped by `terrain`) in instance `instanceId`; chunks the tick did not gather are skipped.
template <class Visit>
void ForEachChunkAround(const NpcTickSnapshot_t& snapshot, const Terrain& terrain, const TerrainRecords::ChunkKey_t& key,
                        uint64_t instanceId, Visit&& visit) {
    for (int64_t dx = -64; dx <= 64; dx += 64)
        for (int64_t dz = -64; dz <= 64; dz += 64) {
            auto chunk = snapshot.chunks.find({TerrainGeometry::WrapChunkKey(terrain, {key.x + dx, key.y + dz}), instanceId});
            if (chunk != snapshot.chunks.end())
                visit(chunk->second);
        }
}

/// ForEachChunkAround for the NPC of `entry`: through the chunks the tick linked to the entry's
/// own chunk when that is `key` (no lookup), else by looking each one up.
template <class Visit>
void ForEachChunkAround(const NpcTickSnapshot_t& snapshot, const Terrain& terrain, const NpcTickEntry_t& entry,
                        const TerrainRecords::ChunkKey_t& key, uint64_t instanceId, Visit&& visit) {
    const NpcTickChunk_t* own = EntryChunk(snapshot, terrain, entry, key, instanceId);
    if (!own) {
        ForEachChunkAround(snapshot, terrain, key, instanceId, visit);
        return;
    }
    for (const NpcTickChunk_t* chunk : own->around)
        if (chunk)
            visit(*chunk);
}
