#include "world/npcs/NoChunkNpcs.h"

#include "terrain/ChunkObjects.h"
#include "terrain/TerrainRecords.h"

SharedPointer<ChunkNpc> NoChunkNpcs::CreateNpc(const SharedPointer<Terrain>&, TerrainRecords::ChunkContainer_t&,
                                               const NpcCreation_t&) {
    return {};
}

SharedPointer<ChunkNpc> NoChunkNpcs::CreateTemporaryNpc(const SharedPointer<Terrain>&,
                                                        TerrainRecords::ChunkContainer_t&, const NpcCreation_t&) {
    return {};
}

SharedPointer<ChunkNpc> NoChunkNpcs::ReadNpc(const SharedPointer<Terrain>&, TerrainRecords::ChunkContainer_t&,
                                             Network::CBuffer_t&, uint32_t, uint64_t) {
    return {};
}
