#pragma once
// What the road and scatter steps of a planet big chunk ask of the terrain objects
// (BigChunkPlacementHost, installed by server/Wiring.cpp).
#include "terrain/objects/TerrainObject.h"
#include "terrain/planet/BigChunkPlacementHost.h"

/// The boxes of a terrain object as the generation steps keep them.
std::vector<PlacedObjectBox_t> PlacedBoxesOf(const std::vector<TerrainObject::AABB_t>& found);

/// Answers from the calling thread's copies of the terrain objects; safe for concurrent use.
class BigChunkPlacements final : public BigChunkPlacementHost {
public:
    std::optional<uint32_t> GetTypeID(QueueThreadMemory_t& memory, uint64_t objectId) override;
    std::optional<PoIRoads_t> GetPoIRoads(QueueThreadMemory_t& memory, uint64_t objectId) override;
    /// TerrainObjectUndergroundLandscape::GetAccessPoint; none for every other kind.
    std::vector<Box_t> GetAccessPoint(QueueThreadMemory_t& memory, uint64_t objectId, const HeightMap& heights,
                                      const VECTOR3<int64_t>& position, uint32_t seed) override;
    /// TerrainObject::TryGenerate through TryGenerateInJob over a fresh root PlacementGrid_t.
    bool TryGenerate(QueueThreadMemory_t& memory, uint64_t objectId, const Attempt_t& attempt,
                     std::vector<TerrainObjectGenerateInfo>& out) override;
    std::vector<Box_t> GetAABBs(QueueThreadMemory_t& memory, const TerrainObjectGenerateInfo& placed) override;
    std::vector<Box_t> GetNoSpawnAABBs(QueueThreadMemory_t& memory, uint64_t objectId,
                                       const TerrainObjectGenerateInfo& placed) override;
    /// PackSubBlockPositionAndAngle with a low word of 0.
    uint64_t PackRoadSeed(double x, double z, float angle) override;
    LandscapeMaps_t GetLandscapeMaps(QueueThreadMemory_t& memory, const TerrainObjectGenerateInfo& placed,
                                     const HeightMap& base) override;
};
