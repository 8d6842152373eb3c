#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "core/Host.h"
#include "core/Log.h"
#include "physics/PhysicsSpawnPointTest.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainSpawnSearch.h"
#include "tests/physics/TestTerrain.h"
#include "tests/support/TempFolder.h"

namespace {

using Vec = VECTOR3<double>;
using Location = Terrain::SpawnLocation_t;
using Flags = SpawnSearchFlags;

constexpr uint32_t kBrine = 0x400001E1; // a full cell of liquid 1, which does no damage
constexpr uint32_t kMagma = 0x400001E2; // a full cell of liquid 2, which burns
constexpr double kNoOpinion = Terrain::ChunkContainerBase_t::kNoOpinion;
constexpr double kRefused = Terrain::ChunkContainerBase_t::kRefused;

// A box of 2 x 4 x 2 cells (1 x 2 x 1 world units) unless a search says otherwise.
struct Search {
    Vec position{};
    double angle = 0.75;
    double minDistance = 0;
    VECTOR2<double> reference{-1, -1}; // the requested x and z when negative
    uint16_t flags = 0;
    std::vector<Terrain::SpawnExclusion_t> exclusions{};
    uint32_t extraCells = 0;
    Terrain::Cell_t boxCells{2, 4, 2};
    Vec halfExtents{0.5, 1, 0.5};

    Location Run(Terrain& terrain) const {
        const VECTOR2<double> ref = reference.x < 0 ? VECTOR2<double>{position.x, position.z} : reference;
        return TerrainSpawnSearch::FindSpawnPosition(terrain, position, angle, minDistance, ref, flags, {}, TIME(), {},
                                                     Terrain::kOpenWorld, exclusions, extraCells, boxCells, halfExtents,
                                                     {0.25, 0.25, 0.25}, {0, 0.75, 0});
    }
};

double Horizontal(const Vec& a, double x, double z) { return std::hypot(a.x - x, a.z - z); }

/// A chunk content whose answers a test chooses; it records the cells and no-spawn-box flags it
/// was asked with.
struct ScriptedContent final : Terrain::ChunkContainerBase_t {
    struct Question {
        Terrain::Cell_t cell;
        bool testNoSpawnBoxes;
    };
    std::function<Location(const Question&)> answer = [](const Question&) { return Location{{}, kNoOpinion}; };
    mutable std::vector<Question> asked;

    Location FindNearestPoI(Terrain&, const Terrain::Cell_t& cell, const Terrain::Cell_t&, Terrain::PhaseChunkContainer_t&,
                            bool, bool testNoSpawnBoxes) const override {
        asked.push_back({cell, testNoSpawnBoxes});
        return answer(asked.back());
    }
};

/// The physics answer to the search's collision test, for every test of this file.
struct SpawnTestHost {
    Physics::PhysicsSpawnPointTest physics;
    ScopedHost<SpawnPointTestHost> host{physics};
};

// One generated chunk (cells 0 to 127 of x and z) with a floor whose top is at height 4 and,
// each at its own place, the features the searches below stand on:
//   a cave: a roof 4 cells above the floor over cells 10 to 29 (world 5 to 15);
//   a brine pool two cells deep over x cells 20 to 39, z cells 90 to 109 (world x 10-20, z 45-55);
//   a magma pool one cell deep over cells 63 to 66 (world 31.5 to 33.5), just what the box's
//   corners of the first radius around (32, 32) cover.
// The features are read-only for the tests; a test that gives the chunk a content takes it away
// again.
class SpawnSearch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        world = new PhysicsTestTerrain("spawn-search-terrain/");
        world->Fill({10, 16, 10}, {30, 18, 30}, PhysicsTestTerrain::kStone);
        world->Fill({20, 8, 90}, {40, 10, 110}, kBrine);
        world->Fill({63, 8, 63}, {67, 9, 67}, kMagma);
        world->Load(0, 0);
    }
    static void TearDownTestSuite() {
        delete world;
        world = nullptr;
    }

    /// Gives the loaded chunk `content` until the returned guard goes.
    static std::shared_ptr<void> WithContent(ScriptedContent* content) {
        Terrain::ChunkContainer_t* chunk = world->GetChunk({0, 0}, {.requireComplete = true});
        chunk->content = SharedPointer<Terrain::ChunkContainerBase_t>(content);
        return std::shared_ptr<void>(nullptr, [chunk](void*) { chunk->content = nullptr; });
    }

    SpawnTestHost host;
    static inline PhysicsTestTerrain* world = nullptr;
};

TEST(SpawnSearchRadii, WalkThirtyUnitStepsAndEndAtOneHundredFifteen) {
    struct Case {
        double minDistance;
        std::vector<double> radii;
    };
    const Case cases[] = {
        {0, {0.5, 30.5, 60.5, 90.5, 115}},
        {0.5, {0.5, 30.5, 60.5, 90.5, 115}},
        {10, {10, 40, 70, 100, 115}},
        {85, {85, 115}},
        {100, {100, 115}},
        {115, {115}},
        {115.5, {}},
        {std::numeric_limits<double>::infinity(), {}},
        {std::nan(""), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetSpawnSearchRadii(c.minDistance), c.radii) << c.minDistance;
}

TEST(SpawnSearchInput, AnswersWithoutTouchingChunks) {
    SpawnTestHost host;
    struct SpawnPointWorld final : PhysicsTestTerrain {
        SpawnPointWorld() : PhysicsTestTerrain("spawn-point-terrain/") {}
        std::vector<Location> GetSpawnPoints() const override { return points; }
        std::vector<Location> points{{{100, 20, 100}, 1.0}, {{12, 30, 9}, 2.0}, {{-50, 4, 0}, 3.0}};
    } terrain;
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();

    // The terrain's own spawn point nearest to the request, as it is: in mid-air, its own angle.
    Search spawnPoints{.position = {10, 5, 10}, .flags = Flags::UseSpawnPoints};
    EXPECT_EQ(spawnPoints.Run(terrain), (Location{{12, 30, 9}, 2.0}));
    spawnPoints.minDistance = 50; // spawn points come before every distance
    EXPECT_EQ(spawnPoints.Run(terrain), (Location{{12, 30, 9}, 2.0}));

    // Beyond the last radius: the requested position at once.
    EXPECT_EQ((Search{.position = {10, 5, 10}, .minDistance = 115.5}.Run(terrain)), (Location{{10, 5, 10}, 0.75}));

    // Values that cannot become cells: the requested position as given, with one WARNING a
    // minute however often it happens.
    TempFolder logs;
    CreateLogFile(LOGFILE_ERROR, logs.Path("error-log.txt"));
    const Search unusable[] = {
        {.position = {nan, 5, 10}},
        {.position = {10, inf, 10}},
        {.position = {10, 5, 3e12}},
        {.position = {10, 5, 10}, .minDistance = nan},
        {.position = {10, 5, 10}, .reference = {10, inf}},
        {.position = {10, 5, 10}, .halfExtents = {0.5, nan, 0.5}},
        {.position = {10, 5, 10}, .halfExtents = {-0.5, 1, 0.5}},
        {.position = {10, 5, 10}, .halfExtents = {0.5, 1e9, 0.5}},
        {.position = {10, 5, 10}, .boxCells = {2, -4, 2}},
        {.position = {10, 5, 10}, .boxCells = {1000000, 4, 2}},
        {.position = {10, 5, 10}, .boxCells = {2, 4, INT64_MAX}},
    };
    for (const Search& s : unusable) {
        const Location got = s.Run(terrain);
        EXPECT_TRUE(std::memcmp(&got.Position, &s.position, sizeof(Vec)) == 0) << s.position.x << " " << s.position.y;
        EXPECT_EQ(got.Angle, 0.75);
    }
    EXPECT_TRUE(terrain.chunks.empty());
    FlushLogFiles();
    CloseLogFiles();
    const std::string log = logs.Get("error-log.txt");
    const std::string line = "[WARNING]: Spawn search on the terrain of owner 91: position (nan, 5, 10)";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find("[WARNING]", log.find(line) + 1), std::string::npos) << log;
}

TEST_F(SpawnSearch, DirectTestKeepsAPositionOnTheGroundAndTheAreaSearchFindsGroundOtherwise) {
    // Standing on the floor: the requested position with its angle.
    EXPECT_EQ((Search{.position = {45, 4, 20}}.Run(*world)), (Location{{45, 4, 20}, 0.75}));
    // In mid-air, or sunk into the floor: the nearest place on the ground, facing 0.
    EXPECT_EQ((Search{.position = {45, 6, 20}}.Run(*world)), (Location{{45, 4.0001, 20}, 0}));
    EXPECT_EQ((Search{.position = {45, 3, 20}}.Run(*world)), (Location{{45, 4.0001, 20}, 0}));
    // Cells of clearance lift the place by half a unit each.
    EXPECT_EQ((Search{.position = {45, 6, 20}, .extraCells = 2}.Run(*world)), (Location{{45, 5.0001, 20}, 0}));
}

TEST_F(SpawnSearch, MinDistanceAndExclusionsKeepTheResultAway) {
    // A minimum distance skips the direct test even on open ground.
    for (double minDistance : {0.75, 5.0, 12.5}) {
        const Location got = Search{.position = {45, 4, 20}, .minDistance = minDistance}.Run(*world);
        const double away = Horizontal(got.Position, 45, 20);
        EXPECT_GE(away, minDistance);
        EXPECT_LT(away, minDistance + 0.75) << minDistance;
        EXPECT_DOUBLE_EQ(got.Position.y, 4.0001);
    }
    // Kept away from another point than the request: the nearest place outside it.
    const Location aside = Search{.position = {45, 6, 20}, .minDistance = 1, .reference = {46, 20}}.Run(*world);
    EXPECT_EQ(aside, (Location{{45, 4.0001, 20}, 0}));

    // Excluded circles (horizontal: the centre's height does not count). The first radius'
    // places lie at x and z 45, 45.5 and 46; outside 0.6 of (45, 20) the nearest is
    // (45.5, 20.5); with that one excluded too, (45, 21) and (46, 20) tie and the lower x cell
    // comes first.
    const Search excluded{.position = {45, 6, 20}, .exclusions = {{{45, 100, 20}, 0.6}}};
    EXPECT_EQ(excluded.Run(*world), (Location{{45.5, 4.0001, 20.5}, 0}));
    const Search twoCircles{.position = {45, 6, 20}, .exclusions = {{{45, 0, 20}, 0.6}, {{45.5, 0, 20.5}, 0.1}}};
    EXPECT_EQ(twoCircles.Run(*world), (Location{{45, 4.0001, 21}, 0}));
}

TEST_F(SpawnSearch, EnclosedSpaceOnlyWhenAllowed) {
    // A request inside the cave, above its floor.
    Search cave{.position = {10, 5, 10}};
    EXPECT_EQ(cave.Run(*world), (Location{{10, 9.0001, 10}, 0})); // on the roof
    cave.flags = Flags::AllowEnclosedSpace;
    EXPECT_EQ(cave.Run(*world), (Location{{10, 4.0001, 10}, 0})); // on the cave's floor
    // Too low for the box (8 cells of room, 9 asked): the roof again.
    cave.boxCells = {2, 9, 2};
    cave.halfExtents = {0.5, 2.25, 0.5};
    EXPECT_EQ(cave.Run(*world), (Location{{10, 9.0001, 10}, 0}));
    cave.boxCells = {2, 4, 2};
    cave.halfExtents = {0.5, 1, 0.5};
    cave.extraCells = 5;
    EXPECT_EQ(cave.Run(*world), (Location{{10, 11.5001, 10}, 0}));
    // A run open to the sky serves even a box taller than it; an enclosed one never does.
    cave.flags = Flags::AllowEnclosedSpace;
    cave.extraCells = 5000;
    EXPECT_EQ(cave.Run(*world), (Location{{10, 2509.0001, 10}, 0}));
}

TEST_F(SpawnSearch, HeightsOverLiquid) {
    // Over the brine pool (floor top at level 128, brine up to level 159): the box's bottom by flags.
    struct Case {
        uint16_t flags;
        double requestedY;
        double y;
    };
    const Case cases[] = {
        {0, 8, 4.0001},
        {Flags::StandAboveLiquid, 8, 5.0001},
        {Flags::StandAboveLiquid | Flags::KeepHeight, 8, 8},
        {Flags::StandAboveLiquid | Flags::KeepHeight, 4.5, 5.0001},
        {Flags::KeepHeightOnGround, 8, 8},
        {Flags::KeepHeightOnGround, 4.5, 4.5},
        {Flags::KeepHeight, 8, 8},
        {Flags::KeepHeight, 4.5, 5.0001},
        {Flags::KeepHeight, 3.5, 5.0001},
        {Flags::AvoidHazards, 8, 4.0001}, // brine does no damage
    };
    for (const Case& c : cases) {
        const Location got = Search{.position = {15, c.requestedY, 50}, .flags = c.flags}.Run(*world);
        EXPECT_EQ(got, (Location{{15, c.y, 50}, 0})) << c.flags << " at " << c.requestedY;
    }
}

TEST_F(SpawnSearch, HazardsPushTheResultOffTheMagmaToTheLowerCellOfATie) {
    const Search search{.position = {32, 6, 32}};
    EXPECT_EQ(search.Run(*world), (Location{{32, 4.0001, 32}, 0}));
    // Avoiding hazards, the first radius finds only magma; the second the nearest places beside
    // it, at (31, 32) and (32, 31) alike, and the lower x cell wins.
    Search avoiding = search;
    avoiding.flags = Flags::AvoidHazards;
    EXPECT_EQ(avoiding.Run(*world), (Location{{31, 4.0001, 32}, 0}));
}

TEST_F(SpawnSearch, ChunkContentIsAskedFirstWhenTheFlagSaysSo) {
    auto* content = new ScriptedContent;
    const auto guard = WithContent(content);
    const Search ask{.position = {45.2, 4, 20}, .flags = Flags::AskChunkContentFirst};

    // A place of its own: taken as it is, with its angle, even in mid-air.
    content->answer = [](const auto&) { return Location{{40, 20, 40}, 1.25}; };
    EXPECT_EQ(ask.Run(*world), (Location{{40, 20, 40}, 1.25}));
    ASSERT_EQ(content->asked.size(), 1u);
    EXPECT_EQ(content->asked[0].cell, (Terrain::Cell_t{90, 8, 40})); // the position's cell, rounded
    EXPECT_FALSE(content->asked[0].testNoSpawnBoxes);
    Search withOption = ask;
    withOption.flags |= Flags::ChunkContentOption;
    withOption.Run(*world);
    EXPECT_TRUE(content->asked.back().testNoSpawnBoxes);

    // No opinion: the direct test decides.
    content->asked.clear();
    content->answer = [](const auto&) { return Location{{}, kNoOpinion}; };
    EXPECT_EQ(ask.Run(*world), (Location{{45.2, 4, 20}, 0.75}));

    // Refused at the position, no opinion elsewhere: the area search finds the ground, and
    // shows each candidate to the content, testing its no-spawn boxes.
    content->asked.clear();
    content->answer = [](const auto& q) { return Location{{}, q.testNoSpawnBoxes ? kNoOpinion : kRefused}; };
    EXPECT_EQ(ask.Run(*world), (Location{{45, 4.0001, 20}, 0}));
    ASSERT_GT(content->asked.size(), 1u);
    EXPECT_TRUE(content->asked.back().testNoSpawnBoxes);

    // Without the flag the content is not asked before the direct test.
    content->asked.clear();
    EXPECT_EQ((Search{.position = {45.2, 4, 20}}.Run(*world)), (Location{{45.2, 4, 20}, 0.75}));
    EXPECT_TRUE(content->asked.empty());
}

TEST_F(SpawnSearch, ChunkContentRefusesOrMovesTheCandidatesOfTheAreaSearch) {
    auto* content = new ScriptedContent;
    const auto guard = WithContent(content);
    const Search floating{.position = {45, 6, 20}};

    // Refusing the corners of low x cells leaves the nearest of the others.
    content->answer = [](const auto& q) { return Location{{}, q.cell.x < 90 ? kRefused : kNoOpinion}; };
    EXPECT_EQ(floating.Run(*world), (Location{{45.5, 4.0001, 20}, 0}));
    // Ignored when the search says so.
    Search ignoring = floating;
    ignoring.flags = Flags::IgnoreChunkContent;
    EXPECT_EQ(ignoring.Run(*world), (Location{{45, 4.0001, 20}, 0}));

    // A place the content gives counts by its own distance and escapes the minimum distance.
    content->answer = [](const auto& q) {
        return q.cell.x == 90 && q.cell.z == 40 ? Location{{45, 6, 20.1}, 2.5} : Location{{}, kNoOpinion};
    };
    EXPECT_EQ(floating.Run(*world), (Location{{45, 6, 20.1}, 2.5}));
    Search away = floating;
    away.minDistance = 0.75;
    EXPECT_EQ(away.Run(*world), (Location{{45, 6, 20.1}, 2.5}));
}

TEST_F(SpawnSearch, AFootprintReachingOutOfTheAreaDropsItsCorner) {
    auto* content = new ScriptedContent;
    const auto guard = WithContent(content);
    // The first radius around x 63.25 covers cells 125 to 127 of chunk 0 alone; the box at
    // corner 127 would reach cell 128 of the next chunk.
    const Location got = Search{.position = {63.25, 6, 32}, .minDistance = 0.5, .reference = {0, 0}}.Run(*world);
    EXPECT_EQ(got, (Location{{63, 4.0001, 32}, 0}));
    ASSERT_FALSE(content->asked.empty());
    for (const ScriptedContent::Question& q : content->asked) {
        EXPECT_GE(q.cell.x, 125);
        EXPECT_LE(q.cell.x, 126);
    }
}

TEST(SpawnSearchChunks, TheSecondPassGeneratesTheMissingChunksThroughJobs) {
    SpawnTestHost host;
    SharedPointer<Terrain> terrain(new PhysicsTestTerrain("spawn-search-jobs/"));
    terrain->SetSelf(terrain);
    // A minimum distance (from a point far away) skips the direct test, which would load the
    // chunk itself. The first radius around x 64 covers chunks 0 and 64: nothing is loaded, so
    // the first pass finds nothing and the second makes both exist, as jobs (no worker runs
    // here: this thread helps) that the search waits for.
    const Location got = Search{.position = {64, 10, 32}, .minDistance = 0.5, .reference = {1000, 1000}}.Run(*terrain);
    EXPECT_EQ(got, (Location{{64, 4.0001, 32}, 0}));
    EXPECT_EQ(terrain->chunks.size(), 2u);
    for (const auto& [key, chunk] : terrain->chunks)
        EXPECT_EQ(chunk.state.load(), Terrain::ChunkContainer_t::kStateComplete);
}

// A world of one chunk that repeats in x and z: every area the search forms is that chunk, so
// the whole walk of radii stays cheap.
class OneChunkWorld final : public PhysicsTestTerrain {
public:
    OneChunkWorld() : PhysicsTestTerrain("spawn-search-one-chunk/") {}
    VECTOR2<int64_t> WrapCell2D(int64_t x, int64_t z) const override { return {x & 127, z & 127}; }
    ChunkKey_t WrapChunkKey(const ChunkKey_t&) const override { return {0, 0}; }
};

TEST(SpawnSearchChunks, EveryRadiusIsWalkedBeforeTheFallback) {
    SpawnTestHost host;
    OneChunkWorld terrain;
    terrain.Load(0, 0);
    auto* content = new ScriptedContent;
    terrain.GetChunk({0, 0}, {.requireComplete = true})->content = SharedPointer<Terrain::ChunkContainerBase_t>(content);
    content->answer = [](const auto&) { return Location{{}, kRefused}; };

    // Every candidate refused: the wrapped request with its angle, after one pass per radius
    // over (corners across)^2 candidates, one per corner on the flat floor.
    struct Case {
        double minDistance;
        std::vector<int64_t> cornersAcross; // per radius
    };
    const Case cases[] = {
        {0.5, {3, 123, 243, 363, 461}}, // radii 0.5, 30.5, 60.5, 90.5, 115
        {100, {401, 461}},              // radii 100, 115
    };
    for (const Case& c : cases) {
        content->asked.clear();
        const Location got =
            Search{.position = {32.25, 6, 32.25}, .minDistance = c.minDistance, .reference = {0, 0}}.Run(terrain);
        EXPECT_EQ(got, (Location{{32.25, 6, 32.25}, 0.75}));
        size_t expected = 0;
        for (int64_t n : c.cornersAcross)
            expected += size_t(n * n);
        EXPECT_EQ(content->asked.size(), expected) << c.minDistance;
        ASSERT_FALSE(content->asked.empty());
        // The last pass is the widest: its first corner lies 115 units below the request.
        EXPECT_EQ(content->asked[expected - size_t(c.cornersAcross.back() * c.cornersAcross.back())].cell.x,
                  int64_t(std::floor(2 * (32.25 - 115))));
    }
}

} // namespace
