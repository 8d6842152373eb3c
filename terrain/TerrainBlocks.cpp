/*
 * Passes block reads, box walks and column height queries on to a Terrain, whose members do the
 * work and the locking. FindModelAt alone adds something: it builds the cursor for one viewer and
 * reduces the detailed answer to found or not found.
 */
#include "terrain/TerrainBlocks.h"

#include "terrain/BlockCursor.h"
#include "terrain/Terrain.h"

namespace TerrainBlocks {

EGetBlockResult GetBlock(Terrain& terrain, const TerrainModelPosition_t& position, BlockDataType* block,
                         ModelInfo_t* models, uint32_t* count, LockSlot_t* lockSlot, EChunkLock lock,
                         BlockCursor_t& cursor) {
    return terrain.GetBlock(position, block, models, count, lockSlot, lock, cursor);
}
bool FindModelAt(Terrain& terrain, const TerrainModelPosition_t& position, const PhaseSet_t& phases,
                 uint64_t instanceId, ModelInfo_t& found) {
    // The viewer's phases and instance travel in the cursor, as GetBlock has no parameters for
    // them. A new cursor for each query keeps anything from an earlier one out of the answer.
    BlockCursor_t cursor;
    cursor.phases = phases;
    cursor.instanceId = instanceId;
    BlockDataType block = 0;
    // Must stay 1, because `found` is a single record and not an array.
    uint32_t count = 1;
    // Every result other than BlockWithModels becomes false, so callers should read `found` only
    // after true.
    return terrain.GetBlock(position, &block, &found, &count, nullptr, EChunkLock::BlockShared, cursor) ==
           EGetBlockResult::BlockWithModels;
}
void ForEachBlockInBox(Terrain& terrain, const Cell_t& min, const Cell_t& max, bool load, const PhaseSet_t& phases,
                       uint64_t instanceId, BlockVisitor visit) {
    terrain.ForEachBlockInBox(min, max, load, phases, instanceId, visit);
}
void ForEachBlockRunInBox(Terrain& terrain, const Cell_t& min, const Cell_t& max, bool load, const PhaseSet_t& phases,
                          uint64_t instanceId, BlockRunVisitor visit) {
    terrain.ForEachBlockRunInBox(min, max, load, phases, instanceId, visit);
}
uint16_t LowestOpenHeight(Terrain& terrain, int64_t x, int64_t z, int64_t sizeX, int64_t sizeZ,
                          const PhaseSet_t& phases, uint64_t instanceId, bool includeLiquids) {
    return terrain.GetLowestOpenHeight(x, z, sizeX, sizeZ, phases, instanceId, includeLiquids);
}
uint16_t HighestOpenHeight(Terrain& terrain, int64_t x, int64_t z, int64_t sizeX, int64_t sizeZ,
                           const PhaseSet_t& phases, uint64_t instanceId, bool includeLiquids) {
    return terrain.GetHighestOpenHeight(x, z, sizeX, sizeZ, phases, instanceId, includeLiquids);
}

} // namespace TerrainBlocks
