#pragma once
// Finding free ground for a character (TerrainSpawnSearch::FindSpawnPosition): its option word, the job
// that makes a missing chunk of the searched area exist, the collision test it asks of the
// movement layer, and the radii it walks.
#include <cstdint>
#include <span>
#include <vector>

#include "core/JobManager.h"
#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/Vector.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"

class Player_t;

/// The option word of TerrainSpawnSearch::FindSpawnPosition.
struct SpawnSearchFlags {
    /// A free run that does not reach the top of the world is acceptable when tall enough.
    static constexpr uint16_t AllowEnclosedSpace = 0x0001;
    /// The terrain's own spawn points are used when it has any; also handed to the chunk
    /// contents, which pass it on to their points of interest.
    static constexpr uint16_t UseSpawnPoints = 0x0002;
    /// Before anything else the content of the chunk at the position is asked for a place.
    static constexpr uint16_t AskChunkContentFirst = 0x0004;
    /// Candidates of the area search are not shown to the chunk contents.
    static constexpr uint16_t IgnoreChunkContent = 0x0008;
    /// The ground of a run is raised to the top of the liquid in it; the run must still be tall
    /// enough.
    static constexpr uint16_t StandAboveLiquid = 0x0010;
    /// A run is refused when the box would stand in a damaging liquid or a hazard cell.
    static constexpr uint16_t AvoidHazards = 0x0020;
    /// The candidate keeps the requested height where the run allows it, not below the liquid.
    static constexpr uint16_t KeepHeight = 0x0040;
    /// The candidate keeps the requested height where the run allows it, from the run's ground.
    static constexpr uint16_t KeepHeightOnGround = 0x0080;
    /// The first chunk-content question also refuses a box that overlaps one of the content's
    /// no-spawn boxes (the questions of the area search always test them).
    static constexpr uint16_t ChunkContentOption = 0x0100;
};

/// The collision test the search asks before it trusts the requested position itself: whether
/// a box stands there. The movement layer implements it (server/Wiring.cpp installs it); called
/// from any thread that searches, with no chunk stripe of the terrain held.
class SpawnPointTestHost {
public:
    /// The two answers the search needs of a box at a place.
    struct Answer_t {
        bool onGround = false; ///< the box stands on something solid
        bool blocked = false;  ///< the box overlaps a solid block or model
    };
    virtual ~SpawnPointTestHost() = default;
    /// Tests the box (centre, half-extents in world units) in `terrain`'s phase copies of
    /// `phases` in `instanceId`, with the probe box (half-extents, offset from the box's centre)
    /// and the player's view of models at `time`. Loads the chunks it reads.
    virtual Answer_t TestSpawnPoint(Terrain& terrain, const VECTOR3<double>& centre, const VECTOR3<double>& halfExtents,
                                    const VECTOR3<double>& probeHalfExtents, const VECTOR3<double>& probeOffset,
                                    const SharedPointer<Player_t>& player, TIME time,
                                    const TerrainRecords::PhaseSet_t& phases, uint64_t instanceId) = 0;
};

/// Makes one chunk of a terrain exist and be complete, for a search that waits for it. Holds the
/// terrain for as long as the job lives; keeps no lock after its run.
class GenerateChunkJob final : public QueueJob {
public:
    GenerateChunkJob(SharedPointer<Terrain> terrain, const TerrainRecords::ChunkKey_t& key, uint64_t instanceId)
        : terrain(std::move(terrain)), key(key), instanceId(instanceId) {}
    /// Loads or generates the chunk (Terrain::GetChunk with load and completeness required).
    void DoJob() override;

    const SharedPointer<Terrain> terrain;
    const TerrainRecords::ChunkKey_t key;
    const uint64_t instanceId;
};

/// The search radii, in world units, that FindSpawnPosition walks for `minDistance`: the first
/// is `minDistance` when above 0.5 (else 0.5), each next one 30 more, and the last exactly 115;
/// none when the first exceeds 115 (or `minDistance` is not a number).
std::vector<double> GetSpawnSearchRadii(double minDistance);

namespace TerrainSpawnSearch {

/// Finds where on `terrain` a box of `boxCells` (width, height, depth in cells; `halfExtents` in
/// world units) can stand near `position`: on the ground, not inside blocks, away from
/// `referencePoint` (x, z) by at least `minDistance` and outside every exclusion circle, as
/// `flags` (SpawnSearchFlags) ask. `player`, `time`, `testVectorA` (probe half-extents) and
/// `testVectorB` (probe offset) are only handed to the SpawnPointTestHost. Reads the loaded
/// chunks of `instanceId` in the phase copies `phases` sees and, where chunks of the searched
/// area are missing, loads or generates them (on this thread or as GenerateChunkJob jobs it
/// waits for). The requested position itself (when it passes the collision test) keeps
/// `angle`; a place of the area search faces 0 unless a chunk content gives its own angle.
/// Never fails: when nothing fits it returns the wrapped `position` with `angle`;
/// a non-finite or out-of-range position, extent or distance returns `position` as given with
/// `angle` and logs a WARNING. Takes the block stripes of the searched chunks shared, a pass
/// at a time; the caller holds no chunk stripe of this terrain.
TerrainRecords::SpawnLocation_t FindSpawnPosition(
    Terrain& terrain, const VECTOR3<double>& position, double angle, double minDistance,
    const VECTOR2<double>& referencePoint, uint16_t flags, const SharedPointer<Player_t>& player, TIME time,
    const TerrainRecords::PhaseSet_t& phases, uint64_t instanceId,
    std::span<const TerrainRecords::SpawnExclusion_t> exclusions, uint32_t extraCells,
    const TerrainRecords::Cell_t& boxCells, const VECTOR3<double>& halfExtents, const VECTOR3<double>& testVectorA,
    const VECTOR3<double>& testVectorB);

} // namespace TerrainSpawnSearch
