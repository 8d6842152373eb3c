#include "terrain/TerrainBlocks.h"

#include "terrain/Terrain.h"

namespace TerrainBlocks {

EGetBlockResult GetBlock(Terrain& terrain, const TerrainModelPosition_t& position, BlockDataType* block,
                         ModelInfo_t* models, uint32_t* count, LockSlot_t* lockSlot, EChunkLock lock,
                         BlockCursor_t& cursor) {
    return terrain.GetBlock(position, block, models, count, lockSlot, lock, cursor);
}
void ForEachBlockInBox(Terrain& terrain, const Cell_t& min, const Cell_t& max, bool load, const PhaseSet_t& phases,
                       uint64_t instanceId, BlockVisitor visit) {
    terrain.ForEachBlockInBox(min, max, load, phases, instanceId, visit);
}
void ForEachBlockRunInBox(Terrain& terrain, const Cell_t& min, const Cell_t& max, bool load, const PhaseSet_t& phases,
                          uint64_t instanceId, BlockRunVisitor visit) {
    terrain.ForEachBlockRunInBox(min, max, load, phases, instanceId, visit);
}

} // namespace TerrainBlocks
