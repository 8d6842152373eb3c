#pragma once
// What the layout step of a planet big chunk asks of the points of interest and the terrain
// objects they are made of. The terrain objects live above the planet; they implement this host
// (terrain/objects/PlanetPoILayouts.h, installed by server/Wiring.cpp). Every call answers from
// the calling thread's copies of the terrain objects (in `memory`), so the host is safe for
// concurrent use by the generation workers.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Vector.h"
#include "terrain/planet/BigPlanetChunk.h"
#include "terrain/planet/PlacedBoxIndex.h"

class BiomeMap;
class GeneratedPoI;
class HeightMap;
class Terrain;
struct QueueThreadMemory_t;

class PlanetPoILayoutHost {
public:
    using Box_t = PlacedObjectBox_t;
    /// A point of interest laid out inside another one, with the objects its parent's layout gave it.
    struct Nested_t {
        uint64_t objectId = 0;
        std::vector<TerrainObjectGenerateInfo> objects;
    };
    /// What one layout is given. The pointers stay valid for the call.
    struct LayoutRequest_t {
        Terrain* terrain = nullptr;
        const HeightMap* heights = nullptr;
        const BiomeMap* biomes = nullptr;
        /// The paths of the 5 x 5 block of big chunks around the one being laid out.
        std::span<const BigChunkPath> paths;
        VECTOR3<int64_t> position{0, 0, 0}; ///< the point of interest's anchor (cells)
        uint32_t seed = 0;
        VECTOR2<int64_t> bigChunkOrigin{0, 0}; ///< cells
        /// The big chunk's count of flagged objects; a layout may raise it.
        uint32_t* flaggedObjects = nullptr;
        /// The 3 x 3 block the layout's placement grid consults (element 4 the centre).
        BigChunkBlock_t block;
    };
    /// The outcome of one layout; `objects` and `nested` are empty unless `laidOut`.
    struct Layout_t {
        bool laidOut = false;
        std::vector<TerrainObjectGenerateInfo> objects;
        std::vector<Nested_t> nested;
    };

    virtual ~PlanetPoILayoutHost() = default;
    /// The type code of the object `objectId`, or none when the thread has no such object.
    virtual std::optional<uint32_t> GetTypeID(QueueThreadMemory_t& memory, uint64_t objectId) = 0;
    /// Lays the point of interest `objectId` out. A layout that fails or throws (logged with the
    /// object's ID) gives laidOut false.
    virtual Layout_t GenerateLayout(QueueThreadMemory_t& memory, uint64_t objectId, const LayoutRequest_t& request) = 0;
    /// The boxes the placed object occupies; none when the thread has no object of its template.
    virtual std::vector<Box_t> GetAABBs(QueueThreadMemory_t& memory, const TerrainObjectGenerateInfo& placed) = 0;
    /// The boxes in which nothing may spawn; none when the thread has no object of its template.
    virtual std::vector<Box_t> GetNoSpawnAABBs(QueueThreadMemory_t& memory, const TerrainObjectGenerateInfo& placed) = 0;
    /// Prepares the placed elements (the NPC spawns) of the point of interest's objects, in place.
    virtual void PlacePoIForBigChunk(QueueThreadMemory_t& memory, uint64_t objectId, const VECTOR3<int64_t>& position,
                                     std::span<TerrainObjectGenerateInfo> objects, const HeightMap& heights) = 0;
    /// The runtime record of the laid-out point of interest, or empty when its kind records nothing.
    virtual SharedPointer<GeneratedPoI> CreateGeneratedPoI(QueueThreadMemory_t& memory, uint64_t objectId,
                                                           Terrain& terrain, const VECTOR3<int64_t>& position,
                                                           std::span<const TerrainObjectGenerateInfo> objects,
                                                           const HeightMap& heights, const BiomeMap& biomes) = 0;
};
