/*
 * Translates the host's requests about points of interest into calls on the calling thread's
 * object templates, and repacks the results in the host's types. GenerateLayout yields placed
 * objects; PlacePoIForBigChunk and CreateGeneratedPoI then work on a span of such objects. These
 * three derive the anchor from the position in the same way, and the NPC distribution seeds its
 * random numbers from that anchor, so they must be given the same position for one point of
 * interest.
 */
#include "terrain/objects/PlanetPoILayouts.h"

#include "core/JobManager.h"
#include "core/Log.h"
#include "terrain/objects/BigChunkPlacements.h"
#include "terrain/objects/PoILayout.h"
#include "terrain/objects/TerrainObjectGenerator.h"
#include "terrain/objects/TerrainObjectKinds.h"
#include "terrain/planet/GeneratedPoI.h"
#include "terrain/planet/PlacementGrid.h"

namespace {

// Null covers both an unknown id and a template of another kind, since dynamic_cast of a null
// pointer is null; callers need just one test.
const TerrainObjectPoI* ThreadPoI(QueueThreadMemory_t& memory, uint64_t objectId) {
    return dynamic_cast<const TerrainObjectPoI*>(TerrainObjectGenerator::FindForThread(memory, objectId));
}

/// The anchor of a point of interest at `position`. A nested point of interest sits at a
/// negative y below its parent; its anchor keeps the low 16 bits, as the anchor's key does.
PoIPosition_t Anchor(const VECTOR3<int64_t>& position) { return {position.x, uint16_t(position.y), position.z}; }

} // namespace

std::optional<uint32_t> PlanetPoILayouts::GetTypeID(QueueThreadMemory_t& memory, uint64_t objectId) {
    const TerrainObject* object = TerrainObjectGenerator::FindForThread(memory, objectId);
    // An unknown id gives nullopt, which keeps it apart from a type id of 0.
    if (!object)
        return std::nullopt;
    return object->GetTypeID();
}

PlanetPoILayoutHost::Layout_t PlanetPoILayouts::GenerateLayout(QueueThreadMemory_t& memory, uint64_t objectId,
                                                               const LayoutRequest_t& request) {
    Layout_t layout;
    const TerrainObjectPoI* poi = ThreadPoI(memory, objectId);
    // Checked before the grid is built, which dereferences the terrain and takes the block's nine
    // entries.
    if (!poi || !request.terrain || request.block.size() != 9)
        return layout;
    PlacementGrid_t grid(*request.terrain, request.block);
    // The layout counts in a signed integer, starting from the request's value or from 0 when the
    // request carries no counter.
    int32_t flagged = request.flaggedObjects ? int32_t(*request.flaggedObjects) : 0;
    std::vector<NestedPoI_t> nested;
    const std::set<uint64_t> excluded;
    PoILayoutArgs_t args;
    args.terrain = request.terrain;
    args.objects = memory.terrainObjects.get();
    args.heights = request.heights;
    args.biomes = request.biomes;
    args.paths = request.paths;
    // A nested position with y = -5 gets the anchor height 65531 (65536 - 5).
    args.anchor = Anchor(request.position);
    args.seed = request.seed;
    args.fixedOrder = 0;
    args.bigChunkOrigin = request.bigChunkOrigin;
    // The counter, grid, nested list and excluded set are locals passed by address, so `args` must
    // not be kept beyond this call.
    args.islandCounter = &flagged;
    args.grid = &grid;
    args.placed = &layout.objects;
    args.nested = &nested;
    args.excluded = &excluded;
    layout.laidOut = poi->GenerateLayoutInJob(args);
    // The count is written back even if the layout failed; a negative count leaves the request's
    // value as it was.
    if (request.flaggedObjects && flagged >= 0)
        *request.flaggedObjects = uint32_t(flagged);
    // A failed layout hands out neither objects nor nested points of interest, whatever was
    // gathered before it gave up.
    if (!layout.laidOut) {
        layout.objects.clear();
        return layout;
    }
    layout.nested.reserve(nested.size());
    for (NestedPoI_t& inner : nested)
        layout.nested.push_back({inner.templateId, std::move(inner.parts)});
    return layout;
}

std::vector<PlanetPoILayoutHost::Box_t> PlanetPoILayouts::GetAABBs(QueueThreadMemory_t& memory,
                                                                   const TerrainObjectGenerateInfo& placed) {
    const TerrainObject* object = TerrainObjectGenerator::FindForThread(memory, placed.objectId);
    return object ? PlacedBoxesOf(object->GetAABBs(placed.position, placed.size, placed.instanceWord)) : std::vector<Box_t>{};
}

std::vector<PlanetPoILayoutHost::Box_t> PlanetPoILayouts::GetNoSpawnAABBs(QueueThreadMemory_t& memory,
                                                                          const TerrainObjectGenerateInfo& placed) {
    const TerrainObject* object = TerrainObjectGenerator::FindForThread(memory, placed.objectId);
    constexpr bool kWithPlacementBox = false;
    return object ? PlacedBoxesOf(object->GetNoSpawnAABBs(placed, kWithPlacementBox)) : std::vector<Box_t>{};
}

void PlanetPoILayouts::PlacePoIForBigChunk(QueueThreadMemory_t& memory, uint64_t objectId,
                                           const VECTOR3<int64_t>& position,
                                           std::span<TerrainObjectGenerateInfo> objects, const HeightMap& heights) {
    const TerrainObjectPoI* poi = ThreadPoI(memory, objectId);
    // The spawn definitions are written into the caller's `objects` in place, so the span must
    // refer to the records that are kept.
    if (poi && memory.terrainObjects)
        poi->DistributeNpcSpawns(Anchor(position), *memory.terrainObjects, objects, &heights);
}

SharedPointer<GeneratedPoI> PlanetPoILayouts::CreateGeneratedPoI(QueueThreadMemory_t& memory, uint64_t objectId,
                                                                 Terrain& terrain, const VECTOR3<int64_t>& position,
                                                                 std::span<const TerrainObjectGenerateInfo> objects,
                                                                 const HeightMap& heights, const BiomeMap& biomes) {
    const TerrainObjectPoI* poi = ThreadPoI(memory, objectId);
    if (!poi)
        return {};
    PoICreateArgs_t args;
    args.terrain = &terrain;
    args.anchor = Anchor(position);
    // May be null: the shared implementation then still computes the bounds from the parts but
    // skips what it would ask of their templates.
    args.objects = memory.terrainObjects.get();
    args.placed = objects;
    args.heights = &heights;
    args.biomes = &biomes;
    // A standard exception ends as a log entry and an empty pointer, the same answer as for an
    // object that is not a point of interest, so callers must handle empty.
    try {
        return poi->CreateGeneratedPoI(args);
    } catch (const std::exception& e) {
        Log(LOGFILE_ERROR, LOG_ERROR, "Point of interest ", objectId, " failed to make its record: ", e.what());
        return {};
    }
}
