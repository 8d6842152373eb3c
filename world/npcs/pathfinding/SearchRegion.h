#pragma once
// The chunks one path search may read: the chunk keys around its start and goal, their phase
// copies, and the shared holds of their block stripes that keep those copies unchanged for the
// search's whole run.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/Mutex.h"
#include "terrain/TerrainRecords.h"

class Terrain;

namespace Pathfinding {

/// The region of one search. Built on the searching thread and used only there; it owns the
/// shared stripe holds, released when it is destroyed.
class SearchRegion {
public:
    /// The chunks whose keys run from the chunk of cell column (loX, loZ) to that of (hiX, hiZ)
    /// (unwrapped cells; each key wrapped before use). Takes the block stripes of every key shared,
    /// all together in one multi-lock (waiting without limit), then looks each chunk up without
    /// loading it: a chunk that is missing or not complete, or has no phase copy, counts as absent.
    SearchRegion(Terrain& terrain, int64_t loX, int64_t loZ, int64_t hiX, int64_t hiZ, const TerrainRecords::PhaseSet_t& phases,
                 uint64_t instanceId);
    SearchRegion(const SearchRegion&) = delete;
    SearchRegion& operator=(const SearchRegion&) = delete;
    ~SearchRegion();

    /// The phase copy of the chunk that holds cell column (x, z) (wrapped first); null when the
    /// column lies outside the region or its chunk is absent.
    const TerrainRecords::PhaseChunkContainer_t* Find(int64_t x, int64_t z) const;

    /// The first and the last chunk key of the region (unwrapped).
    const TerrainRecords::ChunkKey_t& First() const { return first_; }
    const TerrainRecords::ChunkKey_t& Last() const { return last_; }

private:
    const Terrain& terrain_;
    TerrainRecords::ChunkKey_t first_;
    TerrainRecords::ChunkKey_t last_;
    uint64_t nx_ = 0;
    uint64_t nz_ = 0;
    std::vector<const TerrainRecords::PhaseChunkContainer_t*> table_; // index ix x nz + iz
    std::unique_ptr<SHAREDMULTILOCK> lock_;
};

} // namespace Pathfinding
