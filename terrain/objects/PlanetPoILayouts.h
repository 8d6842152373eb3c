#pragma once
// The points of interest as the layout step of a planet big chunk asks them
// (PlanetPoILayoutHost, installed by server/Wiring.cpp).
#include "terrain/planet/PoILayoutHost.h"

/// Answers from the calling thread's copies of the terrain objects; safe for concurrent use.
class PlanetPoILayouts final : public PlanetPoILayoutHost {
public:
    std::optional<uint32_t> GetTypeID(QueueThreadMemory_t& memory, uint64_t objectId) override;
    /// TerrainObjectPoI::GenerateLayout of the thread's object over a root placement grid of the
    /// request's block; laidOut false when the object is not a point of interest.
    Layout_t GenerateLayout(QueueThreadMemory_t& memory, uint64_t objectId, const LayoutRequest_t& request) override;
    std::vector<Box_t> GetAABBs(QueueThreadMemory_t& memory, const TerrainObjectGenerateInfo& placed) override;
    /// TerrainObject::GetNoSpawnAABBs without the placement box.
    std::vector<Box_t> GetNoSpawnAABBs(QueueThreadMemory_t& memory, const TerrainObjectGenerateInfo& placed) override;
    /// TerrainObjectPoI::DistributeNpcSpawns; nothing when the object is not a point of interest.
    void PlacePoIForBigChunk(QueueThreadMemory_t& memory, uint64_t objectId, const VECTOR3<int64_t>& position,
                             std::span<TerrainObjectGenerateInfo> objects, const HeightMap& heights) override;
    SharedPointer<GeneratedPoI> CreateGeneratedPoI(QueueThreadMemory_t& memory, uint64_t objectId, Terrain& terrain,
                                                   const VECTOR3<int64_t>& position,
                                                   std::span<const TerrainObjectGenerateInfo> objects,
                                                   const HeightMap& heights, const BiomeMap& biomes) override;
};
