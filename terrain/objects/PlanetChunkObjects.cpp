#include "terrain/objects/PlanetChunkObjects.h"

#include <optional>

#include "core/JobManager.h"
#include "terrain/objects/TerrainObject.h"
#include "terrain/objects/TerrainObjectGenerator.h"

namespace {

/// The thread's object of `record`'s template, or null when the thread has none or `ground` lacks
/// the arrays a height map reads.
const TerrainObject* ThreadObjectOf(QueueThreadMemory_t& memory, const PlanetSectionGround_t& ground,
                                    const TerrainObjectGenerateInfo& record) {
    const TerrainObjectGenerator* objects = memory.terrainObjects.get();
    const TerrainObject* object = objects ? objects->Find(record.objectId) : nullptr;
    return object && ground.heights && ground.biomes && ground.biomeList ? object : nullptr;
}

} // namespace

bool PlanetChunkObjects::GenerateObject(QueueThreadMemory_t& memory, Terrain::FullChunk_t& section,
                                        const PlanetSectionGround_t& ground, const VECTOR3<int64_t>& relative,
                                        const TerrainObjectGenerateInfo& record,
                                        const std::array<Terrain::BlockDataType, ChunkContainerPlanet_t::kColumns>& cover) {
    const TerrainObject* object = ThreadObjectOf(memory, ground, record);
    if (!object)
        return false;
    const ChunkHeightMap::Offset_t offset{ground.offsetX, ground.offsetZ};
    std::optional<ChunkHeightMap> plain;
    std::optional<ChunkTerrainObjectHeightMap> onLandscape;
    const ChunkHeightMap& heights =
        ground.landscape ? static_cast<const ChunkHeightMap&>(onLandscape.emplace(
                               ground.baseRow, ground.heights, ground.biomes, offset, *ground.biomeList, *ground.landscape))
                         : plain.emplace(ground.baseRow, ground.heights, ground.biomes, offset, *ground.biomeList);
    const CoverMaterialBlock_t blocks{cover};
    const std::string extra(record.extraData.begin(), record.extraData.end());
    object->Generate(section, heights, relative, record.size, record.instanceWord, record.flags, &blocks, extra);
    return true;
}

bool PlanetChunkObjects::PrepareChunk(QueueThreadMemory_t& memory, const PlanetSectionGround_t& ground,
                                      const VECTOR3<int64_t>& relative, const TerrainObjectGenerateInfo& record,
                                      ChunkPreparation_t& map) {
    const TerrainObject* object = ThreadObjectOf(memory, ground, record);
    if (!object)
        return false;
    const ChunkHeightMap::Offset_t offset{ground.offsetX, ground.offsetZ};
    const ChunkHeightMap heights(ground.baseRow, ground.heights, ground.biomes, offset, *ground.biomeList);
    object->PrepareChunk(heights, relative, record.size, record.instanceWord, map);
    return true;
}
