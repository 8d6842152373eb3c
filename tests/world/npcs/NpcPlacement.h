#pragma once
// An NPC made as the terrain's creators make one: registered and held by its chunk.
#include "core/Mutex.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "world/npcs/Npc.h"

/// The NPC of `init` in `chunk` of `terrain`, registered; empty when its id is taken.
inline SharedPointer<NPC_t> PlaceNpc(NpcInit_t init, TerrainRecords::ChunkContainer_t& chunk,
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

/// The half-extents the tests and benchmarks give a walking NPC: the sample model has no size
/// of its own.
inline constexpr VECTOR3<double> kWalkerExtents{0.5, 1.0, 0.5};

/// PlaceNpc for a walker of kWalkerExtents.
inline SharedPointer<NPC_t> PlaceWalker(NpcInit_t init, TerrainRecords::ChunkContainer_t& chunk,
                                        const SharedPointer<Terrain>& terrain) {
    SharedPointer<NPC_t> npc = PlaceNpc(std::move(init), chunk, terrain);
    if (npc)
        npc->Extents = kWalkerExtents;
    return npc;
}
