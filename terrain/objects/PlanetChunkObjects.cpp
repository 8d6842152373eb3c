/*
 * Finds the calling thread's copy of a placed object's template and hands it the placement stored
 * in the record, converting between the host's plain arguments and the types the object works
 * with. An entry point ends early, with an empty list or false, when the lookup gives null. The
 * two that read the ground also need its heights, biomes and biome list, and they build their
 * height map anew for each call.
 */
#include "terrain/objects/PlanetChunkObjects.h"

#include <optional>

#include "core/JobManager.h"
#include "terrain/TerrainRecords.h"
#include "terrain/objects/TerrainObject.h"
#include "terrain/objects/TerrainObjectGenerator.h"

namespace {

/// The thread's object of `record`'s template, or null.
const TerrainObject* ThreadObjectOf(QueueThreadMemory_t& memory, const TerrainObjectGenerateInfo& record) {
    return TerrainObjectGenerator::FindForThread(memory, record.objectId);
}

/// As above, and null when `ground` lacks the arrays a height map reads.
const TerrainObject* ThreadObjectOf(QueueThreadMemory_t& memory, const PlanetSectionGround_t& ground,
                                    const TerrainObjectGenerateInfo& record) {
    return ground.heights && ground.biomes && ground.biomeList ? ThreadObjectOf(memory, record) : nullptr;
}

} // namespace

std::vector<std::array<int64_t, 6>> PlanetChunkObjects::GetNoSpawnBoxes(QueueThreadMemory_t& memory,
                                                                        const TerrainObjectGenerateInfo& record) {
    const TerrainObject* object = ThreadObjectOf(memory, record);
    if (!object)
        return {};
    // Without the placement box: a chunk's spawns avoid only what the object itself marks.
    constexpr bool kWithPlacementBox = false;
    // Boxes come back as a corner and a size and leave as two corners: position (10, 20, 30) with
    // size (4, 5, 6) becomes {10, 20, 30, 14, 25, 36}.
    const std::vector<TerrainObject::AABB_t> found = object->GetNoSpawnAABBs(record, kWithPlacementBox);
    std::vector<std::array<int64_t, 6>> boxes;
    boxes.reserve(found.size());
    for (const TerrainObject::AABB_t& box : found)
        boxes.push_back({box.position.x, box.position.y, box.position.z, box.position.x + box.size.x,
                         box.position.y + box.size.y, box.position.z + box.size.z});
    return boxes;
}

bool PlanetChunkObjects::GenerateObject(
    QueueThreadMemory_t& memory, TerrainRecords::FullChunk_t& section, const PlanetSectionGround_t& ground,
    const VECTOR3<int64_t>& relative, const TerrainObjectGenerateInfo& record,
    const std::array<TerrainRecords::BlockDataType, ChunkContainerPlanet_t::kColumns>& cover) {
    // The lookup that takes `ground` must be used here, because `*ground.biomeList` is
    // dereferenced below without a further test.
    const TerrainObject* object = ThreadObjectOf(memory, ground, record);
    if (!object)
        return false;
    const ChunkHeightMap::Offset_t offset{ground.offsetX, ground.offsetZ};
    // One of these two is filled, and `heights` refers into it, so both must stay in scope until
    // Generate returns. Both branches yield an lvalue, so no map is copied or sliced.
    std::optional<ChunkHeightMap> plain;
    std::optional<ChunkTerrainObjectHeightMap> onLandscape;
    const ChunkHeightMap& heights =
        ground.landscape ? static_cast<const ChunkHeightMap&>(onLandscape.emplace(
                               ground.baseRow, ground.heights, ground.biomes, offset, *ground.biomeList, *ground.landscape))
                         : plain.emplace(ground.baseRow, ground.heights, ground.biomes, offset, *ground.biomeList);
    const CoverMaterialBlock_t blocks{cover};
    const std::string extra(record.extraData.begin(), record.extraData.end());
    object->Generate(section, heights, relative, record.size, record.instanceWord, record.flags, &blocks, extra);
    // True says that the object was found and Generate returned, not that a block was changed.
    return true;
}

bool PlanetChunkObjects::PrepareChunk(QueueThreadMemory_t& memory, const PlanetSectionGround_t& ground,
                                      const VECTOR3<int64_t>& relative, const TerrainObjectGenerateInfo& record,
                                      ChunkPreparation_t& map) {
    const TerrainObject* object = ThreadObjectOf(memory, ground, record);
    if (!object)
        return false;
    const ChunkHeightMap::Offset_t offset{ground.offsetX, ground.offsetZ};
    // The plain ground is read here even when `ground.landscape` is set, unlike in GenerateObject;
    // the object's results go into `map`.
    const ChunkHeightMap heights(ground.baseRow, ground.heights, ground.biomes, offset, *ground.biomeList);
    object->PrepareChunk(heights, relative, record.size, record.instanceWord, map);
    return true;
}
