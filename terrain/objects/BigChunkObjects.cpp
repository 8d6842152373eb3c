/*
 * Answers questions about terrain objects by finding each one in the calling thread's memory
 * through TerrainObjectGenerator::FindForThread and calling its methods. The class keeps no state
 * between calls. An unknown id gives false or an empty list, and the methods that need a
 * particular kind narrow with dynamic_cast, so an object of another kind answers like a missing
 * one. Boxes pass through Append, which turns them into regions.
 */
#include "terrain/objects/BigChunkObjects.h"

#include "core/JobManager.h"
#include "terrain/objects/PoILayout.h"
#include "terrain/objects/TerrainObject.h"
#include "terrain/objects/TerrainObjectGenerator.h"
#include "terrain/objects/TerrainObjectKinds.h"
#include "terrain/objects/TerrainObjectPoIs.h"
#include "terrain/planet/TerrainObjectGenerateInfo.h"

namespace {

// With ownKinds set, each region keeps its box's kindBits and kindMask is ignored; otherwise all
// of them get kindMask. Regions already in the list stay.
void Append(const std::vector<TerrainObject::AABB_t>& boxes, uint64_t kindMask, bool ownKinds,
            std::vector<BigChunkObjectsHost::Region_t>& regions) {
    for (const TerrainObject::AABB_t& box : boxes)
        regions.push_back({box.position, box.size, ownKinds ? box.kindBits : kindMask});
}

} // namespace

bool BigChunkObjects::GetPlacedRegions(QueueThreadMemory_t& memory, const TerrainObjectGenerateInfo& record,
                                       std::vector<Region_t>& regions) {
    const TerrainObject* object = TerrainObjectGenerator::FindForThread(memory, record.objectId);
    if (!object)
        return false;
    Append(object->GetAABBs(record.position, record.size, record.instanceWord), 0, true, regions);
    constexpr bool kWithPlacementBox = false;
    // These boxes are marked kNoSpawnKind whatever their own kindBits say, so a reader of the
    // mixed list can tell them from the object's own boxes above.
    Append(object->GetNoSpawnAABBs(record, kWithPlacementBox), kNoSpawnKind, false, regions);
    return true;
}

bool BigChunkObjects::FindPoI(QueueThreadMemory_t& memory, uint64_t id, int32_t& maxPaths) {
    const auto* poi = dynamic_cast<const TerrainObjectPoI*>(TerrainObjectGenerator::FindForThread(memory, id));
    if (!poi)
        return false;
    // Written only on success, and handed on as it is, whereas BigChunkPlacements::GetPoIRoads
    // raises negative values to 0.
    maxPaths = poi->maxPaths();
    return true;
}

std::vector<BigChunkObjectsHost::Region_t> BigChunkObjects::GetPoIAccessBoxes(QueueThreadMemory_t& memory, uint64_t id,
                                                                              const HeightMap& heights,
                                                                              const VECTOR3<int64_t>& position,
                                                                              uint32_t seed) {
    const auto* landscape = dynamic_cast<const TerrainObjectUndergroundLandscape*>(TerrainObjectGenerator::FindForThread(memory, id));
    if (!landscape)
        return {};
    std::vector<Region_t> regions;
    // The height is cut to 16 bits, so 65541 would arrive as 5; x and z are passed on unchanged.
    Append(landscape->GetAccessPoints(heights, PoIPosition_t{position.x, uint16_t(position.y), position.z}, seed), 0,
           true, regions);
    return regions;
}

bool BigChunkObjects::HasQuestPlaces(QueueThreadMemory_t& memory, const TerrainObjectGenerateInfo& record) {
    const TerrainObject* object = TerrainObjectGenerator::FindForThread(memory, record.objectId);
    // The placed elements are searched only if there is no spawn definition.
    return object && (!object->GetAllSpawnDefinitions(record).empty() || !object->FindPlacedElementsA(record, nullptr).empty());
}

bool BigChunkObjects::GetHubPlaces(QueueThreadMemory_t& memory, const TerrainObjectGenerateInfo& record,
                                   const HeightMap* heights, HubPlaces_t& places) {
    const TerrainObject* object = TerrainObjectGenerator::FindForThread(memory, record.objectId);
    if (!object)
        return false;
    // Replaces the three lists instead of adding to them; for an unknown object places is left as
    // it was.
    places.npcs = object->GetAllSpawnDefinitions(record);
    places.models = object->FindPlacedElementsA(record, heights);
    places.locations = object->FindPlacedElementsC(record);
    return true;
}

bool BigChunkObjects::PoIUsesInstance(QueueThreadMemory_t& memory, uint64_t id) {
    const auto* poi = dynamic_cast<const TerrainObjectPoI*>(TerrainObjectGenerator::FindForThread(memory, id));
    return poi && poi->UsesInstance();
}
