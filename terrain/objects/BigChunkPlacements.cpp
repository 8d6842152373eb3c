/*
 * Looks up terrain objects in the calling thread's memory and has them report their type, roads,
 * boxes and landscape maps, or try to generate a new placement. The lookups answer an unknown
 * object with an empty value: nullopt, no boxes or null maps. TryGenerate is the one method that
 * adds placement records, and it takes back what a refused attempt appended. Box results go
 * through PlacedBoxesOf.
 */
#include "terrain/objects/BigChunkPlacements.h"

#include <algorithm>

#include "core/JobManager.h"
#include "terrain/objects/PoILayout.h"
#include "terrain/objects/TerrainObject.h"
#include "terrain/objects/TerrainObjectGenerator.h"
#include "terrain/objects/TerrainObjectKinds.h"
#include "terrain/objects/TerrainObjectPoIs.h"
#include "terrain/planet/PlacementGrid.h"

// Keeps the order of the boxes and, unlike the regions of BigChunkObjects, also their
// collisionMask.
std::vector<PlacedObjectBox_t> PlacedBoxesOf(const std::vector<TerrainObject::AABB_t>& found) {
    std::vector<PlacedObjectBox_t> boxes;
    boxes.reserve(found.size());
    for (const TerrainObject::AABB_t& box : found)
        boxes.push_back({box.position, box.size, box.kindBits, box.collisionMask});
    return boxes;
}

// The optional keeps an unknown object apart from any real type number, 0 included.
std::optional<uint32_t> BigChunkPlacements::GetTypeID(QueueThreadMemory_t& memory, uint64_t objectId) {
    const TerrainObject* object = TerrainObjectGenerator::FindForThread(memory, objectId);
    if (!object)
        return std::nullopt;
    return object->GetTypeID();
}

std::optional<BigChunkPlacementHost::PoIRoads_t> BigChunkPlacements::GetPoIRoads(QueueThreadMemory_t& memory,
                                                                                         uint64_t objectId) {
    const auto* poi = dynamic_cast<const TerrainObjectPoI*>(TerrainObjectGenerator::FindForThread(memory, objectId));
    if (!poi)
        return std::nullopt;
    // The clamp has to come before the cast: -1 turned straight into uint32_t would be 4294967295
    // paths.
    return PoIRoads_t{uint32_t(std::max(poi->maxPaths(), 0)), poi->pathObjectIds()};
}

std::vector<BigChunkPlacementHost::Box_t> BigChunkPlacements::GetAccessPoint(QueueThreadMemory_t& memory,
                                                                                   uint64_t objectId,
                                                                                   const HeightMap& heights,
                                                                                   const VECTOR3<int64_t>& position,
                                                                                   uint32_t seed) {
    const auto* landscape = dynamic_cast<const TerrainObjectUndergroundLandscape*>(TerrainObjectGenerator::FindForThread(memory, objectId));
    if (!landscape)
        return {};
    // Only the height is narrowed, to 16 bits; a y of 65536 would become 0.
    const PoIPosition_t anchor{position.x, uint16_t(position.y), position.z};
    return PlacedBoxesOf(landscape->GetAccessPoint(heights, anchor, seed));
}

// Makes one attempt at placing the object on its own, attached to nothing. On success the new
// records are at the end of out; on failure out has the length it came with.
bool BigChunkPlacements::TryGenerate(QueueThreadMemory_t& memory, uint64_t objectId, const Attempt_t& attempt,
                                        std::vector<TerrainObjectGenerateInfo>& out) {
    const TerrainObject* object = TerrainObjectGenerator::FindForThread(memory, objectId);
    // The terrain is checked here because the grid below dereferences it.
    if (!object || !attempt.terrain)
        return false;
    // The grid lives only for this call, so boxes added to it during one attempt are not seen by
    // the next.
    PlacementGrid_t grid(*attempt.terrain, attempt.block);
    // An empty list offers nothing to attach to. This list, the grid and the three numbers are
    // passed by address, so they must live until TryGenerateInJob returns; what is written to the
    // numbers is dropped.
    const std::vector<OpenConnection_t> noConnections;
    uint64_t chosenConnection = 0, attachmentOffset = 0, hint = 0;
    TerrainObject::TryGenerateArgs_t args;
    args.terrain = attempt.terrain;
    args.types = memory.terrainObjects.get();
    args.heights = attempt.heights;
    args.biomes = attempt.biomes;
    args.position = attempt.position;
    args.seed = attempt.seed;
    args.mode = 0;
    args.grid = &grid;
    args.openConnections = &noConnections;
    args.chosenConnection = &chosenConnection;
    args.attachmentOffset = &attachmentOffset;
    args.checkPlacement = true;
    args.secondFlag = false;
    args.attemptHint = &hint;
    // Some kinds leave their unfinished record behind when they refuse.
    const size_t before = out.size();
    const bool placed = TryGenerateInJob(*object, args, out);
    // Cuts off only this attempt's records: if out held 3 and a refused attempt left 1 more, it
    // goes back to 3.
    if (!placed)
        out.resize(before);
    return placed;
}

std::vector<BigChunkPlacementHost::Box_t> BigChunkPlacements::GetAABBs(QueueThreadMemory_t& memory,
                                                                             const TerrainObjectGenerateInfo& placed) {
    const TerrainObject* object = TerrainObjectGenerator::FindForThread(memory, placed.objectId);
    if (!object)
        return {};
    return PlacedBoxesOf(object->GetAABBs(placed.position, placed.size, placed.instanceWord));
}

std::vector<BigChunkPlacementHost::Box_t> BigChunkPlacements::GetNoSpawnAABBs(QueueThreadMemory_t& memory,
                                                                                    uint64_t objectId,
                                                                                    const TerrainObjectGenerateInfo& placed) {
    // The type comes from the objectId argument, not from placed.objectId as in GetAABBs.
    const TerrainObject* object = TerrainObjectGenerator::FindForThread(memory, objectId);
    if (!object)
        return {};
    constexpr bool kWithPlacementBox = false;
    return PlacedBoxesOf(object->GetNoSpawnAABBs(placed, kWithPlacementBox));
}

BigChunkPlacementHost::LandscapeMaps_t BigChunkPlacements::GetLandscapeMaps(QueueThreadMemory_t& memory,
                                                                                  const TerrainObjectGenerateInfo& placed,
                                                                                  const HeightMap& base) {
    // For an unknown object both maps are null, so the caller has to test them before use.
    const TerrainObject* object = TerrainObjectGenerator::FindForThread(memory, placed.objectId);
    if (!object)
        return {nullptr, nullptr};
    return object->GetLandscapeMaps(base, placed);
}

uint64_t BigChunkPlacements::PackRoadSeed(double x, double z, float angle) {
    return PackSubBlockPositionAndAngle(x, z, angle, 0);
}
