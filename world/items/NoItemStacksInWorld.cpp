#include "world/items/NoItemStacksInWorld.h"

#include "terrain/ChunkObjects.h"
#include "terrain/TerrainRecords.h"

SharedPointer<ChunkDroppedItem> NoItemStacksInWorld::ReadDroppedItem(const SharedPointer<Terrain>&,
                                                                     TerrainRecords::ChunkContainer_t&,
                                                                     Network::CBuffer_t&, uint64_t) {
    return {};
}
