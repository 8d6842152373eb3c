#pragma once
// The big chunks of a planet: each one's generation state and cached generated data
// (BigPlanetChunk_t), the planet's per-big-chunk lists with their 64 data stripes, and the
// planet's big-chunk operations (load, step dispatch, readiness, unload) that the planet
// terrain's virtual operations forward to (PlanetBigChunks).
//
// Locks, in the order they are taken: the terrain's big-chunk stripes (a load under its big
// chunk's stripe, a step under the nine of its 3 x 3 block, the final step under the 25 of its
// 5 x 5 block); then all 64 data stripes of PlanetBigChunks together (whoever replaces or
// empties a big chunk's lists) or one of them (a reader of one chunk's share); then a big
// chunk's cacheMutex.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/Mutex.h"
#include "core/SharedPointer.h"
#include "core/ThreadSafety.h"
#include "core/Time.h"
#include "core/Vector.h"
#include "terrain/BigChunk.h"
#include "terrain/NpcSpawnRecord.h"
#include "terrain/TerrainRecords.h"
#include "terrain/CaveRecords.h"
#include "terrain/planet/BigChunkPhaseAreas.h"
#include "terrain/planet/BigChunkQuestRecords.h"
#include "terrain/planet/GeneratedPoI.h"
#include "terrain/planet/TerrainObjectGenerateInfo.h"

class Terrain;

struct QueueThreadMemory_t;

/// A point of interest of a big chunk and the range of its objects in bigChunkObjects.
struct BigChunkPoI {
    VECTOR3<int64_t> position{0, 0, 0}; ///< cells, absolute
    uint64_t objectId = 0;
    uint64_t firstObject = 0;
    uint64_t objectCount = 0;
    friend bool operator==(const BigChunkPoI&, const BigChunkPoI&) = default;
};

/// One point of a path between points of interest, and the road object laid there.
struct BigChunkPathPoint {
    VECTOR3<int64_t> position{0, 0, 0}; ///< cells, absolute
    uint64_t roadId = 0;
    friend bool operator==(const BigChunkPathPoint&, const BigChunkPathPoint&) = default;
};
using BigChunkPath = std::vector<BigChunkPathPoint>;

/// The cached height and biome arrays of one big chunk, made in one allocation and never
/// changed after they are computed; any number of threads read them without a lock.
struct GeneratedData {
    static constexpr size_t kSide = 1024;
    static constexpr size_t kHeightSide = 1026;
    // Left uninitialised: the computation writes every entry, and zeroing 4 MiB first would
    // cost as much again for every big chunk a request loads.
    /// Biome index of cell (x, z) from the big chunk's first cell, at x * 1024 + z.
    std::array<uint16_t, kSide * kSide> biome;
    /// Height of cell (x, z), x and z from -1 to 1024, at (x + 1) * 1026 + (z + 1).
    std::array<uint16_t, kHeightSide * kHeightSide> height;
    /// Tiles of 8 x 8 cells (tile (tx, tz) at tx * 128 + tz): the lowest height of each. The
    /// generation steps ask again and again whether a box reaches down to the ground somewhere
    /// (cave openings, tunnels over water, the road grid under caves); a tile whose lowest
    /// column stands above the box's reach spares them reading its 64 columns. Filled from
    /// `height` by SummariseTiles the first time the steps ask for the block.
    static constexpr size_t kTileCells = 8;
    static constexpr size_t kTilesPerSide = kSide / kTileCells;
    std::array<uint16_t, kTilesPerSide * kTilesPerSide> tileMinHeight;
    /// Per tile as above: the highest height, the most frequent biome index (the lowest of
    /// equally frequent ones) and the highest biome index. The steps that lay tiles or road
    /// cells of 8 x 8 over the block take them from here instead of reading every column of
    /// the nine big chunks again for each centre.
    std::array<uint16_t, kTilesPerSide * kTilesPerSide> tileMaxHeight;
    std::array<uint16_t, kTilesPerSide * kTilesPerSide> tileMainBiome;
    std::array<uint16_t, kTilesPerSide * kTilesPerSide> tileTopBiome;
    /// When the block was last handed out; the big chunk's cacheMutex guards it, and the next.
    TIME lastUse;
    /// Whether the tile arrays have been filled.
    bool tilesSummarised = false;

    uint16_t Biome(size_t x, size_t z) const { return biome[x * kSide + z]; }
    uint16_t Height(int64_t x, int64_t z) const { return height[size_t((x + 1) * int64_t(kHeightSide) + (z + 1))]; }
    /// Fills the tile arrays from `height` and `biome`.
    void SummariseTiles();
    /// The most frequent of the biome indices `ids` (not empty), the lowest of equally frequent
    /// ones; sorts them.
    static uint16_t MostFrequentBiome(std::span<uint16_t> ids);
};

/// What the big chunks read of their planet. The planet terrain implements it; tests use a
/// planet of their own. Called from worker threads, under the locks of the caller.
class PlanetBigChunkHost {
public:
    virtual ~PlanetBigChunkHost() = default;
    /// The planet's size S: its circumference in units, so x wraps every 2S cells and z runs
    /// over S cells from 0.
    virtual int64_t GetPlanetSizeCells() const = 0;
    /// Fills the height and biome arrays of the big chunk at `origin` (world units). The result
    /// depends only on the planet and the origin. Called under the big chunk's cacheMutex.
    virtual void ComputeGeneratedData(const TerrainRecords::ChunkKey_t& origin, GeneratedData& data) = 0;
    /// Now, on the clock the cache's idle time is measured by.
    virtual TIME GetCacheClock() const { return TIME::Now(); }
};

/// The generation stages of a big chunk; a stage only rises.
enum EBigChunkStage : uint32_t {
    kStageConstructed = 0,
    kStageLoaded = 1,
    kStagePoIs = 2,
    kStagePaths = 3,
    kStageLayouts = 4,
    kStageObjects = 5,
    kStageQuestsRead = 6,
    kStageQuestsMade = 7,
};

class PlanetBigChunks;

/// A planet's big-chunk object, owned by its TerrainRecords::BigChunkContainer_t. Its generation
/// fields are guarded by the terrain's stripe of the big chunk (steps hold it); `stage` is read
/// by the readiness test of neighbours, so it is atomic.
class BigPlanetChunk_t final : public TerrainRecords::BigChunkContainerBase_t {
public:
    /// Idle time after which ReleaseCache frees the generated data.
    static constexpr int64_t kCacheIdleTicks = 50000000;

    BigPlanetChunk_t(const TerrainRecords::ChunkKey_t& origin, PlanetBigChunks& planet) : origin(origin), planet_(planet) {}

    /// Stores `step` when it is at least the current stage and returns true (also when equal);
    /// a lower step changes nothing and returns false.
    bool RaiseStep(uint32_t step) {
        uint32_t current = stage.load();
        while (step >= current) {
            if (stage.compare_exchange_weak(current, step))
                return true;
        }
        return false;
    }
    bool HasReachedStep(uint32_t step) const { return stage.load() >= step; }

    /// The big chunk's height and biome arrays, computed on first use (the caller waits while
    /// another thread computes them and shares the block); with `tiles`, also the block's tile
    /// summary, filled on the first such call. Takes cacheMutex.
    SharedPointer<GeneratedData> GetGeneratedData(bool tiles = false);
    /// Frees the generated data when nobody holds it and it was last handed out 5 s ago or
    /// more. Never waits: a taken cacheMutex leaves it for the next round.
    void ReleaseCache() override;
    std::shared_ptr<const void> HoldCache() override;
    /// Whether a block is cached now (for tests and the benchmark). Takes cacheMutex.
    bool HasGeneratedData();

    const TerrainRecords::ChunkKey_t origin;
    std::atomic<uint32_t> stage{kStageConstructed};
    uint8_t caveStepDone = 0;
    uint8_t pathsLoaded = 0;
    uint8_t poisLoaded = 0;
    uint8_t poisCreated = 0;
    std::array<uint8_t, 9> neighbourQuestsDone{};
    /// Per chunk of the big chunk (index cx * 8 + cz): its spawn groups and quest models.
    std::array<std::vector<TerrainRecords::NpcSpawnRecord_t>, 64> chunkSpawnLists;
    std::array<std::vector<TerrainRecords::BigChunkModelRecord_t>, 64> chunkModelLists;
    /// The big chunk's generated points of interest by position (cells); a contained point of
    /// interest sits below its container's y.
    std::map<VECTOR3<int64_t>, SharedPointer<GeneratedPoI>> generatedPoIs;
    std::vector<BigChunkPoI> pois;
    std::vector<BigChunkQuestRecord> questRecords;
    std::unordered_map<uint64_t, BigChunkQuestHub> questHubs;

    MUTEX cacheMutex;

private:
    PlanetBigChunks& planet_;
    SharedPointer<GeneratedData> generatedData_ GUARDED_BY(cacheMutex);
};

/// The planet's big-chunk data and operations. Owned by the planet terrain, which forwards its
/// big-chunk slots here; safe for concurrent use under the locks each operation names.
class PlanetBigChunks {
public:
    using ChunkKey_t = TerrainRecords::ChunkKey_t;
    using Container_t = TerrainRecords::BigChunkContainer_t;
    using Block_t = std::span<Container_t* const>;
    /// Progress of a big chunk after each step, and after the final step.
    static constexpr std::array<float, 5> kStepProgress{0.05f, 0.1f, 0.2f, 0.55f, 0.65f};
    static constexpr int32_t kStepCount = 5;

    /// `terrain` and `host` are the planet terrain itself; they outlive this record.
    PlanetBigChunks(Terrain& terrain, PlanetBigChunkHost& host) : terrain_(terrain), host_(host) {}
    virtual ~PlanetBigChunks() = default;
    PlanetBigChunks(const PlanetBigChunks&) = delete;
    PlanetBigChunks& operator=(const PlanetBigChunks&) = delete;

    /// The stripe of the big-chunk data of a chunk (origin in units): the chunk's position in
    /// its big chunk, ((x / 64) mod 8) * 8 + ((z / 64) mod 8), the modulo Euclidean.
    static uint32_t GetDataStripe(const ChunkKey_t& chunk);
    /// The index of a chunk (origin in units) within its big chunk, cx * 8 + cz.
    static uint32_t GetChunkIndex(const ChunkKey_t& chunk) { return GetDataStripe(chunk); }

    // --- the planet terrain's big-chunk slots ---
    /// One step of the centre of `around` (3 x 3, row-major, rows along z), `wide` the 5 x 5
    /// block (x outer, entry 5 x ix + iz) or empty. Without flag bit 1 nothing runs; with bit 2
    /// the final step runs (when `wide` is given) and the progress becomes 1; otherwise step
    /// 0 to 4 runs and raises the progress. The caller holds the stripes of the block.
    void GenerateStep(Block_t around, QueueThreadMemory_t& memory, Block_t wide, uint8_t flags, uint32_t step);
    /// Makes the big chunk's object when missing, computes its generated data once, reads its
    /// side files as its stage asks and publishes what they hold. The caller holds its stripe.
    void Load(Container_t& container, QueueThreadMemory_t& memory, uint8_t flags);
    /// 1 when the centre has reached stage 6 and all nine stage 5, else 255. The caller holds
    /// the nine stripes.
    static uint8_t AreNeighboursReady(Block_t around);
    /// Empties the big chunk's five lists (their entries stay, empty). Takes the 64 data stripes.
    void Unload(const ChunkKey_t& origin);
    /// The big-chunk object of a container, or null before its first load.
    static BigPlanetChunk_t* Get(const Container_t* container);

    // --- the planet's per-big-chunk lists, guarded by the 64 data stripes ---
    std::array<MUTEX, 64> dataStripes;
    /// The 64 data stripes, for one MULTILOCK by whoever replaces or empties a big chunk's lists.
    std::array<MutexBase*, 64> AllDataStripes();
    /// The caves of each big chunk, the lists the planet's TerrainWithCaves::FindBigChunkCaves
    /// hands out (through FindCaves).
    std::map<ChunkKey_t, std::vector<CaveGroup>> caves;
    /// The cave list of the big chunk `origin`, or null when it has no entry. Never creates the
    /// entry, so readers holding different stripes do not change the map under each other. The
    /// caller holds one of the data stripes (a writer holds all 64) while it reads the list.
    const std::vector<CaveGroup>* FindCaves(const ChunkKey_t& origin) const;
    /// The segments of each big chunk's caves that step 1 removed under a point of interest. A
    /// later big chunk's cave openings still count them, so what it chooses does not depend on
    /// whether a neighbour removed them first.
    std::map<ChunkKey_t, std::vector<CaveSegment>> clearedCaves;
    std::map<ChunkKey_t, std::vector<TerrainObjectGenerateInfo>> bigChunkObjects;
    std::map<ChunkKey_t, std::vector<BigChunkHubPlacement>> questHubPlacements;
    std::map<ChunkKey_t, std::vector<BigChunkPath>> pathsByBigChunk;
    /// The phase areas of each big chunk; no step lays any out until the big-chunk steps are built.
    std::map<ChunkKey_t, std::vector<BigChunkPhaseArea>> phaseAreas;
    /// The save folder of the big chunks' side files, ending with "/".
    std::string GetSideFilePath(const ChunkKey_t& origin, const char* suffix) const;

    Terrain& GetTerrain() const { return terrain_; }
    PlanetBigChunkHost& GetHost() const { return host_; }

protected:
    // The step bodies; the dispatcher runs them. A record without a planet behind it (the
    // planet terrain's PlanetTerrainBigChunks overrides them all) generates nothing.
    virtual void GenerateStep0(Block_t, QueueThreadMemory_t&, uint8_t) {}
    virtual void GenerateStep1(Block_t, QueueThreadMemory_t&, uint8_t) {}
    virtual void GenerateStep2(Block_t, Block_t, QueueThreadMemory_t&, uint8_t) {}
    virtual void GenerateStep3(Block_t, QueueThreadMemory_t&, uint8_t) {}
    virtual void GenerateStep4(Block_t, QueueThreadMemory_t&, uint8_t) {}
    virtual void GenerateBigChunkContainerQuests(Block_t, Block_t, QueueThreadMemory_t&, uint8_t) {}

private:
    struct LoadRead_t;
    /// Replaces the lists of the big chunk by those read, each only when what was read is not
    /// empty; the replaced content is left in `read` to be freed outside the stripes.
    void Publish(BigPlanetChunk_t& big, LoadRead_t& read);

    Terrain& terrain_;
    PlanetBigChunkHost& host_;
};
