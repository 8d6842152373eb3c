#pragma once
// Reading a terrain's cells for code that knows the class by name only (the movement layer, the
// NPCs' ray casts): each function forwards to the member of the same name, whose contract it
// keeps, so such callers need not include terrain/Terrain.h.
#include <cstdint>

#include "core/FunctionRef.h"
#include "core/TerrainModelPosition.h"
#include "terrain/TerrainRecords.h"

class Terrain;

namespace TerrainBlocks {

using TerrainRecords::BlockCursor_t;
using TerrainRecords::BlockDataType;
using TerrainRecords::Cell_t;
using TerrainRecords::EGetBlockResult;
using TerrainRecords::LockSlot_t;
using TerrainRecords::ModelInfo_t;
using TerrainRecords::PhaseSet_t;

/// Borrowed callable of ForEachBlockInBox: (result, cell, block or null, model or null).
using BlockVisitor = FunctionRef<void(EGetBlockResult, const Cell_t&, const BlockDataType*, const ModelInfo_t*)>;
/// Borrowed callable of ForEachBlockRunInBox: (result, first cell, count of cells upward from
/// it, block or null, model or null).
using BlockRunVisitor =
    FunctionRef<void(EGetBlockResult, const Cell_t&, int64_t, const BlockDataType*, const ModelInfo_t*)>;

/// As Terrain::GetBlock.
EGetBlockResult GetBlock(Terrain& terrain, const TerrainModelPosition_t& position, BlockDataType* block,
                         ModelInfo_t* models, uint32_t* count, LockSlot_t* lockSlot, EChunkLock lock,
                         BlockCursor_t& cursor);
/// The model query of a player's request: the first model that covers `position`'s cell and
/// matches its index (-1: any), as a character with `phases` in instance `instanceId` sees it.
/// False when there is none. Takes the chunk's block stripe shared; loads nothing.
bool FindModelAt(Terrain& terrain, const TerrainModelPosition_t& position, const PhaseSet_t& phases,
                 uint64_t instanceId, ModelInfo_t& found);
/// As Terrain::ForEachBlockInBox.
void ForEachBlockInBox(Terrain& terrain, const Cell_t& min, const Cell_t& max, bool load, const PhaseSet_t& phases,
                       uint64_t instanceId, BlockVisitor visit);
/// As Terrain::ForEachBlockRunInBox.
void ForEachBlockRunInBox(Terrain& terrain, const Cell_t& min, const Cell_t& max, bool load, const PhaseSet_t& phases,
                          uint64_t instanceId, BlockRunVisitor visit);
/// As Terrain::GetLowestOpenHeight.
uint16_t LowestOpenHeight(Terrain& terrain, int64_t x, int64_t z, int64_t sizeX, int64_t sizeZ,
                          const PhaseSet_t& phases, uint64_t instanceId, bool includeLiquids);
/// As Terrain::GetHighestOpenHeight.
uint16_t HighestOpenHeight(Terrain& terrain, int64_t x, int64_t z, int64_t sizeX, int64_t sizeZ,
                           const PhaseSet_t& phases, uint64_t instanceId, bool includeLiquids);

} // namespace TerrainBlocks
