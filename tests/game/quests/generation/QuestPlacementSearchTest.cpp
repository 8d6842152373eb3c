/*
 * Checks the search for a cell where a quest part can stand. ScanQuestPlacement turns the areas of
 * the state into rings of scored candidates; SearchQuestPlacement offers candidates to a
 * generator, which has to win a claim before it commits anything. The search runs sequentially or
 * through JobManager jobs, and both modes have to give the same answer, commit the same cell and
 * leave the random engine in the same state. The generators that compare the modes therefore
 * decide by the candidate's seed, which doesn't depend on which worker runs first.
 */
#include "game/quests/generation/QuestPlacementSearch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "core/JobManager.h"
#include "core/RandomChoice.h"
#include "tests/game/quests/generation/SyntheticBigChunk.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/support/Eventually.h"

using namespace QuestGenerationTest;

namespace {

QuestDistanceRequirement_t SearchRequirement(EQuestDistanceType type, double min, double max) {
    QuestDistanceRequirement_t r;
    r.type = type;
    r.min = min;
    r.max = max;
    return r;
}

/// Accepts the first candidate whose seed has its low `bits` clear, so that many candidates fail
/// before one succeeds; records every cell it saw.
struct PickySeeds {
    explicit PickySeeds(uint64_t mask) : mask(mask) {}
    uint64_t mask;
    std::mutex lock;
    std::vector<uint32_t> tried;
    bool operator()(uint64_t seed, uint32_t cell, bool&, QuestPlacementClaim_t claim, QuestAreaGrid_t&) {
        {
            // Workers call this at the same time in parallel mode, and the vector can't take
            // concurrent pushes. The inner block releases the lock before claim() runs, so a claim
            // never holds up the recording of other cells.
            std::lock_guard<std::mutex> guard(lock);
            tried.push_back(cell);
        }
        // The claim is asked for last, and only by a seed that passes, so a rejected candidate
        // never holds it. With mask 0x7 a seed of 0x18 passes and 0x1A doesn't.
        return (seed & mask) == 0 && claim();
    }
};

/// Two workers per queue while it lives.
struct WorkerPool {
    // Declared before started, so the hosts exist when JobManager::Start runs. The destructor body
    // stops the workers before the members are destroyed, so the hosts also outlast every job.
    CoreTestHosts hosts;
    bool started = JobManager::Start(2);
    ~WorkerPool() { JobManager::Stop(); }
};

} // namespace

TEST(QuestPlacementSearch, StrideFollowsTheFirstTightRequirement) {
    struct Case {
        std::vector<double> maxima;
        uint16_t stride;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The first maximum tight enough to lower the stride decides, not the tightest one: {150, 50}
    // gives 2 although 50 alone gives 1. Without requirements, or with only wide ones such as 250,
    // the stride stays at 4.
    for (const Case& c : std::initializer_list<Case>{{{}, 4}, {{150, 50}, 2}, {{50, 150}, 1}, {{250, inf}, 4}, {{99.9}, 1}}) {
        std::vector<QuestDistanceRequirement_t> requirements;
        for (double m : c.maxima)
            requirements.push_back(SearchRequirement(EQuestDistanceType::TerrainObject, 0, m));
        EXPECT_EQ(PlacementSearchStride(requirements), c.stride) << c.maxima.size();
    }
}

TEST(QuestPlacementSearch, LimitPointsOrderCandidatesNearestFirstAndClearanceLowersNearScores) {
    Fixture f;
    // Object 72's centre is (1236, 1204): relative (212, 180). Max 150 gives stride 2.
    QuestDistanceRequirement_t limit = SearchRequirement(EQuestDistanceType::TerrainObject, 0, 150);
    limit.ids = {72};
    PlacementSearchScan_t scan = ScanQuestPlacement(f.state, {}, {}, std::vector{limit}, {}, {});
    // Without reference points in the state there is a single ring holding all candidates.
    ASSERT_EQ(scan.rings.size(), 1u);
    ASSERT_EQ(scan.limits.size(), 1u);
    EXPECT_EQ(scan.stride, 2);
    const std::vector<PlacementSearchCandidate_t>& c = scan.rings[0].candidates;
    ASSERT_FALSE(c.empty());
    // Nearest first (Manhattan from (212, 180) in steps of 8), ties broken by x then z.
    for (size_t i = 1; i < c.size(); ++i) {
        ASSERT_LE(c[i - 1].score, c[i].score);
        if (c[i - 1].score == c[i].score) {
            // The order within equal scores has to be fixed too, since otherwise two scans of the
            // same state could offer their candidates in a different sequence.
            ASSERT_TRUE(c[i - 1].x < c[i].x || (c[i - 1].x == c[i].x && c[i - 1].z <= c[i].z));
        }
    }
    EXPECT_EQ(c[0].score, 4.0 + 4.0); // cell (26, 22) at (208, 176)
    EXPECT_EQ(c[0].x, 26);

    // A clearance point with Min 10 at the origin lowers cells nearer than 30 units by their
    // distance and leaves farther ones alone.
    Fixture g;
    // Replaces all objects of the big chunk with one whose centre falls on the grid origin: 1020 +
    // 8 / 2 = 1024. The Manhattan distance of a cell from it is then simply 8x + 8z.
    g.state.bigChunks[0].objects = {Object(90, {1024 - 4, 40, 1024 - 4}, {8, 8, 8})};
    QuestDistanceRequirement_t clearance = SearchRequirement(EQuestDistanceType::TerrainObject, 10, 1000);
    PlacementSearchScan_t near = ScanQuestPlacement(g.state, {}, {}, std::vector{clearance}, {}, {});
    for (const PlacementSearchCandidate_t& k : near.rings[0].candidates) {
        const double d = 8.0 * k.x + 8.0 * k.z;
        const double expected = d + (d < 30 ? -d : 0);
        ASSERT_EQ(k.score, expected) << k.x << "," << k.z;
    }
}

TEST(QuestPlacementSearch, ReferencePointsAddSixRingsByManhattanDistance) {
    Fixture f;
    f.state.referencePoints = {{0, 0, 0}};
    // Puts the reference on the grid origin, so that 8x + 8z below is the Manhattan distance from
    // the reference point.
    f.state.reference.position = {1024, 40, 1024};
    PlacementSearchScan_t scan = ScanQuestPlacement(f.state, {}, {}, {}, {}, {});
    ASSERT_EQ(scan.rings.size(), 7u);
    uint32_t previous = 0;
    for (const PlacementSearchRing_t& ring : scan.rings) {
        for (const PlacementSearchCandidate_t& k : ring.candidates) {
            const uint32_t d = 8u * k.x + 8u * k.z;
            EXPECT_LE(d, ring.bound);
            // A ring holds only candidates beyond the bound of the ring before it, so no cell
            // turns up in two rings. The first ring has no such lower limit, because the cell at
            // the reference point itself has distance 0.
            if (previous != 0) {
                EXPECT_GT(d, previous) << "ring " << ring.bound;
            }
        }
        previous = ring.bound;
    }
    EXPECT_FALSE(scan.rings[0].candidates.empty());
}

TEST(QuestPlacementSearch, CellTestsDropCellsOfOtherAreasAndTakenLevels) {
    Fixture f;
    // Every flat cell at x = 0 has its ground level range taken by quest content.
    for (uint16_t z = 0; z < 32; ++z)
        f.flat.Cell(0, z)->levels.GetOrAdd(41, 41)[0]->flags = 0x00FF;
    // The first callback says true for area 1, and only cells of area 0 survive, so a true answer
    // drops the cell.
    PlacementSearchScan_t scan =
        ScanQuestPlacement(f.state, [](uint64_t area) { return area == 1; }, [](uint64_t, uint64_t) { return uint16_t(1); },
                           {}, {}, {});
    size_t count = 0;
    for (const PlacementSearchCandidate_t& k : scan.rings.back().candidates) {
        EXPECT_EQ(k.area, 0u);
        EXPECT_NE(k.x, 0);
        ++count;
    }
    // A stride of 4 leaves 32 / 4 = 8 positions on each axis, 64 cells in all; losing the 8 in
    // column 0 leaves 56.
    EXPECT_EQ(count, 7u * 8u); // stride 4 over 32 x 32 cells, column 0 taken
}

// Over many seeds: a candidate refused the claim because a lower one asked first is tried again,
// and a claim holder that fails hands the claim on, so the parallel mode ends where the
// sequential one does.
TEST(QuestPlacementSearch, SequentialAndParallelCommitTheSameCellAndLeaveTheSameEngine) {
    WorkerPool pool;
    ASSERT_TRUE(pool.started);
    for (uint64_t seed = 1; seed <= 24; ++seed) {
        for (bool guided : {false, true}) {
            std::vector<QuestDistanceRequirement_t> requirements;
            if (guided) {
                // The guided round adds a limit point at object 71, and its maximum of 90 brings
                // the stride down from 4 to 1. Both modes are thus compared with and without a
                // preferred direction.
                requirements.push_back(SearchRequirement(EQuestDistanceType::TerrainObject, 0, 90));
                requirements.back().ids = {71};
            }
            uint32_t committed[2] = {0, 0};
            uint64_t after[2] = {0, 0};
            bool result[2] = {false, false};
            for (int parallel = 0; parallel < 2; ++parallel) {
                Fixture f;
                // Both modes start from the same seed. Without this, equal cells and equal draws
                // afterwards would mean nothing.
                f.state.engine.seed(seed);
                uint32_t commits = 0;
                PickySeeds picky{0x7};
                auto generator = [&](uint64_t s, uint32_t cell, bool& stop, QuestPlacementClaim_t claim, QuestAreaGrid_t& a) {
                    if (!picky(s, cell, stop, claim, a))
                        return false;
                    ++commits; // only under the claim
                    committed[parallel] = cell;
                    return true;
                };
                result[parallel] = SearchQuestPlacement(f.state, {}, {}, requirements, generator, {}, {}, parallel == 1, 4);
                EXPECT_LE(commits, 1u);
                // The next draw reveals the state the search left the engine in. If parallel mode
                // used up extra draws for candidates it tried in vain, everything generated after
                // the search would differ between the modes.
                after[parallel] = f.state.engine();
            }
            EXPECT_TRUE(result[0]);
            EXPECT_EQ(result[0], result[1]) << seed;
            EXPECT_EQ(committed[0], committed[1]) << "seed " << seed << " guided " << guided;
            EXPECT_EQ(after[0], after[1]) << "seed " << seed << " guided " << guided;
        }
    }
}

TEST(QuestPlacementSearch, AClaimHolderThatFailsHandsTheClaimOnInBothModes) {
    WorkerPool pool;
    ASSERT_TRUE(pool.started);
    uint64_t heldFailures = 0;
    for (uint64_t seed = 1; seed <= 24; ++seed) {
        uint32_t committed[2] = {0, 0};
        uint64_t after[2] = {0, 0};
        bool result[2] = {false, false};
        for (int parallel = 0; parallel < 2; ++parallel) {
            Fixture f;
            f.state.engine.seed(seed);
            std::atomic<uint64_t> commits{0}, failures{0};
            // Every fourth candidate takes the claim; half of those then fail under it.
            auto generator = [&](uint64_t s, uint32_t cell, bool&, QuestPlacementClaim_t claim, QuestAreaGrid_t&) {
                // The low four bits of the seed decide. 0x13 never asks for the claim, 0x14 takes
                // it and then fails, and 0x10 takes it and commits. The short circuit keeps
                // claim() from being called for seeds that are out anyway.
                if ((s & 0x3) != 0 || !claim())
                    return false;
                if ((s & 0xC) != 0) {
                    failures.fetch_add(1);
                    return false;
                }
                commits.fetch_add(1);
                committed[parallel] = cell;
                return true;
            };
            result[parallel] = SearchQuestPlacement(f.state, {}, {}, {}, generator, {}, {}, parallel == 1, 4);
            EXPECT_LE(commits.load(), 1u);
            heldFailures += failures.load();
            after[parallel] = f.state.engine();
        }
        // Success isn't required, because all candidates of a seed may fail. Only the agreement of
        // the two modes counts.
        EXPECT_EQ(result[0], result[1]) << seed;
        EXPECT_EQ(committed[0], committed[1]) << seed;
        EXPECT_EQ(after[0], after[1]) << seed;
    }
    // Guards against an empty proof: if no candidate ever failed while holding the claim, the
    // comparisons above would not have covered the hand-over.
    EXPECT_GT(heldFailures, 0u);
}

TEST(QuestPlacementSearch, AStopEndsTheSearchInBothModes) {
    WorkerPool pool;
    ASSERT_TRUE(pool.started);
    // Sequentially the first candidate stops the search although every other one would succeed.
    uint32_t firstCell = 0;
    uint64_t calls = 0;
    {
        Fixture f;
        auto generator = [&](uint64_t, uint32_t cell, bool& stop, QuestPlacementClaim_t, QuestAreaGrid_t&) {
            if (calls++ == 0) {
                firstCell = cell;
                // The flag ends the whole search, while the false return only rejects this
                // candidate. A call count of 1 shows that nothing was tried afterwards.
                stop = true;
            }
            return false;
        };
        EXPECT_FALSE(SearchQuestPlacement(f.state, {}, {}, {}, generator, {}, {}, false));
        EXPECT_EQ(calls, 1u);
    }
    // In parallel the same candidate stops it: later candidates that succeed meanwhile may not
    // commit.
    Fixture f;
    std::atomic<uint64_t> commits{0};
    std::atomic<bool> laterSucceeded{false};
    auto generator = [&](uint64_t, uint32_t cell, bool& stop, QuestPlacementClaim_t claim, QuestAreaGrid_t&) {
        if (cell == firstCell) {
            // Holding back the stopping candidate until a later one has succeeded brings about the
            // order under test, with a commit by that later one as the thing to be prevented.
            Eventually([&] { return laterSucceeded.load(); }); // a later success asks for the claim first
            stop = true;
            return false;
        }
        // Set before the claim is asked for. If claim() waited for earlier candidates to finish,
        // setting it afterwards would leave the two candidates waiting for each other.
        laterSucceeded.store(true);
        if (!claim())
            return false;
        commits.fetch_add(1);
        return true;
    };
    EXPECT_FALSE(SearchQuestPlacement(f.state, {}, {}, {}, generator, {}, {}, true, 4));
    EXPECT_EQ(commits.load(), 0u);
}

TEST(QuestPlacementSearch, AThrowingGeneratorIsLoggedAndAnswersFalseWithNoWorkerLeft) {
    WorkerPool pool;
    ASSERT_TRUE(pool.started);
    for (bool parallel : {false, true}) {
        Fixture f;
        std::atomic<int> inside{0};
        std::atomic<uint64_t> callsAfterReturn{0};
        std::atomic<bool> returned{false};
        auto generator = [&](uint64_t seed, uint32_t, bool&, QuestPlacementClaim_t, QuestAreaGrid_t&) -> bool {
            if (returned.load())
                callsAfterReturn.fetch_add(1);
            inside.fetch_add(1);
            // The count is lowered in a destructor so that it also falls when the exception below
            // unwinds the call. Otherwise a throwing generator would look as if it were still
            // running.
            struct Leave {
                std::atomic<int>& n;
                ~Leave() { n.fetch_sub(1); }
            } leave{inside};
            std::vector<int> none;
            std::mt19937_64 engine(seed);
            // About one seed in four throws, so in parallel mode an exception can arise while
            // other generators are running.
            if ((seed & 3) == 0)
                GetRandomElementFromVector(none, engine); // an empty list nobody checked
            return false;
        };
        EXPECT_FALSE(SearchQuestPlacement(f.state, {}, {}, {}, generator, {}, {}, parallel, 4)) << parallel;
        // Raised only once the search has returned, so each call counted from here on is one that
        // came too late.
        returned.store(true);
        EXPECT_EQ(inside.load(), 0) << "a generator still runs after the return";
        // Jobs that start late see the cut-off and try nothing.
        EXPECT_TRUE(Eventually([] {
            return JobManager::GetRunningCount(EQueuePriority::Generation) == 0 &&
                   JobManager::GetQueuedCount(EQueuePriority::Generation) == 0;
        }));
        // Read only after the queue has drained, since a job still waiting could raise the count
        // later. The drain also keeps jobs from outliving the locals of this round, which the
        // generator captures by reference.
        EXPECT_EQ(callsAfterReturn.load(), 0u);
    }
}

TEST(QuestPlacementSearch, NoAreasOrNoCandidatesAnswerFalseWithoutCallingTheGenerator) {
    Fixture f;
    f.state.areas.clear();
    bool called = false;
    auto generator = [&](uint64_t, uint32_t, bool&, QuestPlacementClaim_t, QuestAreaGrid_t&) { return called = true; };
    EXPECT_FALSE(SearchQuestPlacement(f.state, {}, {}, {}, generator, {}, {}, false));
    // No WorkerPool is started in this test, so the parallel call has to come back with false
    // without any workers to lean on.
    EXPECT_FALSE(SearchQuestPlacement(f.state, {}, {}, {}, generator, {}, {}, true, 1));
    EXPECT_FALSE(called);
}

TEST(QuestPlacementSearch, AnAreaAcrossTheSeamIsScannedTheShortWayRound) {
    Fixture f;
    // The grid origin lies 32 units west of the seam; the area starts at x = 0 on the other side.
    f.state.gridOrigin = {Fixture::kCircumference - 32, 1024};
    f.state.reference.position = {Fixture::kCircumference - 32, 40, 1024};
    ConstantHeightMap heights{0, 1024, 64, 64, 40};
    QuestAreaGrid_t across = MakeArea({0, 1024}, 4, 0, 8, 1, &heights, [](uint16_t, uint16_t) { return uint16_t(40); });
    f.state.areas = {&across};
    PlacementSearchScan_t scan = ScanQuestPlacement(f.state, {}, {}, {}, {}, {});
    ASSERT_EQ(scan.rings.back().candidates.size(), 4u); // stride 4 over 8 x 8 cells
    // Cells count from the grid origin. The area begins 32 units east of it, 32 / 8 = 4 cells, and
    // is 8 cells wide, so stride 4 visits x = 4 and x = 8. Measured the long way round, the area
    // would lie almost a whole circumference to the west.
    for (const PlacementSearchCandidate_t& k : scan.rings.back().candidates)
        EXPECT_TRUE(k.x == 4 || k.x == 8) << k.x;
}
