#include "core/JobManager.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/Host.h"
#include "core/Log.h"
#include "core/ServerState.h"
#include "core/ThreadWatch.h"
#include "core/TickEvent.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace std::chrono_literals;

SharedPointer<QueueJob> MakeJob(std::function<void()> function) {
    return SharedPointer<QueueJob>(new QueueJobLambda(std::move(function)));
}

// The order in which jobs ran, each job recording its id.
struct RunOrder {
    std::mutex lock;
    std::vector<int> ids;
    SharedPointer<QueueJob> Job(int id) {
        return MakeJob([this, id] {
            std::lock_guard<std::mutex> guard(lock);
            ids.push_back(id);
        });
    }
    std::vector<int> Seen() {
        std::lock_guard<std::mutex> guard(lock);
        return ids;
    }
};

// Records the most jobs seen running at once.
struct Concurrency {
    std::atomic<int> now{0}, most{0}, finished{0};
    void Run() {
        const int running = ++now;
        int seen = most.load();
        while (running > seen && !most.compare_exchange_weak(seen, running)) {
        }
        std::this_thread::sleep_for(3ms);
        --now;
        ++finished;
    }
};

class JobManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ServerState::stopFlag.store(0);
        usable_ = ServerState::usableProcessors.load();
    }
    void TearDown() override {
        JobManager::Stop();
        TickEventScheduler::DestroySchedulers();
        ServerState::usableProcessors.store(usable_);
        ServerState::stopFlag.store(0);
    }
    // Pool of `workers` per queue with running limit min(workers, 5 × usable / 4).
    void StartPool(uint32_t workers, uint32_t usable) {
        ServerState::usableProcessors.store(usable);
        ASSERT_TRUE(JobManager::Start(workers));
    }

    uint32_t usable_ = 1;
};

} // namespace

TEST(JobManagerSizes, WorkersAndRunningLimit) {
    const uint32_t saved = ServerState::usableProcessors.load();
    struct Case { uint32_t processors, workers, limit; };
    for (const Case& c : std::initializer_list<Case>{{1, 1, 1}, {2, 2, 2}, {4, 5, 5}, {8, 10, 10}, {16, 20, 20}}) {
        EXPECT_EQ(JobManager::WorkersPerQueue(c.processors), c.workers) << c.processors;
        ServerState::usableProcessors.store(c.processors);
        EXPECT_EQ(JobManager::RunningLimit(), c.limit) << c.processors;
    }
    ServerState::usableProcessors.store(saved);
}

TEST_F(JobManagerTest, EachJobRunsOnAWorkerOfItsFirstPriority) {
    StartPool(2, 2);
    struct Case { EQueuePriority first, second; int32_t queue; };
    const std::initializer_list<Case> cases{
        {EQueuePriority::TimeCritical, EQueuePriority::TimeCritical, 0},
        {EQueuePriority::Normal, EQueuePriority::Normal, 1},
        {EQueuePriority::Low, EQueuePriority::Low, 2},
        {EQueuePriority::Background, EQueuePriority::Background, 3},
        {EQueuePriority::Generation, EQueuePriority::Low, 4}, // a later queueing keeps priority 4
        {EQueuePriority::Remote, EQueuePriority::TimeCritical, 5},
    };
    for (const Case& c : cases) {
        std::atomic<int32_t> seenQueue{-1};
        std::atomic<int> runs{0};
        SharedPointer<QueueJob> job = MakeJob([&] {
            seenQueue = GetQueueThreadMemory().queue;
            ++runs;
        });
        JobManager::AddNewJob(c.first, job);
        JobManager::AddNewJob(c.second, job);
        ASSERT_TRUE(Eventually([&] { return job->outstanding.load() == 0; })) << c.queue;
        EXPECT_EQ(runs.load(), 2);
        EXPECT_EQ(seenQueue.load(), c.queue);
        EXPECT_EQ(static_cast<int32_t>(job->priority.load()), c.queue);
    }
}

TEST_F(JobManagerTest, JobQueuedTwiceBeforeAnyTakeRunsTwice) {
    std::atomic<int> runs{0};
    SharedPointer<QueueJob> job = MakeJob([&] { ++runs; });
    JobManager::AddNewJob(EQueuePriority::Normal, job);
    EXPECT_EQ(job->outstanding.load(), -1);
    JobManager::AddNewJob(EQueuePriority::Normal, job);
    EXPECT_EQ(job->outstanding.load(), -2);
    EXPECT_EQ(job->waiting.load(), 2);
    EXPECT_EQ(JobManager::GetQueuedCount(EQueuePriority::Normal), 2u);
    StartPool(3, 4);
    ASSERT_TRUE(Eventually([&] { return job->outstanding.load() == 0; }));
    EXPECT_EQ(runs.load(), 2);
    EXPECT_EQ(job->waiting.load(), 0);
}

TEST_F(JobManagerTest, AJobAPlayerWaitsForIsTakenBeforeTheQueuedWorkNobodyWaitsFor) {
    // Queued before the pool starts, with one worker of limit 1: the take order is the run order.
    RunOrder order;
    auto record = [&](int id) { return order.Job(id); };
    for (int i = 0; i < 3; ++i)
        JobManager::AddNewJob(EQueuePriority::Background, record(i)); // generation ahead, say
    JobManager::AddAwaitedJob(EQueuePriority::Background, record(10)); // a login
    JobManager::AddNewJob(EQueuePriority::Background, record(3));
    JobManager::AddAwaitedJob(EQueuePriority::Background, record(11)); // a chunk a player asked for
    EXPECT_EQ(JobManager::GetQueuedCount(EQueuePriority::Background), 6u);
    StartPool(1, 1);
    ASSERT_TRUE(Eventually([&] { return order.Seen().size() == 6; }));
    EXPECT_EQ(order.Seen(), (std::vector<int>{10, 11, 0, 1, 2, 3}));
    EXPECT_EQ(JobManager::GetQueuedCount(EQueuePriority::Background), 0u);
}

// The take order of one queue: the jobs a player waits for first, each kind in arrival order,
// whether the jobs were queued before a worker woke or while it was running (when it goes on with
// its queue's next job without sleeping).
TEST_F(JobManagerTest, AQueueHandsOutAwaitedJobsFirstAndEachKindInArrivalOrder) {
    struct Step { int id; bool awaited; };
    struct Case { const char* name; bool queuedWhileBusy; std::vector<Step> steps; std::vector<int> order; };
    const std::vector<Case> cases{
        {"arrival order", false, {{0, false}, {1, false}, {2, false}}, {0, 1, 2}},
        {"awaited only", false, {{10, true}, {11, true}, {12, true}}, {10, 11, 12}},
        {"awaited ahead of older work", false, {{0, false}, {10, true}, {1, false}, {11, true}}, {10, 11, 0, 1}},
        {"behind a running job", true, {{0, false}, {1, false}, {10, true}, {2, false}, {11, true}}, {10, 11, 0, 1, 2}},
        {"awaited last, behind a running job", true, {{0, false}, {1, false}, {2, false}, {10, true}}, {10, 0, 1, 2}},
    };
    for (const Case& c : cases) {
        RunOrder order;
        auto record = [&](int id) { return order.Job(id); };
        platform::Event started(true), release(true);
        if (c.queuedWhileBusy) {
            StartPool(1, 1); // limit 1: the one worker of the queue takes them one by one
            JobManager::AddNewJob(EQueuePriority::Background, MakeJob([&] {
                started.Set();
                release.Wait(platform::Event::kInfinite);
            }));
            ASSERT_TRUE(started.Wait(platform::Event::kInfinite));
        }
        for (const Step& step : c.steps)
            if (step.awaited)
                JobManager::AddAwaitedJob(EQueuePriority::Background, record(step.id));
            else
                JobManager::AddNewJob(EQueuePriority::Background, record(step.id));
        if (c.queuedWhileBusy)
            release.Set();
        else
            StartPool(1, 1);
        ASSERT_TRUE(Eventually([&] { return order.Seen().size() == c.order.size(); })) << c.name;
        EXPECT_EQ(order.Seen(), c.order) << c.name;
        JobManager::Stop();
    }
}

// The wake-up rule: the first priority whose queue holds a job and runs fewer than L of them.
TEST_F(JobManagerTest, TheWakeUpGoesToTheFirstQueueWithWorkBelowItsLimit) {
    struct Case { std::vector<EQueuePriority> queued; int32_t woken; };
    using P = EQueuePriority;
    const std::vector<Case> cases{
        {{}, -1},
        {{P::Remote}, 5},
        {{P::Remote, P::Background}, 3},
        {{P::Generation, P::Normal, P::Low}, 1},
        {{P::Remote, P::TimeCritical}, 0},
    };
    ServerState::usableProcessors.store(1);
    for (const Case& c : cases) {
        for (EQueuePriority priority : c.queued)
            JobManager::AddNewJob(priority, MakeJob([] {}));
        EXPECT_EQ(JobManager::FindQueueToWake(), c.woken) << c.queued.size();
        JobManager::Stop(); // drops what is queued
    }
    // A queue that runs L jobs is passed over.
    StartPool(1, 1);
    platform::Event started(true), release(true);
    JobManager::AddNewJob(EQueuePriority::Normal, MakeJob([&] {
        started.Set();
        release.Wait(platform::Event::kInfinite);
    }));
    ASSERT_TRUE(started.Wait(platform::Event::kInfinite));
    std::atomic<bool> ran{false};
    JobManager::AddNewJob(EQueuePriority::Normal, MakeJob([&] { ran = true; }));
    EXPECT_EQ(JobManager::GetQueuedCount(EQueuePriority::Normal), 1u);
    EXPECT_EQ(JobManager::FindQueueToWake(), -1);
    release.Set();
    EXPECT_TRUE(Eventually([&] { return ran.load(); }));
}

// Producers on every priority, jobs that queue further jobs from the workers, jobs queued twice,
// and a thread that helps with some of them, all at once: every queueing gives exactly one run,
// and the pool's counts come back to zero.
TEST_F(JobManagerTest, ManyProducersAndHelpersLoseNoRunAndRunNoneTwice) {
    StartPool(6, 4); // L = 5 of 6 workers per queue: one worker of each queue parks
    constexpr int kProducers = 8;
    constexpr int kJobsEach = 400;
    constexpr int kJobs = kProducers * kJobsEach;
    std::vector<std::atomic<int>> runs(kJobs);
    std::atomic<int> children{0};
    std::vector<SharedPointer<QueueJob>> jobs;
    std::vector<int> queued(kJobs);
    for (int id = 0; id < kJobs; ++id) {
        jobs.push_back(MakeJob([&, id] {
            ++runs[id];
            if (id % 5 == 0) // a job that queues a follow-up on another priority
                JobManager::AddNewJob(static_cast<EQueuePriority>((id + 1) % kQueueCount),
                                      MakeJob([&] { ++children; }));
        }));
        queued[id] = id % 3 == 0 ? 2 : 1;
    }
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < kJobsEach; ++i) {
                const int id = p * kJobsEach + i;
                const auto priority = static_cast<EQueuePriority>(id % kQueueCount);
                for (int k = 0; k < queued[id]; ++k)
                    if (id % 4 == 0)
                        JobManager::AddAwaitedJob(priority, jobs[id]);
                    else
                        JobManager::AddNewJob(priority, jobs[id]);
            }
        });
    std::thread helper([&] {
        for (int id = 0; id < kJobs; id += 7)
            JobManager::WaitForJobAndHelp(jobs[id]);
    });
    for (std::thread& producer : producers)
        producer.join();
    helper.join();
    const int expectedChildren = (kJobs + 4) / 5 + (kJobs + 14) / 15; // id % 5 == 0, twice when id % 3 == 0 too
    ASSERT_TRUE(Eventually([&] {
        return children.load() == expectedChildren &&
               std::all_of(jobs.begin(), jobs.end(), [](const auto& job) { return job->outstanding.load() == 0; });
    })) << children.load() << " of " << expectedChildren << " follow-ups ran";
    int wrong = 0;
    for (int id = 0; id < kJobs; ++id)
        if (runs[id].load() != queued[id] && wrong++ < 5)
            ADD_FAILURE() << "job " << id << " ran " << runs[id].load() << " times, queued " << queued[id];
    EXPECT_EQ(wrong, 0);
    ASSERT_TRUE(Eventually([] {
        for (int32_t queue = 0; queue < kQueueCount; ++queue)
            if (JobManager::GetQueuedCount(static_cast<EQueuePriority>(queue)) != 0 ||
                JobManager::GetRunningCount(static_cast<EQueuePriority>(queue)) != 0)
                return false;
        return true;
    }));
}

// The workers' nice values: higher priorities never below lower ones, and a background worker
// (where the chunks players ask for run) close enough to a normal one that a busy machine does
// not starve it. The scheduler weighs each nice step about 1.25 times less, so six steps still
// leave a background worker a quarter of a normal one's share.
TEST_F(JobManagerTest, BackgroundWorkersStayWithinAQuarterOfANormalWorkersShare) {
    StartPool(1, 1);
    std::vector<int> nice(kQueueCount, -100);
    for (int32_t queue = 0; queue < kQueueCount; ++queue) {
        SharedPointer<QueueJob> job = MakeJob([&nice, queue] {
            nice[queue] = getpriority(PRIO_PROCESS, id_t(platform::CurrentThreadId()));
        });
        JobManager::AddNewJob(static_cast<EQueuePriority>(queue), job);
        ASSERT_TRUE(Eventually([&] { return job->outstanding.load() == 0; })) << queue;
    }
    EXPECT_LE(nice[0], nice[1]);
    EXPECT_EQ(nice[5], nice[1]);
    EXPECT_LE(nice[1], nice[2]);
    EXPECT_LE(nice[2], nice[3]);
    EXPECT_EQ(nice[4], nice[3]);
    EXPECT_LE(nice[3] - nice[1], 6) << "a background worker at nice " << nice[3];
}

// Work nobody waits for can be counted without being handed to a worker: the workers of its
// queue go on taking what is queued there, and only a thread that helps with it runs it.
TEST_F(JobManagerTest, ARunForHelpersIsRunOnlyByTheThreadsThatHelp) {
    StartPool(1, 1);
    std::atomic<int> runs{0};
    std::thread::id ranOn;
    SharedPointer<QueueJob> job = MakeJob([&] {
        ranOn = std::this_thread::get_id();
        ++runs;
    });
    JobManager::AddRunForHelpers(EQueuePriority::Generation, job);
    EXPECT_EQ(job->priority.load(), EQueuePriority::Generation);
    EXPECT_EQ(job->outstanding.load(), -1);
    EXPECT_EQ(job->waiting.load(), 1);
    EXPECT_EQ(JobManager::GetQueuedCount(EQueuePriority::Generation), 0u);
    // The one worker of the queue takes a job queued after it, and with it would have taken
    // the run had it been queued.
    std::atomic<bool> later{false};
    JobManager::AddNewJob(EQueuePriority::Generation, MakeJob([&] { later = true; }));
    ASSERT_TRUE(Eventually([&] { return later.load(); }));
    EXPECT_EQ(runs.load(), 0);
    JobManager::WaitForJobAndHelp(job);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(job->outstanding.load(), 0);
}

TEST_F(JobManagerTest, RunningCountersReturnToZeroAfterIdleTimeOuts) {
    StartPool(2, 2);
    std::atomic<int> runs{0};
    for (int i = 0; i < 20; ++i)
        JobManager::AddNewJob(static_cast<EQueuePriority>(i % kQueueCount), MakeJob([&] { ++runs; }));
    ASSERT_TRUE(Eventually([&] { return runs.load() == 20; }));
    // Idle workers time out on their wake-up events (1 s); that must not count as a finished run.
    std::this_thread::sleep_for(2500ms);
    for (int32_t queue = 0; queue < kQueueCount; ++queue)
        EXPECT_EQ(JobManager::GetRunningCount(static_cast<EQueuePriority>(queue)), 0u) << queue;
    JobManager::AddNewJob(EQueuePriority::Normal, MakeJob([&] { ++runs; }));
    EXPECT_TRUE(Eventually([&] { return runs.load() == 21; }));
}

TEST_F(JobManagerTest, NoMoreThanTheRunningLimitOfOneQueueRunAtOnce) {
    struct Case { uint32_t usable, limit; };
    for (const Case& c : std::initializer_list<Case>{{1, 1}, {2, 2}}) {
        StartPool(4, c.usable);
        ASSERT_EQ(JobManager::RunningLimit(), c.limit);
        Concurrency seen;
        for (int i = 0; i < 24; ++i)
            JobManager::AddNewJob(EQueuePriority::Background, MakeJob([&] { seen.Run(); }));
        ASSERT_TRUE(Eventually([&] { return seen.finished.load() == 24; })) << c.usable;
        EXPECT_LE(seen.most.load(), static_cast<int>(c.limit)) << c.usable;
        EXPECT_GE(seen.most.load(), 1);
        JobManager::Stop();
    }
}

TEST_F(JobManagerTest, JobQueuesAnotherJobAndAWorkerHelpsItsOwnQueue) {
    StartPool(1, 1); // one worker per queue: waiting passively for its own queue would deadlock
    std::atomic<bool> innerRan{false}, sameThread{false}, mustHelp{false};
    SharedPointer<QueueJob> outer = MakeJob([&] {
        const std::thread::id self = std::this_thread::get_id();
        SharedPointer<QueueJob> inner = MakeJob([&, self] {
            sameThread = std::this_thread::get_id() == self;
            innerRan = true;
        });
        JobManager::AddNewJob(EQueuePriority::Generation, inner);
        if (JobManager::WaitForJob(inner) == EJobWait::MustHelp) {
            mustHelp = true;
            JobManager::WaitForJobAndHelp(inner);
        }
        EXPECT_EQ(inner->outstanding.load(), 0);
        EXPECT_TRUE(GetQueueThreadMemory().currentJob) << "the outer job is current again";
        EXPECT_NE(GetQueueThreadMemory().currentJob.get(), inner.get());
    });
    JobManager::AddNewJob(EQueuePriority::Generation, outer);
    ASSERT_TRUE(Eventually([&] { return outer->outstanding.load() == 0; }));
    EXPECT_TRUE(innerRan.load());
    EXPECT_TRUE(mustHelp.load());
    EXPECT_TRUE(sameThread.load()) << "the waiting worker ran the run itself";
}

TEST_F(JobManagerTest, LowerQueueWaitsPassivelyForAHigherNumberedPriority) {
    StartPool(1, 1);
    std::atomic<int> result{0};
    SharedPointer<QueueJob> outer = MakeJob([&] {
        SharedPointer<QueueJob> inner = MakeJob([] { std::this_thread::sleep_for(20ms); });
        JobManager::AddNewJob(EQueuePriority::Generation, inner);
        result = static_cast<int>(JobManager::WaitForJob(inner));
    });
    JobManager::AddNewJob(EQueuePriority::TimeCritical, outer);
    ASSERT_TRUE(Eventually([&] { return outer->outstanding.load() == 0; }));
    EXPECT_EQ(result.load(), static_cast<int>(EJobWait::Done));
}

TEST_F(JobManagerTest, WaitingWithoutAPoolMeansHelping) {
    std::atomic<int> runs{0};
    SharedPointer<QueueJob> job = MakeJob([&] { ++runs; });
    EXPECT_EQ(JobManager::WaitForJob(job), EJobWait::Done) << "never queued: nothing pending";
    JobManager::AddNewJob(EQueuePriority::Background, job);
    JobManager::AddNewJob(EQueuePriority::Background, job);
    EXPECT_EQ(JobManager::WaitForJob(job), EJobWait::MustHelp);
    JobManager::WaitForJobAndHelp(job);
    EXPECT_EQ(runs.load(), 2);
    EXPECT_EQ(job->outstanding.load(), 0);
    // The queue still holds the two entries; a worker finds no waiting run and skips them.
    StartPool(1, 1);
    ASSERT_TRUE(Eventually([] { return JobManager::GetQueuedCount(EQueuePriority::Background) == 0; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(runs.load(), 2);
}

TEST_F(JobManagerTest, DelayedJobsGoToTheSchedulerByTheirDelay) {
    struct Case { uint32_t delay; int32_t slot; };
    for (const Case& c : std::initializer_list<Case>{{1, SCHEDULER_FAST}, {499, SCHEDULER_FAST}, {500, SCHEDULER_SLOW}, {60000, SCHEDULER_SLOW}})
        EXPECT_EQ(JobManager::SchedulerSlotForDelay(c.delay), c.slot) << c.delay;

    StartPool(2, 2);
    TickEventScheduler::CreateSchedulers({});
    for (uint32_t delay : {150u, 600u}) {
        std::atomic<int64_t> ranAt{0};
        const TIME queuedAt = TIME::Now();
        SharedPointer<QueueJob> job = MakeJob([&] { ranAt = TIME::Now().ticks; });
        JobManager::AddNewJob(EQueuePriority::Normal, job, delay);
        EXPECT_EQ(job->outstanding.load(), -1);
        ASSERT_TRUE(Eventually([&] { return job->outstanding.load() == 0; })) << delay;
        // Never before the bucket of its due time begins (at most one bucket early).
        const int64_t bucketMs = delay < 500 ? 5 : 100;
        EXPECT_GE(TIME(ranAt.load() - queuedAt.ticks).GetMilliseconds(), int64_t(delay) - bucketMs) << delay;
    }
}

TEST_F(JobManagerTest, DelayedJobWithoutSchedulerRunsAtOnce) {
    StartPool(1, 1);
    std::atomic<int> runs{0};
    SharedPointer<QueueJob> job = MakeJob([&] { ++runs; });
    JobManager::AddNewJob(EQueuePriority::Normal, job, 100);
    ASSERT_TRUE(Eventually([&] { return job->outstanding.load() == 0; }));
    EXPECT_EQ(runs.load(), 1);
}

TEST_F(JobManagerTest, StopWaitsForRunningJobsAndDropsQueuedOnes) {
    StartPool(1, 1);
    std::atomic<bool> started{false}, finished{false};
    std::atomic<int> laterRuns{0};
    JobManager::AddNewJob(EQueuePriority::Low, MakeJob([&] {
        started = true;
        // Long enough that Stop() is under way before this run ends, even on a loaded machine.
        std::this_thread::sleep_for(1000ms);
        finished = true;
    }));
    ASSERT_TRUE(Eventually([&] { return started.load(); }));
    // The limit of 1 keeps these queued behind the running job.
    SharedPointer<QueueJob> later = MakeJob([&] { ++laterRuns; });
    JobManager::AddNewJob(EQueuePriority::Low, later);
    JobManager::Stop();
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(laterRuns.load(), 0);
    EXPECT_EQ(JobManager::GetQueuedCount(EQueuePriority::Low), 0u);
    EXPECT_EQ(JobManager::WaitForJob(later), EJobWait::MustHelp);
    // The pool starts again after a stop.
    StartPool(1, 1);
    std::atomic<int> runs{0};
    JobManager::AddNewJob(EQueuePriority::Low, MakeJob([&] { ++runs; }));
    EXPECT_TRUE(Eventually([&] { return runs.load() == 1; }));
}

// A worker still inside a bounded call long after its deadline (a script stuck where its run limit
// cannot stop it) is left behind: the stop returns, and the worker, should it come back, touches
// neither the counts nor the pool started after.
TEST_F(JobManagerTest, StopLeavesAWorkerStuckPastItsCallsDeadline) {
    StartPool(1, 1);
    auto entered = std::make_shared<platform::Event>(true);
    auto release = std::make_shared<platform::Event>(true);
    auto finished = std::make_shared<platform::Event>(true);
    JobManager::AddNewJob(EQueuePriority::Low, MakeJob([=] {
        const int64_t pastGrace = (ThreadWatch::kStuckGraceMs + 1000) * 10000;
        const TIME before = ThreadWatch::SetCallDeadline(TIME(TIME::Now().ticks - pastGrace));
        entered->Set();
        release->Wait(platform::Event::kInfinite);
        ThreadWatch::SetCallDeadline(before);
        finished->Set();
    }));
    ASSERT_TRUE(entered->Wait(platform::Event::kInfinite));
    const uint64_t abandoned = ThreadWatch::AbandonedCount();
    JobManager::Stop();
    EXPECT_EQ(ThreadWatch::AbandonedCount(), abandoned + 1);

    StartPool(1, 1);
    release->Set();
    ASSERT_TRUE(finished->Wait(platform::Event::kInfinite));
    std::atomic<int> runs{0};
    JobManager::AddNewJob(EQueuePriority::Low, MakeJob([&] { ++runs; }));
    EXPECT_TRUE(Eventually([&] { return runs.load() == 1; }));
    EXPECT_TRUE(Eventually([] { return JobManager::GetRunningCount(EQueuePriority::Low) == 0; }))
        << "the stuck worker's end counts nothing";
}

TEST_F(JobManagerTest, GlobalStopFlagEndsTheWorkers) {
    StartPool(2, 2);
    ServerState::stopFlag.store(1);
    const auto before = std::chrono::steady_clock::now();
    JobManager::Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);
    std::atomic<int> runs{0};
    JobManager::AddNewJob(EQueuePriority::Normal, MakeJob([&] { ++runs; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(runs.load(), 0);
}

TEST(QueueThreadMemory, HostFillsEveryNewContext) {
    struct CountingFill final : QueueThreadMemoryHost {
        void FillQueueThreadMemory(QueueThreadMemory_t& memory, const TerrainObjectGenerator* source) override {
            EXPECT_EQ(source, nullptr);
            queues.push_back(memory.queue);
        }
        std::vector<int32_t> queues; // written by one thread at a time, joined before it is read
    } fill;
    const ScopedHost<QueueThreadMemoryHost> host(fill);
    std::thread([] {
        QueueThreadMemory_t& memory = CreateQueueThreadMemory(nullptr, 3);
        EXPECT_EQ(&GetQueueThreadMemory(), &memory);
        EXPECT_FALSE(memory.currentJob);
    }).join();
    std::thread([] { EXPECT_EQ(GetQueueThreadMemory().queue, 0); }).join();
    EXPECT_EQ(fill.queues, (std::vector<int32_t>{3, 0})) << "a thread's first use makes its context with queue 0";
}

// A job that throws (one bad packet or record) is logged with its kind and counted as finished;
// the worker goes on with the next job.
struct ThrowingJob final : QueueJob {
    void DoJob() override { throw std::runtime_error("bad record 7"); }
};

TEST_F(JobManagerTest, JobThatThrowsIsLoggedAndTheWorkersGoOn) {
    TempFolder logs;
    CreateLogFile(LOGFILE_ERROR, logs.Path("error-log.txt"));
    StartPool(1, 1);
    for (int round = 0; round < 2; ++round) {
        SharedPointer<QueueJob> bad(new ThrowingJob);
        JobManager::AddNewJob(EQueuePriority::Normal, bad);
        EXPECT_EQ(JobManager::WaitForJob(bad), EJobWait::Done) << round;
        std::atomic<bool> ran{false};
        SharedPointer<QueueJob> good = MakeJob([&] { ran = true; });
        JobManager::AddNewJob(EQueuePriority::Normal, good);
        EXPECT_EQ(JobManager::WaitForJob(good), EJobWait::Done) << round;
        EXPECT_TRUE(ran.load()) << round;
    }
    CloseLogFiles();
    const std::string log = logs.Get("error-log.txt");
    EXPECT_NE(log.find("[ERROR]: The job ThrowingJob threw (bad record 7)"), std::string::npos) << log;
}
