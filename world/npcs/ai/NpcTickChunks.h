#pragma once
// The chunks an NPC's think step looks at: its own and the eight around it, as the terrain's NPC
// tick saw them.
#include "terrain/NpcTick.h"
#include "terrain/Terrain.h"

/// Calls `visit` with each chunk of `snapshot` among the 3 × 3 around `key` (x outer, z inner,
/// keys wrapped by `terrain`) in instance `instanceId`; chunks the tick did not gather are skipped.
template <class Visit>
void ForEachChunkAround(const NpcTickSnapshot_t& snapshot, const Terrain& terrain, const Terrain::ChunkKey_t& key,
                        uint64_t instanceId, Visit&& visit) {
    for (int64_t dx = -64; dx <= 64; dx += 64)
        for (int64_t dz = -64; dz <= 64; dz += 64) {
            auto chunk = snapshot.chunks.find({terrain.WrapChunkKey({key.x + dx, key.y + dz}), instanceId});
            if (chunk != snapshot.chunks.end())
                visit(chunk->second);
        }
}
