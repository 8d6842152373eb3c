#pragma once
// Saving a whole terrain and telling whether anything still uses it, for the owners that keep
// terrains loaded (the space objects and the universe's save) and know the class by name only.
// The work per chunk is the terrain's own (EncodeLoadedChunk, WriteChunkSave, UnloadChunk).
#include <span>
#include <vector>

class Terrain;
namespace TerrainRecords {
struct ChunkSave_t;
}

namespace TerrainSaving {

/// Saves every loaded chunk, schedules the removal of those no player uses, writes the globals
/// file and the exploration records and forgets players that no longer exist. False only when
/// the terrain is empty (IsEmpty).
bool SaveGlobals(Terrain& terrain);
/// Terrain::WriteChunkSave for many chunks of `terrain` at once, as the periodic save writes
/// them: the files of a group of chunks are written, then synced together
/// (TerrainFiles::BackupWriteBatch). Returns whether each save succeeded, in order.
std::vector<bool> WriteChunkSaves(Terrain& terrain, std::span<TerrainRecords::ChunkSave_t> saves);
/// No players, no leaving players, no chunks and useCount 0. Takes chunksLock shared, then
/// playersMutex.
bool IsEmpty(Terrain& terrain);
/// Whether the terrain's owner has let it go (Terrain::released); its timed events end then.
bool IsReleased(const Terrain& terrain);

} // namespace TerrainSaving
