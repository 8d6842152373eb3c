// Special blocks of trees on a small terrain: the insertion protocol against what a cell already
// holds, a cut log and its leaves, leaves held by two logs, the decay of leaves no log holds, and
// the per-tick insertion budget that carries the rest to the next tick.
#include "terrain/SpecialBlocks.h"

#include "terrain/WorldTick.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/JobManager.h"
#include "core/ServerState.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestLogs.h"
#include "tests/terrain/TwoCopyTerrainFixture.h"

namespace special_blocks_test {
namespace {

using Cell = Terrain::Cell_t;
using Log_t = TerrainRecords::SpecialBlockTreeLog;
using Leaves_t = TerrainRecords::SpecialBlockTreeLeaves;
using Notice_t = TerrainRecords::SpecialBlockTreeLeavesRemoveLog;

constexpr uint32_t kLogValue = 0x20000011u;
constexpr uint32_t kLeavesValue = 0x60000012u;
constexpr uint32_t kCellBits = 0x18000000u;
const Cell kLogA{10, 50, 10}, kLogB{12, 50, 10}, kLeaf{11, 52, 10}, kLeaf2{11, 53, 10};

struct SpecialBlocksTest : TwoCopyTerrainTest {
    std::vector<SharedPointer<QueueJob>> jobs;
    BlockUpdateQueue updates;

    SpecialBlocksTest() {
        terrain->addJob = [this](const SharedPointer<QueueJob>& job) { jobs.push_back(job); };
    }
    ~SpecialBlocksTest() override {
        LOCK guard(terrain->specialBlocksMutex);
        terrain->specialBlocks.clear();
        terrain->specialBlockBacklog.clear();
    }
    void Insert(const Cell& cell, std::unique_ptr<Terrain::SpecialBlock_t> block) {
        TerrainRecords::SpecialBlockWork_t work;
        work.emplace_back(cell, std::move(block));
        SpecialBlocks::InsertSpecialBlocks(*terrain, std::move(work), Terrain::kOpenWorld, nullptr,
                                           SpecialBlocks::kInsertionsPerTick);
    }
    // The kinds at a cell, in list order; the holding logs of its leaves (the first leaves).
    std::vector<int> Kinds(const Cell& cell) {
        LOCK guard(terrain->specialBlocksMutex);
        std::vector<int> kinds;
        auto found = terrain->specialBlocks.find({cell, Terrain::kOpenWorld});
        if (found != terrain->specialBlocks.end())
            for (const auto& block : found->second)
                kinds.push_back(block->GetType());
        return kinds;
    }
    std::vector<Cell> HoldingLogs(const Cell& cell) {
        LOCK guard(terrain->specialBlocksMutex);
        for (const auto& block : terrain->specialBlocks.at({cell, Terrain::kOpenWorld}))
            if (block->GetType() == Terrain::SpecialBlock_t::kLeaves)
                return static_cast<Leaves_t&>(*block).logs;
        return {};
    }
    // One special-block step of the cell in a chunk pass of its own.
    bool Step(const Cell& cell, uint32_t value, uint64_t worldTick, uint64_t lastWorldTick, uint64_t random = 7) {
        WorldTickPass_t pass{*terrain, updates, Chunk(cell), random, worldTick, lastWorldTick, {}};
        return WorldTick::RunSpecialBlockStep(pass, cell, value);
    }
    // The block updates queued so far, for every phase copy of the open world; then none.
    std::vector<std::pair<Cell, uint32_t>> Queued() {
        std::vector<std::pair<Cell, uint32_t>> out;
        for (const BlockUpdateQueue::Entry_t& entry : updates.order) {
            EXPECT_EQ(entry.key.phaseId, BlockUpdateKey::kEveryPhase);
            EXPECT_EQ(entry.key.instanceId, Terrain::kOpenWorld);
            out.emplace_back(entry.key.cell, entry.value);
        }
        updates = {};
        return out;
    }
    void RunJobs() {
        auto now = std::move(jobs);
        jobs.clear();
        for (const auto& job : now)
            job->DoJob();
    }
    bool IsActive(const Cell& cell) {
        return Section(cell, 0).cellsToReexamine.count(TerrainRecords::LocalCellOf(cell)) &&
               Section(cell, 1).cellsToReexamine.count(TerrainRecords::LocalCellOf(cell));
    }
};

} // namespace

// What a cell already holds decides what an insertion does: a second log replaces the first and
// the first one's leaves hear it is gone; leaves join their logs to leaves already there; a notice
// waits where no leaves are and is used up by leaves that come later.
TEST_F(SpecialBlocksTest, InsertionMeetsWhatTheCellHolds) {
    Insert(kLeaf, std::make_unique<Leaves_t>(std::vector<Cell>{kLogA, kLogB}, kLeavesValue));
    Insert(kLogA, std::make_unique<Log_t>(std::vector<Cell>{kLeaf, kLeaf2}, kLogValue));
    Insert(kLogA, std::make_unique<Log_t>(std::vector<Cell>{kLeaf}, kLogValue));
    EXPECT_EQ(Kinds(kLogA), (std::vector<int>{Terrain::SpecialBlock_t::kLog})) << "one log at the cell";
    {
        LOCK guard(terrain->specialBlocksMutex);
        EXPECT_EQ(static_cast<Log_t&>(*terrain->specialBlocks.at({kLogA, Terrain::kOpenWorld})[0]).leaves,
                  std::vector<Cell>{kLeaf})
            << "the newer log stays";
    }
    EXPECT_EQ(HoldingLogs(kLeaf), std::vector<Cell>{kLogB}) << "the replaced log's leaves lost it";
    EXPECT_EQ(Kinds(kLeaf2), (std::vector<int>{Terrain::SpecialBlock_t::kRemoveLogNotice}))
        << "not yet: kLeaf2 has no leaves";

    Insert(kLeaf2, std::make_unique<Leaves_t>(std::vector<Cell>{kLogA, kLogB}, kLeavesValue));
    EXPECT_EQ(Kinds(kLeaf2), (std::vector<int>{Terrain::SpecialBlock_t::kLeaves})) << "the notice was used up";
    EXPECT_EQ(HoldingLogs(kLeaf2), std::vector<Cell>{kLogB});

    Insert(kLeaf, std::make_unique<Leaves_t>(std::vector<Cell>{kLogA}, kLeavesValue));
    EXPECT_EQ(Kinds(kLeaf), (std::vector<int>{Terrain::SpecialBlock_t::kLeaves})) << "the newcomer is dropped";
    EXPECT_EQ(HoldingLogs(kLeaf), (std::vector<Cell>{kLogB, kLogA})) << "its logs joined the leaves there";
}

// A cut log goes away and tells its leaves, whose cells a job activates; leaves that still have
// a log never decay, those without one decay in a later tick and leave the cell's own bits.
TEST_F(SpecialBlocksTest, CutLogLetsItsOwnLeavesDecay) {
    // kLeaf's cell carries its own bits (a model and the sticky mark) beside the leaves.
    Insert(kLeaf, std::make_unique<Leaves_t>(std::vector<Cell>{kLogA}, kLeavesValue | kCellBits));
    Insert(kLeaf2, std::make_unique<Leaves_t>(std::vector<Cell>{kLogA, kLogB}, kLeavesValue));
    Insert(kLogA, std::make_unique<Log_t>(std::vector<Cell>{kLeaf, kLeaf2}, kLogValue));

    EXPECT_FALSE(Step(kLogA, kLogValue, 5, 4)) << "an uncut log rests";
    EXPECT_EQ(Kinds(kLogA).size(), 1u);
    EXPECT_FALSE(Step(kLogA, 0, 6, 5)) << "cut";
    EXPECT_TRUE(Kinds(kLogA).empty()) << "the log left, and its emptied cell with it";
    EXPECT_TRUE(Queued().empty()) << "a log never writes its cell";
    EXPECT_TRUE(HoldingLogs(kLeaf).empty());
    EXPECT_EQ(HoldingLogs(kLeaf2), std::vector<Cell>{kLogB});
    ASSERT_EQ(jobs.size(), 1u) << "one activation job for the leaf cells";
    RunJobs();
    EXPECT_TRUE(IsActive(kLeaf) && IsActive(kLeaf2));

    // In a chunk's first tick (no missed ticks) nothing decays; eight missed ticks make it sure.
    EXPECT_TRUE(Step(kLeaf, kLeavesValue | kCellBits, 7, 7)) << "kept active to roll again";
    EXPECT_TRUE(Queued().empty());
    EXPECT_FALSE(Step(kLeaf2, kLeavesValue, 15, 7)) << "held by kLogB: no roll, not kept active";
    EXPECT_FALSE(Step(kLeaf, kLeavesValue | kCellBits, 15, 7));
    EXPECT_EQ(Queued(), (std::vector<std::pair<Cell, uint32_t>>{{kLeaf, kCellBits}}))
        << "empty, the cell's own bits kept";
    EXPECT_TRUE(Kinds(kLeaf).empty());
    EXPECT_EQ(Kinds(kLeaf2).size(), 1u);
}

// Leaves whose block was replaced go away without touching the cell; a cell is stepped once per
// chunk tick however often the tick meets it.
TEST_F(SpecialBlocksTest, ReplacedLeavesLeaveQuietly) {
    Insert(kLeaf, std::make_unique<Leaves_t>(std::vector<Cell>{}, kLeavesValue));
    WorldTickPass_t pass{*terrain, updates, Chunk(kLeaf), 7, 3, 3, {}};
    EXPECT_TRUE(WorldTick::RunSpecialBlockStep(pass, kLeaf, kLeavesValue));
    EXPECT_FALSE(WorldTick::RunSpecialBlockStep(pass, kLeaf, 0x20000001u)) << "met again in the pass: nothing";
    EXPECT_EQ(Kinds(kLeaf).size(), 1u);
    EXPECT_FALSE(Step(kLeaf, 0x20000001u, 4, 3));
    EXPECT_TRUE(Kinds(kLeaf).empty());
    EXPECT_TRUE(Queued().empty());
}

// Leaves a chunk last ticked k ticks ago decay with the chance 1 - 0.875^k: over many tick seeds
// the share of decays follows it.
TEST_F(SpecialBlocksTest, DecayChanceFollowsMissedTicks) {
    for (const uint64_t missed : {1u, 3u}) {
        int decayed = 0;
        constexpr int kTries = 2000;
        for (int i = 0; i < kTries; ++i) {
            updates = {};
            Insert(kLeaf, std::make_unique<Leaves_t>(std::vector<Cell>{}, kLeavesValue));
            Step(kLeaf, kLeavesValue, 100 + missed, 100, 0x9E3779B97F4A7C15ull * uint64_t(i + 1));
            decayed += updates.Size() != 0;
            LOCK guard(terrain->specialBlocksMutex);
            terrain->specialBlocks.clear();
        }
        const double expected = 1.0 - std::pow(0.875, double(missed));
        EXPECT_NEAR(double(decayed) / kTries, expected, 0.035) << missed << " missed ticks";
    }
}

// A tick inserts at most its budget of new rules; the rest waits, in order, for the next tick,
// which inserts it first and activates its cells.
TEST_F(SpecialBlocksTest, InsertionBudgetCarriesTheRest) {
    constexpr size_t kLeaves = SpecialBlocks::kInsertionsPerTick + 300;
    std::vector<Cell> leaves;
    for (size_t i = 0; i < kLeaves; ++i)
        leaves.push_back({int64_t(i % 100), 60 + int64_t(i / 100), 20});
    Insert(kLogA, std::make_unique<Log_t>(leaves, kLogValue));
    TempFolder logs("tessaroth-special-blocks-");
    CreateLogFile(LOGFILE_ERROR, logs.Path("error-log.txt"));
    Step(kLogA, 0, 9, 8);
    EXPECT_EQ(SpecialBlocks::CountBacklog(*terrain), 300u);
    EXPECT_EQ(SpecialBlocks::CountCells(*terrain), SpecialBlocks::kInsertionsPerTick) << "notices waiting at their cells";
    FlushLogFiles();
    EXPECT_NE(logs.Get("error-log.txt").find("items wait for the next tick"), std::string::npos);
    CloseLogFiles();
    EXPECT_EQ(Kinds(leaves.back()).size(), 0u);
    SpecialBlocks::DrainBacklog(*terrain, 9);
    EXPECT_EQ(SpecialBlocks::CountBacklog(*terrain), 300u) << "this tick's budget is spent";

    jobs.clear();
    SpecialBlocks::DrainBacklog(*terrain, 10);
    EXPECT_EQ(SpecialBlocks::CountBacklog(*terrain), 0u);
    EXPECT_EQ(SpecialBlocks::CountCells(*terrain), kLeaves);
    EXPECT_EQ(Kinds(leaves.back()), (std::vector<int>{Terrain::SpecialBlock_t::kRemoveLogNotice}));
    ASSERT_EQ(jobs.size(), 1u);
    RunJobs();
    EXPECT_TRUE(IsActive(leaves.back()));
}

// A generated chunk hands the special blocks of its sections over through the same insertion.
TEST_F(SpecialBlocksTest, ChunkInitialisationHandsItsBlocksOver) {
    bool given = false;
    terrain->decorate = [&](Terrain::FullChunk_t& buffer) {
        if (given || buffer.origin != Cell{0, 0, 0})
            return;
        given = true;
        buffer.pendingSpecialBlocks[kLeaf].push_back(std::make_unique<Leaves_t>(std::vector<Cell>{kLogA}, kLeavesValue));
        buffer.pendingSpecialBlocks[kLogA].push_back(std::make_unique<Log_t>(std::vector<Cell>{kLeaf}, kLogValue));
    };
    Chunk(kLeaf);
    ASSERT_TRUE(given);
    EXPECT_EQ(Kinds(kLogA), (std::vector<int>{Terrain::SpecialBlock_t::kLog}));
    EXPECT_EQ(HoldingLogs(kLeaf), std::vector<Cell>{kLogA});
}

// A generated chunk whose trees hand over more than one tick's budget activates none of the cells
// the rest reaches when a later tick inserts it: activating a cell loads (and generates) its
// chunk, and a tree's leaves reach into the next chunk, which would hand over its own trees.
TEST_F(SpecialBlocksTest, AGeneratedChunksLateHandOverActivatesNoCell) {
    constexpr size_t kLeaves = SpecialBlocks::kInsertionsPerTick + 300;
    bool given = false;
    terrain->decorate = [&](Terrain::FullChunk_t& buffer) {
        if (given || buffer.origin != Cell{0, 0, 0})
            return;
        given = true;
        for (size_t i = 0; i < kLeaves; ++i) // the last ones lie in the chunk beside it
            buffer.pendingSpecialBlocks[Cell{int64_t(i % 200), 60 + int64_t(i / 200), 20}].push_back(
                std::make_unique<Leaves_t>(std::vector<Cell>{kLogA}, kLeavesValue));
    };
    TempFolder logs("tessaroth-special-blocks-");
    CreateLogFile(LOGFILE_ERROR, logs.Path("error-log.txt"));
    Chunk(kLeaf);
    CloseLogFiles();
    ASSERT_TRUE(given);
    EXPECT_EQ(SpecialBlocks::CountBacklog(*terrain), 300u);
    jobs.clear();
    SpecialBlocks::DrainBacklog(*terrain, 10);
    EXPECT_EQ(SpecialBlocks::CountBacklog(*terrain), 0u);
    EXPECT_EQ(SpecialBlocks::CountCells(*terrain), kLeaves);
    EXPECT_TRUE(jobs.empty()) << "no activation, so no chunk is loaded for the hand-over";
}

// A stopping server makes no activation it has not made yet: each could load a chunk for a world
// tick that never comes.
TEST_F(SpecialBlocksTest, AStoppingServerDropsTheActivationsItHasNotMade) {
    Insert(kLeaf, std::make_unique<Leaves_t>(std::vector<Cell>{kLogA}, kLeavesValue));
    Insert(kLeaf2, std::make_unique<Leaves_t>(std::vector<Cell>{kLogA}, kLeavesValue));
    Insert(kLogA, std::make_unique<Log_t>(std::vector<Cell>{kLeaf, kLeaf2}, kLogValue));
    EXPECT_FALSE(Step(kLogA, 0, 6, 5)) << "cut";
    ASSERT_EQ(jobs.size(), 1u);
    ServerState::stopFlag.store(1);
    RunJobs();
    ServerState::stopFlag.store(0);
    EXPECT_FALSE(IsActive(kLeaf) || IsActive(kLeaf2));
}

}  // namespace special_blocks_test
