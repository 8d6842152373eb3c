#pragma once
// Saving a whole terrain and telling whether anything still uses it, for the owners that keep
// terrains loaded (the space objects and the universe's save) and know the class by name only.
// The work per chunk is the terrain's own (EncodeLoadedChunk, WriteChunkSave, UnloadChunk).
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "terrain/TerrainRecords.h"

class Terrain;

namespace TerrainSaving {

/// Saves every loaded chunk, schedules the removal of those no player uses, writes the globals
/// file and the exploration records and forgets players that no longer exist. False only when
/// the terrain is empty (IsEmpty). `written` (may be null) tells whether every file was written
/// whole; a failure is logged by the writer.
bool SaveGlobals(Terrain& terrain, bool* written = nullptr);
/// Terrain::WriteChunkSave for many chunks of `terrain` at once, as the periodic save writes
/// them: their files are written and synced together, each folder once
/// (TerrainFiles::BackupWriteBatch). `saves` are of distinct chunks. Returns whether each save
/// succeeded, in order.
std::vector<bool> WriteChunkSaves(Terrain& terrain, std::span<TerrainRecords::ChunkSave_t> saves);
/// What a chunk file holds of a chunk (its change lists, model index, models and model states),
/// copied out of the chunk so that it is normalised and encoded without the chunk's stripes.
struct DetachedChunkFile_t;
struct DetachedChunkFileDelete_t {
    void operator()(DetachedChunkFile_t* file) const;
};
using DetachedChunkFile = std::unique_ptr<DetachedChunkFile_t, DetachedChunkFileDelete_t>;
/// Terrain::EncodeChunkSave with the chunk file copied instead of encoded: returns the copy.
/// Null when there is nothing left to finish: a chunk of few changes is encoded in place (a
/// copy would cost more), and one that is not complete is not saved. The caller holds the
/// chunk's block stripe exclusively and its entity stripe at least shared (stated on the
/// definition).
/// `room`, when given, is PrepareDetachedChunkFile's: the copy goes into memory made before the
/// stripes were taken.
DetachedChunkFile EncodeChunkSaveDetached(Terrain& terrain, TerrainRecords::ChunkContainer_t& chunk,
                                          TerrainRecords::ChunkSave_t& save, DetachedChunkFile room = nullptr);
/// The change lists' sizes of a chunk whose save would be copied (EncodeChunkSaveDetached), as
/// the chunk holds them now; empty for one encoded in place. The caller holds the chunk's block
/// stripe at least shared.
struct DetachedChunkSizes_t {
    std::vector<size_t> lists; // in ForEachChangeList's order
    std::vector<uint64_t> phaseCopies;
};
std::optional<DetachedChunkSizes_t> MeasureDetachedChunkFile(const TerrainRecords::ChunkContainer_t& chunk);
/// With no stripe held: a copy with room (written once, so that the copy under the stripes
/// meets no fresh page) for lists of `sizes`.
DetachedChunkFile PrepareDetachedChunkFile(const DetachedChunkSizes_t& sizes);
/// Holding no stripe: normalises the copied change lists and encodes the chunk file into
/// `save`. Then, under the load and block stripes of chunk `key`, gives the normalised lists
/// back to the chunk when its lists are still those copied; a chunk edited or unloaded
/// meanwhile keeps its lists for its next save to normalise.
void FinishDetachedChunkFile(Terrain& terrain, const TerrainRecords::ChunkMapKey_t& key, DetachedChunkFile_t& file,
                             TerrainRecords::ChunkSave_t& save);
/// No players, no leaving players, no chunks and useCount 0. Takes chunksLock shared, then
/// playersMutex.
bool IsEmpty(Terrain& terrain);
/// At shutdown, after the last save: every loaded chunk's NPCs and item stacks let go of the
/// terrain, as an unload would have them do, so that the terrain and its chunks are freed with
/// their owner. Takes each chunk's load stripe, then its entity stripe.
void ReleaseChunkObjects(Terrain& terrain);
/// Whether the terrain's owner has let it go (Terrain::released); its timed events end then.
bool IsReleased(const Terrain& terrain);

/// From now on for the life of the process no terrain writes a chunk file or side file of run
/// `instanceId` (the run is gone and its folders are being deleted). Safe from any thread.
void ForgetRunFiles(uint64_t instanceId);
/// Whether ForgetRunFiles was called for `instanceId`; false for the open world.
bool IsRunForgotten(uint64_t instanceId);

} // namespace TerrainSaving
