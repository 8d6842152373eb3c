// The road and scatter steps of a planet big chunk with the sample terrain objects of data/ and
// the thread's copies of them, through the host the server installs.
#include <gtest/gtest.h>

#include <set>

#include "items/Item.h"
#include "terrain/objects/BigChunkPlacements.h"
#include "terrain/objects/PlanetPoILayouts.h"
#include "terrain/objects/TerrainObjectGenerator.h"
#include "terrain/objects/TerrainObjectHosts.h"
#include "terrain/planet/BigChunkBlockMaps.h"
#include "terrain/planet/BigChunkSideFiles.h"
#include "tests/support/TestLogs.h"
#include "tests/terrain/planet/RoadStepPlanet.h"

namespace big_chunk_placements_test {
namespace {

/// The kinds of the sample items the file names (data/items.xml).
struct SampleItems final : TerrainObjectDefinitionHost {
    SharedPointer<const Item> GetItem(uint64_t id) override {
        if (id == 300) return SharedPointer<const Item>(static_cast<const Item*>(new ItemModel));
        if (id < 1 || id > 7 || id == 3) return {};
        auto* block = new ItemBlockSolid;
        block->blockId = uint16_t(id);
        block->blockKind = id == 5 || id == 6 ? ItemBlock::kKindTransparent
                           : id == 7          ? ItemBlock::kKindCover
                                              : ItemBlock::kKindSolid;
        return SharedPointer<const Item>(static_cast<const Item*>(block));
    }
    std::optional<int32_t> FindSpawnableSpecies(uint64_t) override { return std::nullopt; }
    bool IsLoadableModelItem(uint64_t) override { return false; }
    std::shared_ptr<const LootList_t> ParseLootList(const pugi::xml_node&) override { return nullptr; }
};

/// The step planet with the sample objects in the thread's memory and the server's placement host.
struct SamplePlanet : RoadStepPlanet {
    SampleItems items;
    ScopedHost<TerrainObjectDefinitionHost> itemHost{items};
    BigChunkPlacements real;
    ScopedHost<BigChunkPlacementHost> realHost{real};

    SamplePlanet() {
        (void)TestLogFolder();
        const std::string root = std::string(TESSAROTH_SOURCE_DIR) + "/";
        auto* generator = new TerrainObjectGenerator;
        generator->LoadFromFile(root + "data/terrainobjects.xml", root + "data/terrainobjects/", {2, root});
        memory.terrainObjects = ForeignSlot<TerrainObjectGenerator>(generator, [](TerrainObjectGenerator* g) { delete g; });
    }
};

// The sample field needs the plant models of the sample items, which this test's items lack.
TEST(BigChunkPlacements, ScatterPlacesTheSampleTreeAndStructure) {
    SamplePlanet planet;
    planet.biomes[0].Objects = {{110, 0.3, -32768, 32767}, {131, 0.2, -32768, 32767}};
    planet.Step4();
    const std::vector<TerrainObjectGenerateInfo> objects = planet.Objects();
    std::set<uint64_t> kinds;
    for (const TerrainObjectGenerateInfo& o : objects) {
        kinds.insert(o.objectId);
        EXPECT_EQ(o.flags & 0x2, 0x2u);
    }
    EXPECT_EQ(kinds, (std::set<uint64_t>{110, 131}));
    const auto read =
        BigChunkSideFiles::ReadObjects(planet.Planet(), planet.centre, planet.SideFile(BigChunkSideFiles::kObjectsSuffix));
    ASSERT_EQ(read.objects.size(), objects.size());
    for (size_t i = 0; i < objects.size(); ++i) {
        EXPECT_EQ(read.objects[i].objectId, objects[i].objectId);
        EXPECT_EQ(read.objects[i].position, objects[i].position);
        EXPECT_EQ(read.objects[i].size, objects[i].size);
        EXPECT_EQ(read.objects[i].instanceWord, objects[i].instanceWord);
    }
}

TEST(BigChunkPlacements, RoadsOfTheSampleVillagesAreSampleRoadPieces) {
    SamplePlanet planet;
    const VECTOR3<int64_t> a = planet.Cell(300, 400), b = planet.Cell(600, 700);
    planet.Big().pois = {BigChunkPoI{a, 141, 0, 0}, BigChunkPoI{b, 141, 0, 0}};
    planet.Step2();
    ASSERT_EQ(planet.Paths().size(), 1u);
    const std::vector<TerrainObjectGenerateInfo> objects = planet.Objects();
    ASSERT_GT(objects.size(), 300u);
    for (const TerrainObjectGenerateInfo& o : objects) {
        EXPECT_EQ(o.objectId, 120u);
        EXPECT_EQ(o.size.x, 3);
        EXPECT_EQ(o.position.y, 600);
    }
}

/// Whether two boxes share a cell.
bool Meet(const PlanetPoILayoutHost::Box_t& a, const PlanetPoILayoutHost::Box_t& b) {
    const auto overlap = [](int64_t from, int64_t extent, int64_t otherFrom, int64_t otherExtent) {
        return from < otherFrom + otherExtent && otherFrom < from + extent;
    };
    return overlap(a.position.x, a.size.x, b.position.x, b.size.x) && overlap(a.position.y, a.size.y, b.position.y, b.size.y) &&
           overlap(a.position.z, a.size.z, b.position.z, b.size.z);
}

// Two sample villages joined by a road: the layout step sets their waystones beside the road the
// step before laid, not on it, so each village keeps every structure its layout placed. A
// structure laid out over the road would be dropped when the step keeps the layout's objects.
TEST(BigChunkPlacements, TheSampleVillagesKeepTheirWaystonesBesideTheRoadBetweenThem) {
    SamplePlanet planet;
    PlanetPoILayouts layouts;
    ScopedHost<PlanetPoILayoutHost> layoutHost{layouts};
    planet.Big().pois = {BigChunkPoI{planet.Cell(300, 400), 141, 0, 0}, BigChunkPoI{planet.Cell(600, 700), 141, 0, 0}};
    planet.Step2();
    const std::vector<TerrainObjectGenerateInfo> roads = planet.Objects();
    ASSERT_FALSE(roads.empty()) << "the road between the villages";
    const auto around = planet.Around();
    planet.Planet().GenerateBigChunkContainerStep3(around, planet.memory, 0x20);

    const std::vector<TerrainObjectGenerateInfo> objects = planet.Objects();
    std::vector<BigChunkPoI> pois;
    {
        MULTILOCK guard(planet.Planet().GetBigChunkData().AllDataStripes());
        pois = planet.Big().pois;
    }
    // A village may nest a hamlet (object 145) beside it, a point of interest of its own.
    std::erase_if(pois, [](const BigChunkPoI& poi) { return poi.objectId != 141; });
    ASSERT_EQ(pois.size(), 2u);
    for (const BigChunkPoI& village : pois) {
        // The sample village asks for one to three waystones; a nested hamlet adds its watchtower.
        uint64_t waystones = 0;
        ASSERT_LE(village.firstObject + village.objectCount, objects.size());
        for (uint64_t i = village.firstObject; i < village.firstObject + village.objectCount; ++i) {
            const TerrainObjectGenerateInfo& waystone = objects[size_t(i)];
            if (waystone.objectId == 132)
                continue;
            EXPECT_EQ(waystone.objectId, 130u);
            ++waystones;
            for (const PlanetPoILayoutHost::Box_t& box : layouts.GetAABBs(planet.memory, waystone))
                for (const TerrainObjectGenerateInfo& road : roads)
                    for (const PlanetPoILayoutHost::Box_t& piece : layouts.GetAABBs(planet.memory, road))
                        EXPECT_FALSE(Meet(box, piece)) << "a waystone at " << waystone.position.x << ", "
                                                       << waystone.position.z << " stands on the road";
        }
        EXPECT_GE(waystones, 1u) << "village at " << village.position.x << ", " << village.position.z;
        EXPECT_LE(waystones, 3u);
    }
}

TEST(BigChunkPlacements, AnAttemptAddsRecordsOnlyWhenItSucceeds) {
    SamplePlanet planet;
    const auto around = planet.Around();
    const BigChunkBlockMaps maps(around);
    BigChunkPlacementHost::Attempt_t attempt;
    attempt.terrain = &planet.Planet();
    attempt.heights = &maps.heights;
    attempt.biomes = &maps.biomes;
    attempt.block = around;
    int refused = 0;
    for (const uint64_t id : {110, 130, 131, 9999})
        for (uint64_t seed = 1; seed <= 8; ++seed) {
            attempt.position = planet.Cell(100 + 90 * int64_t(seed), 500);
            attempt.seed = seed;
            std::vector<TerrainObjectGenerateInfo> out(1);
            if (planet.real.TryGenerate(planet.memory, id, attempt, out)) {
                EXPECT_GT(out.size(), 1u) << id;
            } else {
                ++refused;
                EXPECT_EQ(out.size(), 1u) << "a refused attempt of " << id << " left records behind";
            }
        }
    EXPECT_GE(refused, 8) << "the unknown object is refused";
}

} // namespace
} // namespace big_chunk_placements_test
