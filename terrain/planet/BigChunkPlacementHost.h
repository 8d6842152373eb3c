#pragma once
// What the road step and the scatter step of a planet big chunk ask of the terrain objects: the
// roads a point of interest starts, its access boxes, a placement attempt, the boxes a placed
// object takes and the landscape it brings. The terrain objects live above the planet; they
// implement this host (terrain/objects/BigChunkPlacements.h, installed by server/Wiring.cpp).
// Every call answers from the calling thread's copies of the terrain objects (in `memory`), so
// the host is safe for concurrent use by the generation workers.
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/Host.h"
#include "core/Vector.h"
#include "terrain/planet/PlacedBoxIndex.h"
#include "terrain/planet/TerrainObjectGenerateInfo.h"

class BiomeMap;
class HeightMap;
class Terrain;
struct QueueThreadMemory_t;

class BigChunkPlacementHost {
public:
    using Box_t = PlacedObjectBox_t;
    /// The roads of a point of interest: how many may meet it and the road objects it starts them with.
    struct PoIRoads_t {
        uint32_t maxCount = 0;
        std::vector<uint64_t> roadIds;
    };
    /// One placement attempt: a fresh root placement grid over `block`, placement mode 0, no open
    /// connection, the placement checked. The pointers stay valid for the call.
    struct Attempt_t {
        Terrain* terrain = nullptr;
        const HeightMap* heights = nullptr;
        const BiomeMap* biomes = nullptr;
        VECTOR3<int64_t> position{0, 0, 0};
        uint64_t seed = 0;
        BigChunkBlock_t block;
    };
    using LandscapeMaps_t = std::pair<std::shared_ptr<const HeightMap>, std::shared_ptr<const BiomeMap>>;

    static constexpr uint32_t kPoITypeCode = 6;
    static constexpr uint32_t kRoadTypeCode = 7;

    virtual ~BigChunkPlacementHost() = default;
    /// The type code of the object `objectId`, or none when the thread has no such object.
    virtual std::optional<uint32_t> GetTypeID(QueueThreadMemory_t& memory, uint64_t objectId) = 0;
    /// The roads of the point of interest `objectId`; none when it is no point of interest.
    virtual std::optional<PoIRoads_t> GetPoIRoads(QueueThreadMemory_t& memory, uint64_t objectId) = 0;
    /// The boxes through which the point of interest `objectId` at `position` is entered from the
    /// surface (only underground landscapes have any), drawn with `seed`.
    virtual std::vector<Box_t> GetAccessPoint(QueueThreadMemory_t& memory, uint64_t objectId, const HeightMap& heights,
                                              const VECTOR3<int64_t>& position, uint32_t seed) = 0;
    /// Lets the object `objectId` try to place itself; on success appends its records to `out`.
    /// An object that throws fails the attempt alone (logged with its ID); `out` is then as it was.
    virtual bool TryGenerate(QueueThreadMemory_t& memory, uint64_t objectId, const Attempt_t& attempt,
                             std::vector<TerrainObjectGenerateInfo>& out) = 0;
    /// The boxes the placed object occupies; none when the thread has no object of its template.
    virtual std::vector<Box_t> GetAABBs(QueueThreadMemory_t& memory, const TerrainObjectGenerateInfo& placed) = 0;
    /// The boxes of `placed` in which nothing may spawn, as the object `objectId` (the one that was
    /// placed, which may differ from the record's) gives them without the placement box.
    virtual std::vector<Box_t> GetNoSpawnAABBs(QueueThreadMemory_t& memory, uint64_t objectId,
                                               const TerrainObjectGenerateInfo& placed) = 0;
    /// The seed of a road piece at the sub-cell position (x, z) facing `angle` (radians).
    virtual uint64_t PackRoadSeed(double x, double z, float angle) = 0;
    /// The ground the placed object brings over `base` (which must outlive the maps); two nulls
    /// when it brings none.
    virtual LandscapeMaps_t GetLandscapeMaps(QueueThreadMemory_t& memory, const TerrainObjectGenerateInfo& placed,
                                             const HeightMap& base) = 0;
};

/// The installed placement host, looked up on its first use: a step over ground without points
/// of interest, paths or biome objects asks it nothing. One step run's; not shared.
class LazyPlacementHost {
public:
    BigChunkPlacementHost* operator->() { return &Get(); }
    BigChunkPlacementHost& Get() {
        if (!host_)
            host_ = &Host<BigChunkPlacementHost>::Get();
        return *host_;
    }

private:
    BigChunkPlacementHost* host_ = nullptr;
};
