#pragma once
// Placed terrain-object records for the tests of a planet chunk's content and sections, and a
// terrain-object host that has no object of any template.
#include <cstdint>

#include "terrain/Terrain.h"
#include "terrain/planet/PlanetChunkContent.h"
#include "terrain/planet/TerrainObjectGenerateInfo.h"

inline TerrainObjectGenerateInfo PlacedObject(uint64_t id, VECTOR3<int64_t> at, VECTOR3<int64_t> size,
                                              uint32_t flags = 0) {
    TerrainObjectGenerateInfo record;
    record.objectId = id;
    record.position = at;
    record.size = size;
    record.flags = flags;
    return record;
}

/// The flag bits naming landscape `index` of the record's own big chunk.
constexpr uint32_t OwnLandscape(uint32_t index) { return 1u << 5 | 1u << 7 | index << 9; }

/// Answers as a thread without objects does: no no-spawn box, nothing built, no landscape.
class NoPlanetObjects : public PlanetChunkObjectsHost {
public:
    std::vector<std::array<int64_t, 6>> GetNoSpawnBoxes(QueueThreadMemory_t&, const TerrainObjectGenerateInfo&) override {
        return {};
    }
    bool GenerateObject(QueueThreadMemory_t&, Terrain::FullChunk_t&, const PlanetSectionGround_t&,
                        const VECTOR3<int64_t>&, const TerrainObjectGenerateInfo&,
                        const std::array<Terrain::BlockDataType, ChunkContainerPlanet_t::kColumns>&) override {
        return false;
    }
    bool PrepareChunk(QueueThreadMemory_t&, const PlanetSectionGround_t&, const VECTOR3<int64_t>&,
                      const TerrainObjectGenerateInfo&, ChunkPreparation_t&) override {
        return false;
    }
};
