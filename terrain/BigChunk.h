#pragma once
// Big chunks (8 x 8 chunks): the record each keeps (with the terrain kind's own big-chunk object,
// its progress and the regions generation committed to it), and the models a big chunk places
// into the chunks it covers (which hold their item definitions).
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Vector.h"
#include "terrain/TerrainRecords.h"
#include "terrain/VoxelModel.h"

namespace platform {
class Event;
}

/// Where a big-chunk model record puts its model in a chunk.
struct TerrainRecords::BigChunkPlacement_t {
    bool unconditional = true; // else only in instances of the record's scenario steps
    Cell_t offset;             // from the chunk's origin cell
    uint64_t state = 0;
};

/// A model that a big chunk places into the chunks it covers, with its placements.
struct TerrainRecords::BigChunkModelRecord_t {
    using Placement_t = BigChunkPlacement_t;

    // Defined in ChunkLoading.cpp, where Item is complete, so that this header only declares it.
    BigChunkModelRecord_t();
    BigChunkModelRecord_t(const BigChunkModelRecord_t&);
    BigChunkModelRecord_t(BigChunkModelRecord_t&&) noexcept;
    BigChunkModelRecord_t& operator=(const BigChunkModelRecord_t&);
    BigChunkModelRecord_t& operator=(BigChunkModelRecord_t&&) noexcept;
    ~BigChunkModelRecord_t();

    SharedPointer<VoxelModel_t> model;
    SharedPointer<const Item> item;
    VECTOR3<double> extents;   // world units; cells are ceil(4 x) along each axis
    QuestInfo_t questInfo;
    std::vector<uint8_t> rawData;
    std::vector<Placement_t> placements;
};

/// The big-chunk object of a terrain kind: a planet keeps its generation state and cached
/// generated data in it. Owned by its BigChunkContainer_t, deleted with it.
struct TerrainRecords::BigChunkContainerBase_t {
    virtual ~BigChunkContainerBase_t() = default;
    /// Frees cached data nobody has used for a while; never waits for a lock (the world tick
    /// calls it under the big-chunk map lock and the big chunk's stripe).
    virtual void ReleaseCache() = 0;
    /// Keeps the cached data there is now from being freed while the result lives; nothing when
    /// there is none.
    virtual std::shared_ptr<const void> HoldCache() { return nullptr; }
};

/// A box committed to a big chunk for good: kind mask, size and position in cells, the position
/// relative to the big chunk's first cell in x and z and absolute in y.
struct TerrainRecords::BigChunkRegion_t {
    uint64_t kindMask = 0;
    std::array<int16_t, 3> size{};
    std::array<int16_t, 3> position{};
    friend bool operator==(const BigChunkRegion_t&, const BigChunkRegion_t&) = default;
};

/// The regions generation committed to one big chunk. A box is stored once however many 32-cell
/// buckets it touches; each 32 x 32 cell column keeps the filings of its buckets (bucket height
/// and box index) sorted by height, a bucket's filings in the order they were made. Read and
/// written through terrain/planet/PlacedBoxIndex.h.
struct TerrainRecords::BigChunkPlacedRegions_t {
    /// Kind mask, tag (owner), layer and the three values naming the object that placed a box;
    /// boxes of one kind and object share one.
    struct Owner_t {
        uint64_t kindMask = 0;
        uint64_t tag = 0;
        uint64_t layer = 0;
        std::array<int64_t, 3> reference{-1, -1, -1};
        bool referenced = false; // filed with a reference (it may since have been given -1s)
        friend bool operator==(const Owner_t&, const Owner_t&) = default;
    };
    /// Size and position as in BigChunkRegion_t.
    struct Box_t {
        std::array<int16_t, 3> size{};
        std::array<int16_t, 3> position{};
        uint32_t owner = 0;
    };
    struct Filing_t {
        int16_t bucketY = 0; // cell y / 32
        uint32_t box = 0;
    };
    static constexpr size_t kColumns = 32 * 32;

    std::vector<Owner_t> owners;
    std::vector<Box_t> boxes;
    /// Empty until the first box is filed, then kColumns lists (x / 32 * 32 + z / 32).
    std::vector<std::vector<Filing_t>> columns;

    bool empty() const { return boxes.empty(); }
    void clear() {
        owners = {};
        boxes = {};
        columns = {};
    }
};

/// The record of one big chunk. Created by GenerateBigChunkContainer for every big chunk a
/// chunk needs and erased by the chunk removal once no chunk counts it (after UnloadBigChunk).
/// The terrain's big-chunk map lock guards the map node, `key` and `events`; the big chunk's
/// stripe (bigChunkMutexes) guards `bigChunk`, `flaggedObjectCount` and `placedRegions`.
struct TerrainRecords::BigChunkContainer_t {
    /// Bucket of placed regions: cell (x, y, z) rounded down to 32, x and z relative to the big
    /// chunk's first cell (0 to 1023), y absolute.
    using RegionBucket_t = std::array<int64_t, 3>;
    using PlacedRegions_t = BigChunkPlacedRegions_t;

    /// References of chunks on this big chunk (each chunk at most one, see bigChunkRefs).
    std::atomic<int64_t> useCount{0};
    ChunkKey_t key;
    /// Objects read from the big chunk's ".objects" with flag bit 4; counted by the load, never
    /// decreased.
    uint32_t flaggedObjectCount = 0;
    /// The terrain kind's big-chunk object: null until the first load makes it.
    std::unique_ptr<BigChunkContainerBase_t> bigChunk;
    /// The regions that generation committed to this big chunk.
    PlacedRegions_t placedRegions;
    /// Per request mode: signalled once the big chunks that mode needs are generated.
    std::map<uint8_t, std::shared_ptr<platform::Event>> events;
    /// How far the generation stages of the big chunk have come, 0 to 1 (1 once generated); only
    /// ever raised, by the stages. Players waiting for chunks are told the sum of it.
    std::atomic<float> generationProgress{0.0f};

    /// Raises generationProgress to `target`; a progress at or above it stays, so steps that
    /// finish out of order or run again never lower it.
    void RaiseProgress(float target) {
        float current = generationProgress.load();
        while (current < target && !generationProgress.compare_exchange_weak(current, target)) {
        }
    }
};
