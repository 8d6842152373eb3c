// The answers a planet chunk gets from the thread's copies of its terrain objects.
#include <gtest/gtest.h>

#include <vector>

#include "core/JobManager.h"
#include "terrain/objects/PlanetChunkObjects.h"
#include "terrain/planet/ChunkPreparation.h"
#include "tests/terrain/objects/ObjectLoaderSupport.h"

namespace {

struct PlanetChunkObjectsAnswers : ::testing::Test, ObjectLoader_f {
    PlanetChunkObjectsAnswers() {
        Load(R"(<o ID="7990" Type="floatingIsland"><biome><defaultMaterial ID="1"/></biome>
                <diameter Min="11" Max="11"/></o>)");
        memory.terrainObjects = ForeignSlot<TerrainObjectGenerator>(&generator, [](TerrainObjectGenerator*) {});
        record.objectId = 7990;
        record.position = {10, 20, 30};
        record.size = {4, 5, 6};
    }
    QueueThreadMemory_t memory;
    PlanetChunkObjects objects;
    TerrainObjectGenerateInfo record;
};

// A chunk's content asks for an object's no-spawn boxes without its placement box, so an object
// that marks none of its own keeps the chunk free; a template the thread does not hold answers
// nothing, and prepares no landscape.
TEST_F(PlanetChunkObjectsAnswers, NoSpawnBoxesAndLandscapesFromTheThreadsObject) {
    ASSERT_NE(generator.Find(7990), nullptr);
    ASSERT_FALSE(generator.Find(7990)->GetNoSpawnAABBs(record, true).empty()) << "the placement box, when asked";
    EXPECT_TRUE(objects.GetNoSpawnBoxes(memory, record).empty());

    std::vector<uint16_t> heights(1026 * 1026, 50), biomes(1024 * 1024, 0);
    const std::vector<const BiomeBase_t*> biomeList;
    PlanetSectionGround_t ground;
    ground.heights = heights.data();
    ground.biomes = biomes.data();
    ground.offsetX = ground.offsetZ = 1;
    ground.biomeList = &biomeList;
    ChunkPreparation_t map;
    EXPECT_TRUE(objects.PrepareChunk(memory, ground, record.position, record, map));

    record.objectId = 1;
    EXPECT_TRUE(objects.GetNoSpawnBoxes(memory, record).empty());
    map.heights[0] = 7;
    EXPECT_FALSE(objects.PrepareChunk(memory, ground, record.position, record, map));
    EXPECT_EQ(map.heights[0], 7) << "the map is left as it was";
}

} // namespace
