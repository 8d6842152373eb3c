// The answers a planet chunk gets from the thread's copies of its terrain objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "core/JobManager.h"
#include "core/Time.h"
#include "terrain/objects/PlanetChunkObjects.h"
#include "terrain/objects/UndergroundLandscape.h"
#include "terrain/planet/ChunkPreparation.h"
#include "terrain/TerrainGeneration.h"
#include "tests/terrain/objects/ObjectLoaderSupport.h"

namespace {

struct PlanetChunkObjectsAnswers : ::testing::Test, ObjectLoader_f {
    PlanetChunkObjectsAnswers() {
        // Shapes built over another test's templates of the same IDs point into those templates.
        LandscapeCacheRegistry_t::Process().Sweep(TIME::Now().ticks + 1000 * LandscapeCacheRegistry_t::kIdleTicks);
        Load(R"(<o ID="7990" Type="floatingIsland"><biome><defaultMaterial ID="1"/></biome>
                <diameter Min="11" Max="11"/></o>
                <o ID="7991" Type="undergroundLandscape"><diameter Min="11" Max="11"/>
                <biome Name="Cave"><defaultMaterial ID="1"/><height Value="3"/></biome>
                <biomes><x Name="Cave"/></biomes></o>)");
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

// Through the chunk's preparation, a chunk under an island gets the island's top in the columns
// it covers and the island's biome, a chunk inside a landscape gets its floors; a chunk generated
// twice from either is the same.
TEST_F(PlanetChunkObjectsAnswers, IslandAndLandscapeGroundReachTheChunk) {
    std::vector<uint16_t> heights(1026 * 1026, 50), biomes(1024 * 1024, 0);
    const std::vector<const BiomeBase_t*> biomeList;
    PlanetSectionGround_t ground;
    ground.heights = heights.data();
    ground.biomes = biomes.data();
    ground.offsetX = ground.offsetZ = 1;
    ground.biomeList = &biomeList;
    const std::array<TerrainRecords::BlockDataType, ChunkContainerPlanet_t::kColumns> cover{};

    struct Case {
        uint64_t id;
        VECTOR3<int64_t> size;
    };
    for (const Case& c : std::initializer_list<Case>{{7990, {22, 47, 22}}, {7991, {22, 30, 22}}}) {
        record.objectId = c.id;
        record.instanceWord = 99;
        record.position = {10, 70, 30};
        record.size = c.size;
        ChunkPreparation_t map;
        ASSERT_TRUE(objects.PrepareChunk(memory, ground, record.position, record, map)) << c.id;
        ASSERT_FALSE(map.biomes.empty()) << c.id;
        int covered = 0;
        for (int64_t x = 0; x < 128; ++x)
            for (int64_t z = 0; z < 128; ++z) {
                const uint16_t h = map.heights[size_t(x * 128 + z)];
                const bool inSquare = x >= 10 && x < 32 && z >= 30 && z < 52;
                if (!inSquare) {
                    EXPECT_EQ(h, ChunkPreparation_t::kNoOverride) << c.id << ": " << x << "," << z;
                    continue;
                }
                if (h == ChunkPreparation_t::kNoOverride)
                    continue;
                ++covered;
                EXPECT_GE(h, 70) << "the object's ground lies in its box";
                EXPECT_LT(h, 70 + c.size.y + 20) << c.id;
            }
        EXPECT_GT(covered, 50) << c.id;

        const auto generate = [&] {
            TerrainRecords::FullChunk_t section;
            EXPECT_TRUE(objects.GenerateObject(memory, section, ground, record.position, record, cover));
            return section.cells;
        };
        const std::vector<uint32_t> cells = generate();
        EXPECT_EQ(generate(), cells) << c.id;
        EXPECT_NE(std::count(cells.begin(), cells.end(), 0u), std::ptrdiff_t(cells.size())) << c.id << " wrote ground";
    }
}

} // namespace
