#pragma once
// What the big-chunk generation steps ask of the terrain objects (BigChunkObjectsHost, installed
// by server/Wiring.cpp), answered from the calling thread's copies.
#include "terrain/planet/BigChunkObjectsHost.h"

class BigChunkObjects final : public BigChunkObjectsHost {
public:
    /// TerrainObject::GetAABBs for the record, then GetNoSpawnAABBs without the placement box.
    bool GetPlacedRegions(QueueThreadMemory_t& memory, const TerrainObjectGenerateInfo& record,
                          std::vector<Region_t>& regions) override;
    bool FindPoI(QueueThreadMemory_t& memory, uint64_t id, int32_t& maxPaths) override;
    /// An underground landscape's GetAccessPoints; nothing for the other kinds.
    std::vector<Region_t> GetPoIAccessBoxes(QueueThreadMemory_t& memory, uint64_t id, const HeightMap& heights,
                                            const VECTOR3<int64_t>& position, uint32_t seed) override;
    /// GetAllSpawnDefinitions or FindPlacedElementsA (over no height map) gives a place.
    bool HasQuestPlaces(QueueThreadMemory_t& memory, const TerrainObjectGenerateInfo& record) override;
    /// TerrainObjectPoI::UsesInstance of the point of interest `id`; false for other objects.
    bool PoIUsesInstance(QueueThreadMemory_t& memory, uint64_t id) override;
    /// GetAllSpawnDefinitions, FindPlacedElementsA over `heights` and FindPlacedElementsC.
    bool GetHubPlaces(QueueThreadMemory_t& memory, const TerrainObjectGenerateInfo& record, const HeightMap* heights,
                      HubPlaces_t& places) override;
};
