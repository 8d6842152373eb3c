#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "core/JobManager.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "tests/support/Eventually.h"
#include "tests/world/npcs/pathfinding/PathTestSupport.h"
#include "tests/world/npcs/pathfinding/SharedTerrainSuite.h"

using namespace Pathfinding;
using namespace PathTest;

namespace {

/// The NPC request record of these tests: how many steps the node lies from the start.
struct StepRecord {
    int steps = 0;
};

/// A walker standing still at (10.25, 4.0, 10.25) (start and goal), each node's record counting
/// its steps from the start; the caller adds the goal test.
template <class Key = uint64_t>
PathSearchRequest_t<StepRecord, Key> StepCountingRequest(uint64_t extraNodes) {
    PathSearchRequest_t<StepRecord, Key> request;
    request.start = request.goal = {10.25, 4.0, 10.25};
    request.extents = kSmallWalker;
    request.extraNodes = extraNodes;
    request.liquidRule = StandardLiquidRule;
    request.stepCost = [](const Terrain*, Vec&, const TerrainRecords::Cell_t&, const VECTOR2<uint8_t>&,
                          const RegionRayCast&, const TerrainRecords::PhaseChunkContainer_t*, const StepRecord& current,
                          StepRecord& next) {
        next.steps = current.steps + 1;
        return 1.0;
    };
    return request;
}

/// Every node is a goal.
bool AcceptEveryNode(const Terrain*, Vec&, Validator_t&, const TerrainRecords::Cell_t&, const VECTOR2<uint8_t>&,
                     const RegionRayCast&, const TerrainRecords::PhaseChunkContainer_t*, const bool&, double) {
    return true;
}

/// Whether every block stripe of the terrain is free (taken and given back at once).
bool AllStripesFree(Terrain& terrain) {
    for (SharedMutex& stripe : terrain.chunkBlockMutexes) {
        if (stripe.Lock(0) != kLockAcquired)
            return false;
        stripe.Unlock();
    }
    return true;
}

class PathSearchTest : public ::testing::Test {
protected:
    /// Generates the chunk of cells 0 to 127 (x and z), with the features set so far.
    void Load() { terrain.Load(0, 0); }

    TestGround terrain{"path-search-test-terrain/"};
};

constexpr char kFlatSearchTerrainFolder[] = "path-search-flat-test-terrain/";
/// The fixture terrain without features, generated once for the tests that only read it.
class PathSearchFlatTest : public SharedTerrainSuite<kFlatSearchTerrainFolder> {};

} // namespace

TEST_F(PathSearchTest, StartPlacement) {
    // A raised floor (one cell) under x >= 6, and a ceiling one cell above the floor over (40, 40).
    terrain.Fill({6, 8, 0}, {20, 9, 20}, TestGround::kStone);
    terrain.Fill({40, 9, 40}, {41, 10, 41}, TestGround::kStone);
    Load();
    const Vec wide{0.3, 0.9, 0.3}; // width 2, height 58
    struct Case {
        const char* what;
        Vec start;
        Vec extents;
        std::vector<Vec> route;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"on the floor", {1.25, 4.0, 1.25}, kSmallWalker, {{1.25, 4.0, 1.25}}},
             {"a little above the floor", {1.25, 4.1, 1.25}, kSmallWalker, {{1.25, 4.0, 1.25}}},
             {"a cell above the floor", {1.25, 4.6, 1.25}, kSmallWalker, {{1.25, 4.0, 1.25}}},
             // The box touches three columns: the placements from the low corners stand on the
             // low floor, those from the high corners on the raised one; the nearest floor wins,
             // the earlier placement on a tie.
             {"straddling a step, low", {2.75, 4.0, 2.1}, wide, {{2.5, 4.0, 2.0}}},
             {"straddling a step, high", {2.75, 4.5, 2.1}, wide, {{3.0, 4.5, 2.0}}},
             {"under a low ceiling, small walker", {20.25, 4.0, 20.25}, kSmallWalker, {{20.25, 4.0, 20.25}}},
             {"under a low ceiling, tall walker", {20.25, 4.0, 20.25}, {0.125, 0.3, 0.125}, {}},
             // Columns 127 and 128: the second lies in a chunk that is not loaded.
             {"footprint on an unloaded chunk", {64.0, 4.0, 2.1}, wide, {}},
             {"at the edge of the loaded chunk", {63.75, 4.0, 2.25}, kSmallWalker, {{63.75, 4.0, 2.25}}}}) {
        BoolPathRequest_t request = ScriptRequest(c.start, c.start, c.extents);
        request.goalTest = AcceptEveryNode;
        EXPECT_EQ(GetShortestPath(terrain, request), c.route) << c.what;
    }
}

TEST_F(PathSearchFlatTest, DistanceCapAtExactly128Units) {
    int asked = 0;
    auto countingTest = [&asked](auto&&...) {
        ++asked;
        return true;
    };
    BoolPathRequest_t atCap = ScriptRequest({1.25, 4.0, 1.25}, {129.25, 4.0, 1.25});
    atCap.goalTest = countingTest;
    EXPECT_EQ(GetShortestPath(terrain, atCap), (std::vector<Vec>{{1.25, 4.0, 1.25}}));
    EXPECT_EQ(asked, 1);

    // Just beyond: the empty route at once, the goal test never asked and no stripe taken (the
    // start chunk's stripe is held exclusively meanwhile; a search that tried to take it would
    // wait).
    asked = 0;
    BoolPathRequest_t beyond = ScriptRequest({1.25, 4.0, 1.25}, {129.2501, 4.0, 1.25});
    beyond.goalTest = countingTest;
    SharedMutex& stripe = terrain.Get().chunkBlockMutexes[TerrainRecords::GetChunkStripe({0, 0})];
    ASSERT_EQ(stripe.Lock(), kLockAcquired);
    std::atomic<bool> done{false};
    std::vector<Vec> route{{0, 0, 0}};
    std::thread searcher([&] {
        route = GetShortestPath(terrain, beyond);
        done = true;
    });
    const bool finishedWhileHeld = Eventually([&] { return done.load(); });
    stripe.Unlock();
    searcher.join();
    EXPECT_TRUE(finishedWhileHeld);
    EXPECT_TRUE(route.empty());
    EXPECT_EQ(asked, 0);

    // Not finite: nothing searched either.
    BoolPathRequest_t broken = ScriptRequest({1.25, 4.0, 1.25}, {NAN, 4.0, 1.25});
    broken.goalTest = countingTest;
    EXPECT_TRUE(GetShortestPath(terrain, broken).empty());
    EXPECT_EQ(asked, 0);
}

TEST_F(PathSearchFlatTest, EqualPrioritiesLeaveInInsertionOrder) {
    // Start and goal in one place: the four neighbours of the start have equal priorities and are
    // taken in the order they were generated, which is key order.
    std::vector<TerrainRecords::Cell_t> probes;
    BoolPathRequest_t request = ScriptRequest({10.25, 4.0, 10.25}, {10.25, 4.0, 10.25});
    request.goalTest = [&probes](const Terrain*, Vec&, Validator_t&, const TerrainRecords::Cell_t& probe, auto&&...) {
        probes.push_back(probe);
        return probes.size() == 6;
    };
    EXPECT_FALSE(GetShortestPath(terrain, request).empty());
    EXPECT_EQ(probes, (std::vector<TerrainRecords::Cell_t>{
                          {20, 8, 20}, {19, 8, 20}, {20, 8, 19}, {20, 8, 21}, {21, 8, 20}, probes.back()}));
}

TEST_F(PathSearchFlatTest, FourRoutesPerKeyAndValidatorsInOrder) {
    // Result key 5 for the start and its four neighbours (the fifth is not kept), 3 for nodes two
    // steps out; the greatest key's routes are offered first, in the order found.
    std::vector<std::pair<int, bool>> calls;
    int stored = 0;
    auto run = [&](int acceptAt) {
        calls.clear();
        stored = 0;
        auto request = StepCountingRequest(20);
        request.goalTest = [&](const Terrain*, Vec&, Validator_t& validator, const TerrainRecords::Cell_t&,
                               const VECTOR2<uint8_t>&, const RegionRayCast&,
                               const TerrainRecords::PhaseChunkContainer_t*, const StepRecord& record,
                               double) -> uint64_t {
            if (record.steps > 2)
                return 0;
            const int id = ++stored;
            validator = [&calls, id, acceptAt](bool last) {
                calls.emplace_back(id, last);
                return id == acceptAt;
            };
            return record.steps <= 1 ? 5 : 3;
        };
        return GetShortestPath(terrain, request);
    };
    // The third route of key 5 is accepted: the second neighbour taken, (20, 128, 19).
    EXPECT_EQ(run(3), (std::vector<Vec>{{10.25, 4.0, 9.75}}));
    EXPECT_EQ(calls, (std::vector<std::pair<int, bool>>{{1, false}, {2, false}, {3, false}}));
    // Every route rejected: key 5's four, then key 3's, the very last told so.
    EXPECT_TRUE(run(-1).empty());
    ASSERT_EQ(calls.size(), 8u);
    EXPECT_EQ(calls[3], (std::pair<int, bool>{4, false})); // the fifth key-5 node stored nothing
    EXPECT_EQ(calls[4].first, 6);
    EXPECT_EQ(calls[7].second, true);
    for (size_t i = 0; i + 1 < calls.size(); ++i)
        EXPECT_FALSE(calls[i].second) << i;
}

TEST_F(PathSearchFlatTest, FullKeyTriesTheNextHeight) {
    // Hovering 16 above the floor gives each node two probes: one cell up (key 5), then the floor
    // (key 6). Once key 5 holds four routes, the next node's hover probe falls through to its
    // floor probe instead of counting as no goal.
    auto request = StepCountingRequest(3);
    request.hoverHeight = 16;
    request.goalTest = [](const Terrain*, Vec&, Validator_t&, const TerrainRecords::Cell_t& probe,
                          const VECTOR2<uint8_t>&, const RegionRayCast&, const TerrainRecords::PhaseChunkContainer_t*,
                          const StepRecord& record, double) -> uint64_t {
        if (record.steps > 1)
            return 0;
        return probe.y == 9 ? 5 : 6;
    };
    // Key 6 holds one route: the last neighbour's, (21, 128, 20), one point at its floor.
    EXPECT_EQ(GetShortestPath(terrain, request), (std::vector<Vec>{{10.75, 4.0, 10.25}}));
}

TEST_F(PathSearchFlatTest, FullKeyAtTheLastProbeIsNoMiss) {
    // One probe per node. Key 5 for the start and its four neighbours: the fifth finds the key
    // full, and with one extra node allowed that must not end the search as a miss would. The
    // nodes two steps out give key 3, the only key whose routes the validators accept.
    auto request = StepCountingRequest(1);
    int keyFiveAsked = 0;
    request.goalTest = [&keyFiveAsked](const Terrain*, Vec&, Validator_t& validator, const TerrainRecords::Cell_t&,
                                       const VECTOR2<uint8_t>&, const RegionRayCast&,
                                       const TerrainRecords::PhaseChunkContainer_t*, const StepRecord& record,
                                       double) -> uint64_t {
        if (record.steps > 2)
            return 0;
        const bool two = record.steps == 2;
        validator = [two](bool) { return two; };
        keyFiveAsked += two ? 0 : 1;
        return two ? 3 : 5;
    };
    const std::vector<Vec> route = GetShortestPath(terrain, request);
    EXPECT_EQ(keyFiveAsked, 5);
    ASSERT_FALSE(route.empty()) << "the full key ended the search";
    EXPECT_DOUBLE_EQ(std::fabs(route.back().x - 10.25) + std::fabs(route.back().z - 10.25), 1.0)
        << "the route ends two steps from the start";
}

TEST_F(PathSearchFlatTest, PairKeysOrderByIntegerThenDouble) {
    // The pair instance: (1, 0.5) beats (1, 0.25) and (0, 9.0); the no-result pair is (0, 0.0).
    using Key = const std::pair<uint64_t, double>;
    auto request = StepCountingRequest<Key>(2);
    int taken = 0;
    request.goalTest = [&taken](auto&&...) -> Key {
        switch (++taken) {
        case 1: return {0, 9.0};  // the start
        case 2: return {1, 0.5};  // (19, 128, 20)
        case 3: return {1, 0.25}; // (20, 128, 19)
        default: return {0, 0.0};
        }
    };
    EXPECT_EQ(GetShortestPath(terrain, request), (std::vector<Vec>{{9.75, 4.0, 10.25}}));
}

TEST_F(PathSearchTest, GoldenRoutes) {
    // A wall across x = 12 for z <= 12, and a closed pen (walls around x 40..44, z 4..8).
    terrain.Fill({12, 8, 0}, {13, 16, 13}, TestGround::kStone);
    terrain.Fill({39, 8, 3}, {46, 16, 4}, TestGround::kStone);
    terrain.Fill({39, 8, 9}, {46, 16, 10}, TestGround::kStone);
    terrain.Fill({39, 8, 3}, {40, 16, 10}, TestGround::kStone);
    terrain.Fill({45, 8, 3}, {46, 16, 10}, TestGround::kStone);
    Load();
    struct Case {
        const char* what;
        Vec start, goal;
        std::vector<Vec> route;
    };
    for (const Case& c : std::initializer_list<Case>{
             // The goal inside the start's box: the start node's floor position.
             {"goal at the start", {1.25, 4.0, 1.25}, {1.25, 4.0, 1.25}, {{1.25, 4.0, 1.25}}},
             // Straight along x: every node between is shortcut, the route ends exactly at the goal.
             {"straight", {1.25, 4.0, 1.25}, {5.25, 4.0, 1.25}, {{5.25, 4.0, 1.25}}},
             // Diagonal over open floor: likewise one point.
             {"diagonal", {1.25, 4.0, 1.25}, {4.25, 4.0, 3.25}, {{4.25, 4.0, 3.25}}},
             // Around the end of the wall (cells x 12, z 0 to 12): up to the corner cell (11, 13)
             // in one straight walk, along z = 13 past the wall (the straight walk from (11, 13)
             // to the goal would cut the wall's end cell), then straight to the goal.
             {"around the wall",
              {4.25, 4.0, 4.25},
              {8.25, 4.0, 4.25},
              {{5.75, 4.0, 6.75}, {6.75, 4.0, 6.75}, {8.25, 4.0, 4.25}}},
             {"into the closed pen", {15.25, 4.0, 3.25}, {21.25, 4.0, 3.25}, {}}}) {
        BoolPathRequest_t request = ScriptRequest(c.start, c.goal);
        EXPECT_EQ(GetShortestPath(terrain, request), c.route) << c.what;
    }
}

TEST_F(PathSearchFlatTest, HeightProfileFollowsTheHoverHeight) {
    // An NPC-like walker hovering 8 sixteenths: over flat floor the route's points keep that
    // height above the floor; without a profile every point lies on the floor.
    for (int16_t hover : {int16_t(8), int16_t(-1)}) {
        PathSearchRequest_t<StepRecord, uint64_t> request;
        request.start = {1.25, 4.0, 1.25};
        request.goal = {6.25, 4.0, 4.25};
        request.extents = kSmallWalker;
        request.noResult = 0;
        request.hoverHeight = hover;
        request.liquidRule = StandardLiquidRule;
        request.goalTest = [](const Terrain* t, Vec& goal, Validator_t& v, const TerrainRecords::Cell_t& probe,
                              const VECTOR2<uint8_t>& size, const RegionRayCast& ray,
                              const TerrainRecords::PhaseChunkContainer_t* phase, const StepRecord&,
                              double walked) -> uint64_t {
            const bool unused = false;
            // The box test at the floor probe only: a goal on the floor.
            return probe.y == 8 && ScriptBoxGoalTest(t, goal, v, probe, size, ray, phase, unused, walked) ? 1 : 0;
        };
        const std::vector<Vec> route = GetShortestPath(terrain, request);
        ASSERT_FALSE(route.empty()) << hover;
        EXPECT_EQ(route.back(), (Vec{6.25, 4.0, 4.25})) << hover;
        for (size_t i = 0; i + 1 < route.size(); ++i)
            EXPECT_EQ(route[i].y, hover < 0 ? 4.0 : 4.25) << hover << " point " << i;
    }
}

TEST_F(PathSearchFlatTest, ThrowingGoalTestInsideAJobReleasesTheStripes) {
    std::atomic<int> runs{0};
    auto search = [this, &runs](bool fail) {
        BoolPathRequest_t request = ScriptRequest({10.25, 4.0, 10.25}, {12.25, 4.0, 10.25});
        if (fail)
            request.goalTest = [](auto&&...) -> bool { throw std::runtime_error("goal test failed"); };
        ++runs;
        return GetShortestPath(terrain, request);
    };
    SharedPointer<QueueJob> job(new QueueJobLambda([&] { search(true); }));
    JobManager::AddNewJob(EQueuePriority::Normal, job);
    JobManager::WaitForJobAndHelp(job);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(AllStripesFree(terrain));
    // The terrain is unchanged: the same search without the fault finds its route.
    EXPECT_EQ(search(false), (std::vector<Vec>{{12.25, 4.0, 10.25}}));
}

TEST_F(PathSearchFlatTest, SearchInsideAGoalTestKeepsBothSearchesApart) {
    // A thread keeps one search's working storage for the next: a search begun inside another's
    // callback must not work in the storage the outer one is using.
    const auto outerRequest = [] { return ScriptRequest({10.25, 4.0, 10.25}, {20.25, 4.0, 14.25}); };
    const auto innerRequest = [] { return ScriptRequest({30.25, 4.0, 30.25}, {25.25, 4.0, 33.25}); };
    BoolPathRequest_t alone = outerRequest(), innerAlone = innerRequest();
    const std::vector<Vec> outerRoute = GetShortestPath(terrain, alone);
    const std::vector<Vec> innerRoute = GetShortestPath(terrain, innerAlone);
    ASSERT_FALSE(outerRoute.empty());
    ASSERT_FALSE(innerRoute.empty());

    std::vector<std::vector<Vec>> nested;
    BoolPathRequest_t outer = outerRequest();
    outer.goalTest = [&](const Terrain* t, Vec& goal, Validator_t& validator, const TerrainRecords::Cell_t& probe,
                         const VECTOR2<uint8_t>& size, const RegionRayCast& ray,
                         const TerrainRecords::PhaseChunkContainer_t* phase, const bool& data, double walked) {
        if (nested.size() < 3) { // at the first nodes, while the outer search has open nodes
            BoolPathRequest_t inner = innerRequest();
            nested.push_back(GetShortestPath(terrain, inner));
        }
        return ScriptBoxGoalTest(t, goal, validator, probe, size, ray, phase, data, walked);
    };
    EXPECT_EQ(GetShortestPath(terrain, outer), outerRoute);
    ASSERT_EQ(nested.size(), 3u);
    for (const std::vector<Vec>& route : nested)
        EXPECT_EQ(route, innerRoute);
    // And the thread's next search finds the same again.
    BoolPathRequest_t again = outerRequest();
    EXPECT_EQ(GetShortestPath(terrain, again), outerRoute);
}

TEST_F(PathSearchTest, ScriptAndEncounterInstances) {
    // A closed pen of walls four cells high around the goal: the script's walker (steps of 16 up)
    // cannot enter, the encounter's probe (steps of 4096) follows the free space over the wall.
    terrain.Fill({9, 8, 9}, {16, 12, 10}, TestGround::kStone);
    terrain.Fill({9, 8, 15}, {16, 12, 16}, TestGround::kStone);
    terrain.Fill({9, 8, 9}, {10, 12, 16}, TestGround::kStone);
    terrain.Fill({15, 8, 9}, {16, 12, 16}, TestGround::kStone);
    Load();
    const Vec start{1.25, 4.0, 6.25}, goal{6.25, 4.0, 6.25};
    const SharedPointer<Player_t>& none = NoPlayer();
    EXPECT_TRUE(
        GetScriptPath(terrain, start, goal, kSmallWalker, none, TIME(), {}, TerrainRecords::kOpenWorld).empty());
    const std::vector<Vec> route =
        GetEncounterPath(terrain, start, goal, none, TIME(), {}, TerrainRecords::kOpenWorld, ScriptBoxGoalTest);
    ASSERT_FALSE(route.empty());
    EXPECT_EQ(route.back(), goal);
    // Outside the pen the script's route is the straight one.
    EXPECT_EQ(
        GetScriptPath(terrain, start, {3.25, 4.0, 6.25}, kSmallWalker, none, TIME(), {}, TerrainRecords::kOpenWorld),
        (std::vector<Vec>{{3.25, 4.0, 6.25}}));
}

TEST_F(PathSearchTest, StraightWalksRespectClosedSides) {
    // A fence without thickness between cell columns 5 and 6 for z 0 to 5 (models closing the
    // high-x side of column 5 and the low-x side of column 6 over the whole height): the route
    // goes around its end, and no shortcut of the smoothing passes through it.
    Load();
    for (int64_t z = 0; z <= 5; ++z) {
        EntriesAt(terrain, 5, z) = {{kFloor, kOpenTop, 0, {{0x20}}}};
        EntriesAt(terrain, 6, z) = {{kFloor, kOpenTop, 0, {{0x10}}}};
    }
    // Diagonally up to the corner cell (5, 6) past the fence's end (entering column 5 from its
    // low-x side crosses nothing closed), one cell along x, then diagonally down to the goal on
    // the far side (column 6 is closed on its low-x side only, which the descent never crosses).
    // A straight walk that consulted the opposite sides would keep more corners.
    BoolPathRequest_t request = ScriptRequest({1.25, 4.0, 1.25}, {4.25, 4.0, 1.25});
    EXPECT_EQ(GetShortestPath(terrain, request),
              (std::vector<Vec>{{2.75, 4.0, 3.25}, {3.25, 4.0, 3.25}, {4.25, 4.0, 1.25}}));
}

TEST_F(PathSearchFlatTest, LongSearchLetsAWaitingWriterIn) {
    // A search that finds nothing runs until its bounds stop it, over thousands of nodes. A
    // writer that asks for the start chunk's stripe meanwhile gets it while the search still
    // runs: the goal test, asked at every node, sees the writer's mark before the search ends.
    SharedMutex& stripe = terrain.Get().chunkBlockMutexes[TerrainRecords::GetChunkStripe({0, 0})];
    std::atomic<bool> started{false}, writerDone{false};
    bool sawWriter = false;
    uint64_t asked = 0;
    BoolPathRequest_t request = ScriptRequest({10.25, 4.0, 10.25}, {60.25, 4.0, 60.25});
    request.goalTest = [&](auto&&...) {
        ++asked;
        started = true;
        sawWriter = sawWriter || writerDone.load();
        return false;
    };
    std::thread writer([&] {
        ASSERT_TRUE(Eventually([&] { return started.load(); }));
        ASSERT_EQ(stripe.Lock(), kLockAcquired);
        writerDone = true;
        stripe.Unlock();
    });
    EXPECT_TRUE(GetShortestPath(terrain, request).empty());
    writer.join();
    EXPECT_GT(asked, 1000u);
    EXPECT_TRUE(sawWriter) << "the writer waited for the whole search";
}
