#pragma once
#include "terrain/TerrainHosts.h"
#include "terrain/TerrainRecords.h"

class Terrain;

// Stand-in (subsystem 20): no item stack lies in the world, so the item-stack records of side
// files are kept as their bytes; waits for the item stacks lying in the world.
class NoItemStacksInWorld final : public ChunkItemStackHost {
public:
    bool ReadsSideFileRecords() const override { return false; }
    SharedPointer<ChunkDroppedItem> ReadDroppedItem(const SharedPointer<Terrain>&, TerrainRecords::ChunkContainer_t&,
                                                    Network::CBuffer_t&, uint64_t) override;
};
