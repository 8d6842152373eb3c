#pragma once
// The occupied-cell claims NPCs hold in the phase copies of a terrain's chunks, for code that
// knows the terrain by name only. A copy's own claims are TerrainRecords::PhaseChunkContainer_t's
// (ClaimCell, ReleaseCellClaim, GetCellClaimants); their keys come from NpcCellClaimKey
// (terrain/NpcChunkMoves.h).
#include <cstdint>

#include "terrain/TerrainRecords.h"

class Terrain;

namespace CellClaims {

/// Releases the NPC's occupied-cell claim in the chunk of `cell` (wrapped first), in the phase
/// copy that serves `phases`, of that terrain instance; nothing when the chunk is not loaded.
/// Takes the chunk's entity stripe shared, then the copy's claim lock; the caller holds no NPC
/// lock.
void ReleaseCellClaim(Terrain& terrain, const TerrainRecords::Cell_t& cell, uint64_t npcId,
                      const TerrainRecords::PhaseSet_t& phases, uint64_t instanceId);

} // namespace CellClaims
