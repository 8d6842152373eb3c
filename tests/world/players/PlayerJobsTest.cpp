/*
 * Checks the job queue each player carries, both through JobManager's worker threads and by adding
 * jobs to a player directly. Jobs given to AddNewJob land behind the player they name, and the
 * workers must run them one at a time in insertion order. Tests that start a Pool let their jobs
 * write to locals by reference, so they wait with Eventually before reading the results. Tests
 * without a Pool fill a queue that nothing drains, to reach the limits on job count and bytes and
 * see what crossing them does to the player.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/JobManager.h"
#include "core/Log.h"
#include "core/ServerState.h"
#include "net/PlayerNetworkData.h"
#include "net/packets/ItemPackets.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempFolder.h"
#include "world/players/Player.h"
#include "world/players/PlayerJobs.h"

namespace {

// By default the record pointer stays empty, giving a player with no connection; tests that read
// connectionState must ask for one.
SharedPointer<Player_t> NewPlayer(uint64_t id, bool withConnection = false) {
    SharedPointer<PlayerNetworkData_t> record;
    if (withConnection)
        record = SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t);
    SharedPointer<Player_t> player(new Player_t(record));
    player->characterId = id;
    return player;
}

// Declared first in a test, it is destroyed last, after the locals the jobs refer to. Each test
// therefore has to see its jobs finished before it returns.
struct Pool {
    explicit Pool(uint32_t workers) {
        ServerState::usableProcessors.store(workers);
        EXPECT_TRUE(JobManager::Start(workers));
    }
    ~Pool() { JobManager::Stop(); }
};

// What the jobs of one player saw: the order they ran in, and whether two ever overlapped.
struct Trace {
    std::vector<int> order; // written only by the job that runs, one at a time if all is well
    // Number of jobs between entry and exit of the body; above 1 means two ran together.
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> done{0};
};

// The job keeps a reference to the trace, which must outlive it, but its own copy of n.
void Queue(const SharedPointer<Player_t>& player, Trace& trace, int n, EQueuePriority priority) {
    JobManager::AddNewJob(priority, SharedPointer<QueueJob>(new PlayerJobLambda(player, [&trace, n](const SharedPointer<Player_t>&) {
        // fetch_add returns the value before the addition, so anything but 0 means another job is
        // still inside.
        if (trace.inside.fetch_add(1) != 0)
            trace.overlapped = true;
        if (n % 7 == 0)
            std::this_thread::yield(); // widen the window in which a second runner could slip in
        trace.order.push_back(n);
        trace.inside.fetch_sub(1);
        // Counted last, so a waiter that sees the full count also sees every push into order.
        trace.done.fetch_add(1);
    })));
}

} // namespace

// Player p belongs to producer p % 4, so each producer feeds 16 players and 12800 jobs run in all.
// Even jobs are Normal and odd ones Low: if priority could reorder a player's jobs, the order
// check would fail.
TEST(PlayerJobQueue, JobsOfOnePlayerRunOneAtATimeInTheirOrderUnderManyThreads) {
    Pool pool(8);
    constexpr int kPlayers = 64;
    constexpr int kJobs = 200;
    constexpr int kProducers = 4;
    std::vector<SharedPointer<Player_t>> players;
    // Sized once at the start: a Trace holds atomics and cannot be moved, and the queued jobs keep
    // references to the elements.
    std::vector<Trace> traces(kPlayers);
    for (int p = 0; p < kPlayers; ++p)
        players.push_back(NewPlayer(uint64_t(p)));
    // Each producer queues for its own players, so every player's insertion order is known;
    // the priority of a job does not change where it runs.
    std::vector<std::thread> producers;
    for (int t = 0; t < kProducers; ++t)
        producers.emplace_back([&, t] {
            for (int n = 0; n < kJobs; ++n)
                for (int p = t; p < kPlayers; p += kProducers)
                    Queue(players[size_t(p)], traces[size_t(p)], n, n % 2 ? EQueuePriority::Low : EQueuePriority::Normal);
        });
    for (std::thread& t : producers)
        t.join();
    ASSERT_TRUE(Eventually([&] {
        for (const Trace& t : traces)
            if (t.done.load() != kJobs)
                return false;
        return true;
    }));
    std::vector<int> expected(kJobs);
    for (int n = 0; n < kJobs; ++n)
        expected[size_t(n)] = n;
    for (int p = 0; p < kPlayers; ++p) {
        EXPECT_FALSE(traces[size_t(p)].overlapped) << "player " << p;
        EXPECT_EQ(traces[size_t(p)].order, expected) << "player " << p;
        EXPECT_EQ(players[size_t(p)]->GetPlayerJobCount(), 0u);
    }
}

// The strings go into a plain vector without a lock, which works only because jobs of one player
// never overlap.
TEST(PlayerJobQueue, AJobAddedByARunningJobRunsAfterItAndAJobQueuedTwiceRunsTwice) {
    Pool pool(4);
    SharedPointer<Player_t> player = NewPlayer(1);
    std::vector<std::string> seen;
    std::atomic<int> done{0};
    SharedPointer<QueueJob> twice(new PlayerJobLambda(player, [&](const SharedPointer<Player_t>&) {
        seen.push_back("twice");
        done.fetch_add(1);
    }));
    JobManager::AddNewJob(EQueuePriority::Normal, SharedPointer<QueueJob>(new PlayerJobLambda(player, [&](const SharedPointer<Player_t>& p) {
        JobManager::AddNewJob(EQueuePriority::Normal, SharedPointer<QueueJob>(new PlayerJobLambda(p, [&](const SharedPointer<Player_t>&) {
            seen.push_back("child");
            done.fetch_add(1);
        })));
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the child's runner is free to start meanwhile
        seen.push_back("parent");
        done.fetch_add(1);
    })));
    JobManager::AddNewJob(EQueuePriority::Normal, twice);
    JobManager::AddNewJob(EQueuePriority::Normal, twice);
    // Four runs: the parent, its child and the same job object twice.
    ASSERT_TRUE(Eventually([&] { return done.load() == 4; }));
    ASSERT_EQ(seen.size(), 4u);
    // Only the parent's place is certain. The child is added from a worker while the test thread
    // adds the other two, so their order among themselves varies.
    EXPECT_EQ(seen.front(), "parent");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "twice"), 2);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "child"), 1);
}

TEST(PlayerJobQueue, AFloodingPlayerIsDisconnectedWithALogLineAndItsQueueStopsGrowing) {
    TempFolder logs;
    CreateLogFile(LOGFILE_ERROR, logs.Path("error-log.txt"));
    Pool pool(2);
    SharedPointer<Player_t> player = NewPlayer(77, true);
    player->account.accountName = "flood";
    std::atomic<bool> release{false};
    std::atomic<bool> started{false};
    std::atomic<int> ran{0};
    // The first job holds the queue so that what follows piles up behind it.
    JobManager::AddNewJob(EQueuePriority::Normal, SharedPointer<QueueJob>(new PlayerJobLambda(player, [&](const SharedPointer<Player_t>&) {
        started = true;
        while (!release.load())
            std::this_thread::yield();
    })));
    // The blocker must be running, not waiting, before the count starts; otherwise it would take
    // one of the allowed places and the last job of the first loop would already be too many.
    ASSERT_TRUE(Eventually([&] { return started.load(); }));
    auto counted = [&] {
        return SharedPointer<QueueJob>(new PlayerJobLambda(player, [&](const SharedPointer<Player_t>&) { ran.fetch_add(1); }));
    };
    for (size_t i = 0; i < Player_t::kMaxQueuedPlayerJobs; ++i)
        JobManager::AddNewJob(EQueuePriority::Normal, counted());
    EXPECT_EQ(player->connection->connectionState.load(), EConnectionState::Open);
    // The queue is exactly full here, so the first of these ten crosses the limit and none of them
    // is kept.
    for (int i = 0; i < 10; ++i)
        JobManager::AddNewJob(EQueuePriority::Normal, counted());
    EXPECT_EQ(player->GetPlayerJobCount(), Player_t::kMaxQueuedPlayerJobs);
    EXPECT_EQ(player->connection->connectionState.load(), EConnectionState::Failed);
    release = true;
    ASSERT_TRUE(Eventually([&] { return player->GetPlayerJobCount() == 0; }));
    // Log lines have to reach the file before it is read back.
    FlushLogFiles();
    const std::string log = logs.Get("error-log.txt");
    EXPECT_NE(log.find("[WARNING]: Player 77 (account \"flood\") has more than 4096 jobs or 64 MiB waiting; disconnecting.\r\n"),
              std::string::npos)
        << log;
    // Searches again from just past the first hit: ten jobs were refused, yet only one line may
    // appear. A missing line is caught by the check above, not by this one.
    EXPECT_EQ(log.find("Player 77", log.find("Player 77") + 1), std::string::npos) << "logged once";
    CloseLogFiles();
}

TEST(PlayerJobQueue, APlayerWithoutAConnectionIsDisconnectedWhenItFloods) {
    SharedPointer<Player_t> player = NewPlayer(78);
    player->loginState = ELoginState::InWorld;
    // Without workers nothing drains the queue.
    for (size_t i = 0; i <= Player_t::kMaxQueuedPlayerJobs; ++i)
        player->AddPlayerJob(SharedPointer<QueueJob>(new PlayerJobLambda(player, [](const SharedPointer<Player_t>&) {})));
    // With no connection to mark as failed, the disconnect shows in the player itself.
    EXPECT_TRUE(player->IsRemovedFromWorld());
    player->DropPlayerJobs();
}

TEST(PlayerJobQueue, ReceivedPacketsCountWithTheirBytes) {
    SharedPointer<Player_t> player = NewPlayer(79, true);
    // Without workers nothing drains the queue; four packets of almost 16 MiB fit, a fifth does not.
    const std::vector<uint8_t> payload((16u << 20) - 64, 0);
    auto big = [&] {
        SharedPointer<NetworkPacket> packet(
            new NetworkPacketMoveItem(SharedPointer<NetworkPeer>(player), ReceivedHeader(32, payload.size())));
        EXPECT_TRUE(packet->FillReceived(0, payload));
        return packet;
    };
    for (int i = 0; i < 4; ++i)
        player->AddPlayerJob(big());
    EXPECT_EQ(player->connection->connectionState.load(), EConnectionState::Open);
    player->AddPlayerJob(big());
    // The packet that crossed the limit was not queued.
    EXPECT_EQ(player->GetPlayerJobCount(), 4u);
    EXPECT_EQ(player->connection->connectionState.load(), EConnectionState::Failed);
    player->DropPlayerJobs();
}
