// The NPC path job: the reservation released before the search, the route and the search's
// time handed to the NPC, and a search that throws still ending the NPC's request.
#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/physics/TestTerrain.h"
#include "tests/terrain/FakeChunkNpc.h"
#include "tests/world/npcs/pathfinding/PathTestSupport.h"
#include "world/npcs/pathfinding/NpcPathJob.h"

using namespace Pathfinding;
using namespace PathTest;

namespace {

using Job_t = NpcGetShortestPathJob<NpcPathKey_t>;

// Records what the job asked and stored; holds a reservation when given one.
struct RecordingWalker final : NpcPathWalker {
    // The log belongs to the test and the walker keeps only a reference to it, because the job
    // takes the walker by unique_ptr and the test still reads the record after the run. An
    // elapsedMs of -1 means that no result was stored.
    struct Log_t {
        int reservationsTaken = 0;
        int stored = 0;
        std::list<Vec> path;
        int64_t elapsedMs = -1;
    };
    explicit RecordingWalker(Log_t& log) : log(log) {}
    RecordingWalker(Log_t& log, Reservation_t held) : log(log), reserved(std::move(held)) {}
    std::optional<Reservation_t> TakeReservedCell() override {
        ++log.reservationsTaken;
        // The exchange empties the member, so a reservation is handed out once and a second call
        // gets nullopt.
        return std::exchange(reserved, std::nullopt);
    }
    void StoreSearchResult(std::list<Vec> path, int64_t elapsedMs) override {
        ++log.stored;
        log.path = std::move(path);
        log.elapsedMs = elapsedMs;
    }
    Log_t& log;
    std::optional<Reservation_t> reserved;
};

// A clock that advances by a set step on every reading.
int64_t gClockMs = 0, gClockStepMs = 0;
// Takes the reading first and advances afterwards: from 1000 with a step of 6 the readings are
// 1000, 1006 and 1012.
TIME StepClock() {
    const TIME now = TIME::FromMilliseconds(gClockMs);
    gClockMs += gClockStepMs;
    return now;
}

class NpcPathJob_f : public ::testing::Test {
protected:
    void SetUp() override { terrain->Load(0, 0); }
    /// From (10.25, 4, 10.25) to (14.25, 4, 10.25); the goal cell is the goal's own.
    Job_t::Request_t Request(GoalTest_t<NpcPathSearchData_t, NpcPathKey_t> goalTest = {}) {
        Job_t::Request_t request;
        request.start = {10.25, 4.0, 10.25};
        request.goal = {14.25, 4.0, 10.25};
        request.altitude = request.goal.y;
        request.extents = kSmallWalker;
        request.extraNodes = 5;
        // An empty goal test falls back to the one below, whose bool becomes key 1 for a hit and 0
        // for a miss.
        request.goalTest = goalTest ? goalTest
                                    : [](const Terrain* t, Vec& goal, Validator_t&, const Terrain::Cell_t& cell,
                                         const VECTOR2<uint8_t>&, const RegionRayCast&,
                                         const Terrain::PhaseChunkContainer_t*, const NpcPathSearchData_t&,
                                         double) -> NpcPathKey_t {
                                          const Vec centre{cell.x * 0.5 + 0.25, cell.y * 0.5, cell.z * 0.5 + 0.25};
                                          // A cell is half a unit wide, so cell (28, 8, 20) has
                                          // its centre exactly at the goal. The limit is strict:
                                          // the next cell's centre lies 0.5 away, squared 0.25,
                                          // and is no hit.
                                          return t->GetPositionDifference(centre, goal).GetLengthSquared() < 0.25;
                                      };
        return request;
    }
    SharedPointer<PhysicsTestTerrain> terrain{new PhysicsTestTerrain("npc-path-job-test-terrain/")};
};

TEST_F(NpcPathJob_f, TheReservationGoesBeforeTheSearchAndTheRouteComesBack) {
    SharedPointer<ChunkNpc> npc(new FakeChunkNpc(7, {10.25, 4, 10.25}));
    Terrain::PhaseChunkContainer_t& copy = CopyAt(*terrain, 40, 20);
    // The claim and the reservation given to the walker must name the same cell, or the check
    // inside the goal test would look at a claim the job has no reason to release.
    copy.ClaimCell({40, 8, 20}, npc, true);
    RecordingWalker::Log_t log;
    bool claimGoneWhenSearching = false;
    // Kept so that the recording goal test can pass its calls on. That lambda captures this and
    // other locals by reference, so they must outlive DoJob.
    auto goalTest = Request().goalTest;
    Job_t job(std::make_unique<RecordingWalker>(log, NpcPathWalker::Reservation_t{{40, 8, 20}, 7, {}, Terrain::kOpenWorld}),
              terrain,
              Request([&](const Terrain* t, Vec& goal, Validator_t& v, const Terrain::Cell_t& cell,
                          const VECTOR2<uint8_t>& size, const RegionRayCast& ray,
                          const Terrain::PhaseChunkContainer_t* phase, const NpcPathSearchData_t& data, double walked) {
                  // Written again at each probe, so the value checked afterwards is that of the
                  // last one; it stays false if the goal test is never called.
                  claimGoneWhenSearching = copy.GetCellClaimants({40, 8, 20}).empty();
                  return goalTest(t, goal, v, cell, size, ray, phase, data, walked);
              }));
    job.DoJob();
    EXPECT_TRUE(claimGoneWhenSearching);
    EXPECT_EQ(log.reservationsTaken, 1);
    ASSERT_EQ(log.stored, 1);
    ASSERT_FALSE(log.path.empty());
    EXPECT_NEAR(log.path.back().x, 14.25, 0.5);
    // Request() sets neither step limit, so both values are there without the caller's help.
    EXPECT_EQ(job.GetRequest().maxStepUp, 16);
    EXPECT_EQ(job.GetRequest().maxStepDown, 64);

    // Without a reservation nothing is released, and no route is still an answer.
    RecordingWalker::Log_t none;
    // Key 0 at every node means no goal is found; the result is still stored once, with an empty
    // list.
    Job_t far(std::make_unique<RecordingWalker>(none), terrain,
              Request([](auto&&...) -> NpcPathKey_t { return 0; }));
    far.DoJob();
    EXPECT_EQ(none.stored, 1);
    EXPECT_TRUE(none.path.empty());
}

TEST_F(NpcPathJob_f, TheSearchTimeIsChargedTenPerMillisecondUpTo5000) {
    struct Case {
        // Three readings span two steps, so a step of 6 gives 12 ms and a charge of 120. A step of
        // 400 gives 800 ms, which would be 8000 and is capped; 250 lands exactly on the cap.
        int64_t stepMs; // between two clock readings; the search lies between the first and the third
        int64_t elapsedMs;
        int32_t charge;
    } cases[] = {{6, 12, 120}, {150, 300, 3000}, {250, 500, 5000}, {400, 800, 5000}};
    for (const Case& c : cases) {
        // The clock is global and keeps running between cases, so it is set again before the job
        // that reads it is built.
        gClockMs = 1000;
        gClockStepMs = c.stepMs;
        RecordingWalker::Log_t log;
        Job_t job(std::make_unique<RecordingWalker>(log), terrain, Request(), &StepClock);
        job.DoJob();
        EXPECT_EQ(log.elapsedMs, c.elapsedMs) << c.stepMs;
        EXPECT_EQ(PathSearchCharge(log.elapsedMs), c.charge) << c.stepMs;
    }
}

TEST_F(NpcPathJob_f, AThrowingSearchStillEndsTheRequestAndReachesTheRunner) {
    RecordingWalker::Log_t log;
    Job_t job(std::make_unique<RecordingWalker>(log), terrain,
              Request([](auto&&...) -> NpcPathKey_t { throw std::runtime_error("goal test failed"); }));
    // The exception has to leave DoJob, but only after the walker got its result, here an empty
    // route.
    EXPECT_THROW(job.DoJob(), std::runtime_error);
    EXPECT_EQ(log.stored, 1) << "the NPC may ask again";
    EXPECT_TRUE(log.path.empty());
}

} // namespace
