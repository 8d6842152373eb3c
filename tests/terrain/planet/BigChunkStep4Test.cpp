/*
 * Runs the fourth generation step on a small test planet and checks which biome objects it
 * scatters, where they stand and what it leaves in the side file. Each test fills the land biome's
 * object list through the fixture's constructor, may file earlier objects or landscapes in the
 * planet's shared data, and only then calls Step4. Afterwards it reads the attempt counter, the
 * big chunk's object list and its stage. Anything placed by hand has to be there before the step
 * runs, since a finished big chunk scatters nothing more.
 */
#include <gtest/gtest.h>

#include <vector>

#include "terrain/planet/BigChunkRegions.h"
#include "terrain/planet/BigChunkSideFiles.h"
#include "tests/support/TestLogs.h"
#include "tests/terrain/planet/RoadStepPlanet.h"

namespace big_chunk_step4_test {
namespace {

constexpr uint64_t kTree = 110, kBroken = 111, kIsland = 143, kRoad = 120;

/// A planet whose land biome lists `list`; the tree is a 3 x 6 x 3 box.
struct ScatterPlanet : RoadStepPlanet {
    explicit ScatterPlanet(std::vector<BiomeBase_t::Object_t> list) {
        biomes[0].Objects = std::move(list);
        // kTree and kBroken differ only in the last field, which is true for the object whose
        // attempts throw.
        placements.objects[kTree] = {2, {3, 6, 3}, std::nullopt, false};
        placements.objects[kBroken] = {2, {3, 6, 3}, std::nullopt, true};
        placements.objects[kRoad] = {7, {3, 2, 3}, std::nullopt, false};
    }
};

/// Fails when two records' x-z footprints at the same y share a cell.
void ExpectNoOverlap(const std::vector<TerrainObjectGenerateInfo>& objects) {
    // The key includes y, so footprints at different heights never count as overlapping.
    std::map<std::pair<int64_t, VECTOR2<int64_t>>, size_t> taken;
    for (size_t i = 0; i < objects.size(); ++i) {
        const TerrainObjectGenerateInfo& o = objects[i];
        for (int64_t x = o.position.x; x < o.position.x + o.size.x; ++x)
            for (int64_t z = o.position.z; z < o.position.z + o.size.z; ++z) {
                // emplace leaves an existing entry alone, so on a clash `at->second` is the index
                // of the earlier object. The failed assertion leaves only this helper; the calling
                // test goes on.
                const auto [at, fresh] = taken.emplace(std::pair{o.position.y, VECTOR2<int64_t>{x, z}}, i);
                ASSERT_TRUE(fresh) << "objects " << at->second << " and " << i << " overlap at " << x << ", " << z;
            }
    }
}

TEST(BigChunkStep4, ScattersOnceOverTheBigChunkKeepingEarlierObjectsFirst) {
    ScatterPlanet planet({{kTree, 1.0, -32768, 32767}});
    TerrainObjectGenerateInfo road;
    road.objectId = kRoad;
    road.position = planet.Cell(500, 500);
    road.size = {3, 2, 3};
    road.flags = 0;
    planet.Planet().GetBigChunkData().bigChunkObjects[planet.centre] = {road};
    AddBigChunkRegion(planet.Planet(), planet.Around(), road.position, road.size, 1, kCommonLayer, kCommonLayer);
    planet.Step4();

    // The big chunk is 1024 x 1024 cells, and 1048576 / 64 = 16384.
    EXPECT_EQ(planet.placements.tries, 16384) << "one attempt per 64 cells of the big chunk";
    const std::vector<TerrainObjectGenerateInfo> objects = planet.Objects();
    ASSERT_GT(objects.size(), 8000u);
    EXPECT_EQ(objects.front(), road);
    ExpectNoOverlap(objects);
    // Starts at 1 because entry 0 is the road, whose flags are 0 instead of 2.
    for (size_t i = 1; i < objects.size(); ++i) {
        const TerrainObjectGenerateInfo& o = objects[i];
        EXPECT_EQ(o.flags, 2u);
        EXPECT_EQ(o.position.y, 600);
        // Big chunk keys count units of two cells, and their y holds z, hence the doubling. Only
        // the corner of the object is checked here, so the box itself may reach past the far edge.
        ASSERT_TRUE(o.position.x >= planet.centre.x * 2 && o.position.x < planet.centre.x * 2 + 1024 &&
                    o.position.z >= planet.centre.y * 2 && o.position.z < planet.centre.y * 2 + 1024)
            << o.position.x << ", " << o.position.z;
    }
    EXPECT_EQ(planet.Big().stage.load(), uint32_t(kStageObjects));
    const auto read =
        BigChunkSideFiles::ReadObjects(planet.Planet(), planet.centre, planet.SideFile(BigChunkSideFiles::kObjectsSuffix));
    EXPECT_EQ(read.StandsForStage(), uint32_t(kStageObjects));
    // Compares whole lists, so the file has to keep the order as well, with the road first.
    EXPECT_EQ(read.objects, objects);

    // The same planet and big chunk scatter the same objects; a finished big chunk none again.
    ScatterPlanet again({{kTree, 1.0, -32768, 32767}});
    again.Planet().GetBigChunkData().bigChunkObjects[again.centre] = {road};
    AddBigChunkRegion(again.Planet(), again.Around(), road.position, road.size, 1, kCommonLayer, kCommonLayer);
    again.Step4();
    EXPECT_EQ(again.Objects(), objects);
    again.Step4();
    EXPECT_EQ(again.placements.tries, 16384);
}

TEST(BigChunkStep4, AnObjectStandsOnlyWhereItsBiomeEntryAllows) {
    struct Case {
        const char* what;
        std::vector<BiomeBase_t::Object_t> list;
        uint16_t biome;
        // Bounds are inclusive, as the weight of 0.25 gives about 16384 / 4 = 4096 tries, varying
        // with the draws. The other cases are exact: all 16384 or none.
        int triesAtLeast, triesAtMost;
    };
    // The ground stands 100 above the ground height everywhere.
    const std::vector<Case> cases{
        {"both height bounds pass", {{kTree, 1.0, 100, 100}}, 0, 16384, 16384},
        {"below the lowest height", {{kTree, 1.0, 101, 200}}, 0, 0, 0},
        {"above the highest height", {{kTree, 1.0, -100, 99}}, 0, 0, 0},
        {"a quarter of the draws pick a weight of 0.25", {{kTree, 0.25, -32768, 32767}}, 0, 3700, 4500},
        {"an object the thread does not know", {{999, 1.0, -32768, 32767}}, 0, 0, 0},
        {"a column without a planet biome", {{kTree, 1.0, -32768, 32767}}, 9, 0, 0},
    };
    for (const Case& c : cases) {
        ScatterPlanet planet(c.list);
        planet.ground.biome = [&c](int64_t, int64_t) { return c.biome; };
        planet.Step4();
        EXPECT_GE(planet.placements.tries, c.triesAtLeast) << c.what;
        EXPECT_LE(planet.placements.tries, c.triesAtMost) << c.what;
        EXPECT_EQ(planet.Big().stage.load(), uint32_t(kStageObjects)) << c.what;
    }
}

TEST(BigChunkStep4, AnObjectThatThrowsFailsItsAttemptsAlone) {
    ScatterPlanet planet({{kBroken, 0.5, -32768, 32767}, {kTree, 0.5, -32768, 32767}});
    // The log is shared by the whole test run, so only text added after this point is searched.
    const size_t before = TestErrorLogText().size();
    planet.Step4();
    const std::vector<TerrainObjectGenerateInfo> objects = planet.Objects();
    // Half of the draws, about 8192, pick the tree; some of those are lost to overlaps, so the
    // limit lies well below.
    ASSERT_GT(objects.size(), 4000u);
    for (const TerrainObjectGenerateInfo& o : objects)
        EXPECT_EQ(o.objectId, kTree);
    EXPECT_NE(TestErrorLogText().substr(before).find("Terrain object 111: a biome object failed: Vector was empty."),
              std::string::npos);
    EXPECT_EQ(planet.Big().stage.load(), uint32_t(kStageObjects));
}

TEST(BigChunkStep4, ScattersOverTheLandscapeAnObjectBringsAndNotOverItsHoles) {
    ScatterPlanet planet({{kTree, 1.0, -32768, 32767}});
    planet.placements.objects[kIsland] = {6, {0, 0, 0}, std::nullopt, false};
    // A 64 x 64 island top at 700 whose half beyond z + 32 has no ground.
    const VECTOR3<int64_t> corner = planet.Cell(200, 200);
    auto top = std::make_shared<TerrainObjectHeightMap>(corner.x, corner.z, 64, 64, 0, 1);
    // Rows z = 32 to 63 are left as the constructor made them, which is what forms the hole.
    for (int64_t x = 0; x < 64; ++x)
        for (int64_t z = 0; z < 32; ++z)
            top->heights[size_t(z * 64 + x)] = 700;
    planet.placements.landscapes[kIsland] = {top, std::make_shared<TerrainObjectBiomeMapSingle>(&planet.biomes[0], nullptr)};
    TerrainObjectGenerateInfo island;
    island.objectId = kIsland;
    island.position = {corner.x, 690, corner.z};
    island.size = {64, 20, 64};
    island.flags = 0x10 | 1u << 5 | 1u << 7 | 3u << 9;
    planet.Planet().GetBigChunkData().bigChunkObjects[planet.centre] = {island};
    planet.Step4();

    // One attempt per 64 cells of the island too; those over the hole end at the height test.
    EXPECT_GT(planet.placements.tries, 16384 + 16);
    // The island adds 64 x 64 / 64 = 64 attempts, of which about 32 fall on its solid half. The
    // limits of 16 and 48 leave room for chance on both sides.
    EXPECT_LT(planet.placements.tries, 16384 + 48);
    size_t onIsland = 0;
    for (const TerrainObjectGenerateInfo& o : planet.Objects()) {
        if (!(o.flags & TerrainObjectGenerateInfo::kStandsOnLandscapeFlag))
            continue;
        ++onIsland;
        // Bits 5, 7, 9 and 10 come from the island's own flags, while its 0x10 is not passed on.
        // 0x0A is the 2 of a tree on plain ground plus 8.
        EXPECT_EQ(o.flags, 0x0Au | 1u << 5 | 1u << 7 | 3u << 9);
        EXPECT_EQ(o.position.y, 700);
        EXPECT_GE(o.position.z, corner.z);
        // The whole footprint has to clear the hole, so a tree 3 cells deep starts at z + 29 at
        // the latest.
        EXPECT_LE(o.position.z + o.size.z, corner.z + 32) << "a tree over the island's hole";
    }
    EXPECT_GT(onIsland, 5u);
}

} // namespace
} // namespace big_chunk_step4_test
