#pragma once
// What a planet chunk's content and its section generation ask of the terrain objects placed in
// the chunk (PlanetChunkObjectsHost, installed by server/Wiring.cpp).
#include "terrain/planet/PlanetChunkContent.h"
#include "terrain/TerrainRecords.h"

/// Answers from the calling thread's copies of the terrain objects; safe for concurrent use.
class PlanetChunkObjects final : public PlanetChunkObjectsHost {
public:
    /// TerrainObject::GetNoSpawnAABBs of the thread's object, asked without the placement box.
    std::vector<std::array<int64_t, 6>> GetNoSpawnBoxes(QueueThreadMemory_t& memory,
                                                        const TerrainObjectGenerateInfo& record) override;
    /// TerrainObject::Generate of the thread's object over a ChunkHeightMap of `ground`, with the
    /// landscape it stands on laid over the ground when there is one.
    bool GenerateObject(QueueThreadMemory_t& memory, TerrainRecords::FullChunk_t& section, const PlanetSectionGround_t& ground,
                        const VECTOR3<int64_t>& relative, const TerrainObjectGenerateInfo& record,
                        const std::array<TerrainRecords::BlockDataType, ChunkContainerPlanet_t::kColumns>& cover) override;
    /// TerrainObject::PrepareChunk of the thread's object over a ChunkHeightMap of `ground`: a
    /// floating island or an underground landscape lays its ground over the chunk's columns.
    bool PrepareChunk(QueueThreadMemory_t& memory, const PlanetSectionGround_t& ground, const VECTOR3<int64_t>& relative,
                      const TerrainObjectGenerateInfo& record, ChunkPreparation_t& map) override;
};
