#include <gtest/gtest.h>

#include <filesystem>

#include "terrain/planet/BigChunkRegions.h"
#include "terrain/planet/BigChunkSideFiles.h"
#include "tests/terrain/planet/RoadStepPlanet.h"

namespace big_chunk_step2_test {
namespace {

constexpr uint64_t kVillage = 141, kRoad = 120, kTree = 110;

/// A planet whose villages (MaxCount `maxCount`, road 120) stand where the tests put them.
struct RoadPlanet : RoadStepPlanet {
    explicit RoadPlanet(uint32_t maxCount = 2) {
        placements.objects[kVillage] = {6, {0, 0, 0}, BoxPlacementHost::PoIRoads_t{maxCount, {kRoad}}, false};
        placements.objects[kRoad] = {7, {3, 2, 3}, std::nullopt, false};
        placements.objects[kTree] = {2, {3, 6, 3}, std::nullopt, false};
    }
    void AddPoI(BigPlanetChunk_t& big, const VECTOR3<int64_t>& at, uint64_t id = kVillage) {
        big.pois.push_back(BigChunkPoI{at, id, 0, 0});
    }
};

/// The start and end of each path.
std::set<std::pair<VECTOR3<int64_t>, VECTOR3<int64_t>>> Ends(const std::vector<BigChunkPath>& paths) {
    std::set<std::pair<VECTOR3<int64_t>, VECTOR3<int64_t>>> ends;
    for (const BigChunkPath& path : paths)
        ends.insert({path.front().position, path.back().position});
    return ends;
}

TEST(BigChunkStep2, JoinsTwoVillagesAndLaysTheRoadFirstInTheObjects) {
    RoadPlanet planet;
    const VECTOR3<int64_t> a = planet.Cell(300, 500), b = planet.Cell(700, 500);
    planet.AddPoI(planet.Big(), a);
    planet.AddPoI(planet.Big(), b);
    planet.Step2();

    const std::vector<BigChunkPath> paths = planet.Paths();
    EXPECT_EQ(Ends(paths), (std::set<std::pair<VECTOR3<int64_t>, VECTOR3<int64_t>>>{{a, b}}));
    EXPECT_EQ(planet.Big().stage.load(), uint32_t(kStagePaths));
    EXPECT_TRUE(planet.Big().pathsLoaded);

    // One road piece about every cell between the two, each on the ground.
    const std::vector<TerrainObjectGenerateInfo> objects = planet.Objects();
    ASSERT_GE(objects.size(), 390u);
    for (const TerrainObjectGenerateInfo& o : objects) {
        EXPECT_EQ(o.objectId, kRoad);
        EXPECT_EQ(o.position.y, 600);
        EXPECT_GE(o.position.x, a.x - 2);
        EXPECT_LE(o.position.x, b.x + 2);
    }

    // Both side files give back what memory holds.
    const auto readPaths = BigChunkSideFiles::ReadPaths(planet.SideFile(BigChunkSideFiles::kPathsSuffix));
    EXPECT_TRUE(readPaths.complete);
    EXPECT_EQ(readPaths.paths, paths);
    const auto readObjects =
        BigChunkSideFiles::ReadObjects(planet.Planet(), planet.centre, planet.SideFile(BigChunkSideFiles::kObjectsSuffix));
    EXPECT_EQ(readObjects.StandsForStage(), uint32_t(kStagePaths));
    EXPECT_EQ(readObjects.objects, objects);

    // The roads take their regions: a tree on the road is refused.
    const TerrainObjectGenerateInfo& piece = objects[objects.size() / 2];
    EXPECT_TRUE(IntersectsBigChunkRegions(planet.Planet(), planet.Around(), piece.position, {1, 1, 1}, 1, {}, false));

    // Done once: a second call changes nothing.
    const int tries = planet.placements.tries;
    planet.Step2();
    EXPECT_EQ(planet.placements.tries, tries);
    EXPECT_EQ(planet.Objects(), objects);
}

// The smoothing of a path draws from the planet's seed and the big chunk: two planets of one
// seed lay the same path and the same road pieces, also where the path runs slantwise.
TEST(BigChunkStep2, OneSeedLaysTheSameRoads) {
    RoadPlanet planet, twin;
    for (RoadPlanet* p : {&planet, &twin}) {
        p->AddPoI(p->Big(), p->Cell(150, 200));
        p->AddPoI(p->Big(), p->Cell(850, 700));
        p->Step2();
    }
    ASSERT_EQ(planet.Paths().size(), 1u);
    EXPECT_EQ(twin.Paths(), planet.Paths());
    EXPECT_EQ(twin.Objects(), planet.Objects());
}

TEST(BigChunkStep2, ConnectionRules) {
    struct Case {
        const char* what;
        uint32_t maxCount;
        /// Villages of the centre (x, z from its first cell; y 600), or of the big chunk east of it
        /// when `east` is set; each with road 120 unless `roadless`.
        struct PoI_t {
            int64_t x, z;
            bool east = false;
            bool roadless = false;
            int64_t y = 600;
        };
        std::vector<PoI_t> pois;
        /// The stage of the big chunk east of the centre.
        uint32_t eastStage;
        /// Expected paths, as indexes into `pois`.
        std::set<std::pair<size_t, size_t>> want;
    };
    const std::vector<Case> cases{
        {"a nearer village in the same direction shadows the farther one", 2,
         {{100, 500}, {300, 500}, {500, 500}}, kStagePoIs, {{0, 1}, {1, 2}}},
        {"MaxCount 0 starts and takes no road", 0, {{100, 500}, {300, 500}}, kStagePoIs, {}},
        {"one road each with MaxCount 1", 1, {{100, 500}, {300, 500}, {300, 700}}, kStagePoIs, {{0, 1}}},
        {"a village without roads is still reached", 2, {{100, 500, false, true}, {300, 500}}, kStagePoIs, {{1, 0}}},
        {"the same column is never joined", 2, {{100, 500}, {100, 500, false, false, 640}}, kStagePoIs, {}},
        {"a neighbour that has not had the step is reached", 2, {{700, 500}, {300, 500, true}}, kStagePoIs, {{0, 1}}},
        {"a neighbour past the step makes its own roads", 2, {{700, 500}, {300, 500, true}}, kStagePaths, {}},
        {"a road turns off to a village beside another, which then takes no road at the same angle", 2,
         {{100, 500}, {300, 500}, {300, 900}}, kStagePoIs, {{0, 1}, {0, 2}}},
    };
    for (const Case& c : cases) {
        RoadPlanet planet(c.maxCount);
        planet.placements.objects[999] = {6, {0, 0, 0}, BoxPlacementHost::PoIRoads_t{c.maxCount, {}}, false};
        planet.Big(1, 0).RaiseStep(c.eastStage);
        std::vector<VECTOR3<int64_t>> at;
        for (const Case::PoI_t& p : c.pois) {
            VECTOR3<int64_t> cell = planet.Cell(p.x + (p.east ? 1024 : 0), p.z);
            cell.y = p.y;
            at.push_back(cell);
            planet.AddPoI(planet.Big(p.east ? 1 : 0, 0), cell, p.roadless ? 999 : kVillage);
        }
        planet.Step2();
        std::set<std::pair<VECTOR3<int64_t>, VECTOR3<int64_t>>> want;
        for (const auto& [from, to] : c.want)
            want.insert({at[from], at[to]});
        EXPECT_EQ(Ends(planet.Paths()), want) << c.what;
    }
}

TEST(BigChunkStep2, RoadsComeFromKnownPathsAndADamagedFileIsSearchedAgain) {
    const VECTOR3<int64_t> a{4096 + 200, 600, 4096 + 500}, b{4096 + 400, 600, 4096 + 500};
    const BigChunkPath known{{a, kRoad}, {{4096 + 300, 600, 4096 + 500}, kRoad}, {b, kRoad}};
    {
        // An earlier call read ".paths" without laying roads; the roads come from the paths kept.
        RoadPlanet planet;
        ASSERT_TRUE(BigChunkSideFiles::WritePaths(std::vector<BigChunkPath>{known}, planet.SideFile(BigChunkSideFiles::kPathsSuffix)));
        planet.Step2(0x02);
        EXPECT_TRUE(planet.Big().pathsLoaded);
        EXPECT_EQ(planet.Paths(), std::vector<BigChunkPath>{known});
        EXPECT_TRUE(planet.Objects().empty());
        planet.Step2();
        const std::vector<TerrainObjectGenerateInfo> objects = planet.Objects();
        EXPECT_GE(objects.size(), 190u);
        EXPECT_EQ(planet.Paths(), std::vector<BigChunkPath>{known});
        EXPECT_EQ(BigChunkSideFiles::ReadObjects(planet.Planet(), planet.centre,
                                                 planet.SideFile(BigChunkSideFiles::kObjectsSuffix))
                      .objects,
                  objects);
    }
    {
        // A damaged file whose path leads far beyond the block: the road stops where the block
        // ends instead of sampling the segment without end.
        RoadPlanet planet;
        const BigChunkPath far{{a, kRoad}, {b, kRoad}, {{int64_t(1) << 40, 600, b.z}, kRoad}};
        ASSERT_TRUE(BigChunkSideFiles::WritePaths(std::vector<BigChunkPath>{far},
                                                  planet.SideFile(BigChunkSideFiles::kPathsSuffix)));
        planet.Step2();
        const std::vector<TerrainObjectGenerateInfo> objects = planet.Objects();
        EXPECT_GE(objects.size(), 190u);
        for (const TerrainObjectGenerateInfo& o : objects)
            EXPECT_LE(o.position.x, b.x + 8);
        EXPECT_EQ(planet.Big().stage.load(), uint32_t(kStagePaths));
    }
    {
        // A file cut short is not trusted: the step searches, and writes the file anew.
        RoadPlanet planet;
        planet.AddPoI(planet.Big(), a);
        planet.AddPoI(planet.Big(), b);
        const std::string file = planet.SideFile(BigChunkSideFiles::kPathsSuffix);
        ASSERT_TRUE(BigChunkSideFiles::WritePaths(std::vector<BigChunkPath>{known, known}, file));
        std::filesystem::resize_file(file, std::filesystem::file_size(file) - 40);
        planet.Step2();
        EXPECT_EQ(Ends(planet.Paths()), (std::set<std::pair<VECTOR3<int64_t>, VECTOR3<int64_t>>>{{a, b}}));
        EXPECT_TRUE(BigChunkSideFiles::ReadPaths(file).complete);
    }
}

} // namespace
} // namespace big_chunk_step2_test
