#include "terrain/objects/PlanetChunkObjects.h"

#include "core/JobManager.h"
#include "terrain/objects/TerrainObject.h"
#include "terrain/objects/TerrainObjectGenerator.h"

bool PlanetChunkObjects::GenerateObject(QueueThreadMemory_t& memory, Terrain::FullChunk_t& section,
                                        const PlanetSectionGround_t& ground, const VECTOR3<int64_t>& relative,
                                        const TerrainObjectGenerateInfo& record,
                                        const std::array<Terrain::BlockDataType, ChunkContainerPlanet_t::kColumns>& cover) {
    const TerrainObjectGenerator* objects = memory.terrainObjects.get();
    const TerrainObject* object = objects ? objects->Find(record.objectId) : nullptr;
    if (!object || !ground.heights || !ground.biomes || !ground.biomeList)
        return false;
    const ChunkHeightMap::Offset_t offset{ground.offsetX, ground.offsetZ};
    const ChunkHeightMap heights(ground.baseRow, ground.heights, ground.biomes, offset, *ground.biomeList);
    const CoverMaterialBlock_t blocks{cover};
    const std::string extra(record.extraData.begin(), record.extraData.end());
    object->Generate(section, heights, relative, record.size, record.instanceWord, record.flags, &blocks, extra);
    return true;
}
