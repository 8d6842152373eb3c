#pragma once
// What the big-chunk generation steps ask of the terrain objects (which live above the planet
// terrain): answered from the calling thread's copies of the objects in its QueueThreadMemory_t.
// terrain/objects/BigChunkObjects.h implements it and server/Wiring.cpp installs it. Safe for
// concurrent use: steps of different big chunks run on several workers at once.
#include <cstdint>
#include <vector>

#include "terrain/planet/TerrainObjectGenerateInfo.h"

#include "core/Vector.h"

class HeightMap;
struct QueueThreadMemory_t;

class BigChunkObjectsHost {
public:
    /// One box a placed object occupies, with the kinds a placement test sees it as.
    struct Region_t {
        VECTOR3<int64_t> position{0, 0, 0}; ///< minimum corner, cells
        VECTOR3<int64_t> size{0, 0, 0};
        uint64_t kindMask = 0;
        friend bool operator==(const Region_t&, const Region_t&) = default;
    };
    /// The kind of the boxes nothing may be spawned in.
    static constexpr uint64_t kNoSpawnKind = 0x20;

    virtual ~BigChunkObjectsHost() = default;
    /// False when the thread has no object of the record's id. Else the object's boxes for the
    /// record (with their kind bits) and then its no-spawn boxes (kind kNoSpawnKind), appended
    /// to `regions`.
    virtual bool GetPlacedRegions(QueueThreadMemory_t& memory, const TerrainObjectGenerateInfo& record,
                                  std::vector<Region_t>& regions) = 0;
    /// Whether `id` names a point of interest among the thread's objects; then its road limit
    /// (0: no limit on roads, nor on cave openings under it) into `maxPaths`.
    virtual bool FindPoI(QueueThreadMemory_t& memory, uint64_t id, int32_t& maxPaths) = 0;
    /// The boxes of the point of interest `id` standing at `position` (cells) over `heights`
    /// that caves must not cross (an underground landscape's whole volume; none for the other
    /// kinds), `seed` the draw that shapes it.
    virtual std::vector<Region_t> GetPoIAccessBoxes(QueueThreadMemory_t& memory, uint64_t id, const HeightMap& heights,
                                                    const VECTOR3<int64_t>& position, uint32_t seed) = 0;
    /// Whether the object of `record` offers places for quest content: spawn definitions or
    /// placed elements. False too when the thread has no object of the record's id.
    virtual bool HasQuestPlaces(QueueThreadMemory_t& memory, const TerrainObjectGenerateInfo& record) {
        (void)memory;
        (void)record;
        return false;
    }
    /// The places a quest hub offers at the object of `record`: its NPC spawn points, its model
    /// and item spots (over `heights`, the ground around it, may be null) and its locations.
    struct HubPlaces_t {
        std::vector<TerrainObjectSpawnDefinition_t> npcs, models, locations;
    };
    /// Whether the point of interest `id` is played as an instance (its inside stays out of its hub).
    virtual bool PoIUsesInstance(QueueThreadMemory_t& memory, uint64_t id) {
        (void)memory;
        (void)id;
        return false;
    }
    /// False (and nothing filled) when the thread has no object of the record's id.
    virtual bool GetHubPlaces(QueueThreadMemory_t& memory, const TerrainObjectGenerateInfo& record,
                              const HeightMap* heights, HubPlaces_t& places) {
        (void)memory;
        (void)record;
        (void)heights;
        (void)places;
        return false;
    }
};
