#pragma once
// An NPC made as the terrain's creators make one: registered and held by its chunk.
#include "core/Mutex.h"
#include "terrain/TerrainChunk.h"
#include "world/npcs/Npc.h"

/// The NPC of `init` in `chunk` of `terrain`, registered; empty when its id is taken.
inline SharedPointer<NPC_t> PlaceNpc(NpcInit_t init, Terrain::ChunkContainer_t& chunk,
                                     const SharedPointer<Terrain>& terrain) {
    init.chunk = &chunk;
    init.terrain = terrain;
    SharedPointer<NPC_t> npc(new NPC_t(std::move(init)));
    if (!NPC_t::Register(npc))
        return {};
    LOCK guard(chunk.GetEntityMutex());
    chunk.npcs[npc->ID] = SharedPointer<ChunkNpc>(npc);
    return npc;
}
