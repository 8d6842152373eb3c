#include "world/items/NoItemStacksInWorld.h"

#include "terrain/ChunkObjects.h"
#include "terrain/Terrain.h"

SharedPointer<ChunkDroppedItem> NoItemStacksInWorld::ReadDroppedItem(const SharedPointer<Terrain>&,
                                                                     Terrain::ChunkContainer_t&, Network::CBuffer_t&,
                                                                     uint64_t) {
    return {};
}
