/*
 * Runs real schedulers on their own threads and watches what they do to events that record their
 * runs and cancels. An event is filed with a time, lands in a bucket of fixed length, runs until
 * its run count or its action ends it, and is then cancelled once. The tests wait for that cancel
 * by polling, because it follows the last run, and only then compare the counts. Some sleep a
 * little longer to catch a run or cancel that comes too late. The fixture resets the state that is
 * shared across the program around each test.
 */
#include "core/TickEvent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/Log.h"
#include "core/ServerState.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace std::chrono_literals;

// TIME counts in units of 100 ns, so one millisecond is 10000 of them.
constexpr int64_t kTicksPerMs = 10000;

// Counts what the scheduler does to an event: runs (with their due times) and cancels.
struct Record {
    // The counters are atomic so a test can poll them without the lock while scheduler threads
    // write.
    std::atomic<int> runs{0};
    std::atomic<int> cancels{0};
    // Guards the two lists below, which grow together: the same index in both means the same run.
    std::mutex lock;
    std::vector<TIME> dues;
    std::vector<TIME> ranAt;
};

// The default finishAfter of -1 never matches, because the run counter starts at 1; the event then
// ends by its run count or by Finish().
SharedPointer<TickEvent> Recorded(const std::shared_ptr<Record>& record, int32_t remainingRuns, EFirstRun firstRun,
                                  int32_t intervalMs, int finishAfter = -1) {
    // Both lambdas hold the record by value, so it lives as long as the event, even if the test
    // has let go of it.
    return SharedPointer<TickEvent>(new TickEventLambda(
        remainingRuns, firstRun, intervalMs,
        [record, finishAfter](TickEventLambda&, TIME due) {
            {
                // The lists are filled before the run counter goes up, so whoever sees n runs
                // finds at least n entries.
                std::lock_guard<std::mutex> guard(record->lock);
                record->dues.push_back(due);
                record->ranAt.push_back(TIME::Now());
            }
            // Returning false ends the event. With finishAfter 4, the fourth run compares 4 with 4
            // and is the last, however many runs remain.
            return ++record->runs != finishAfter;
        },
        [record](TickEventLambda&) { ++record->cancels; }));
}

class TickEventTest : public ::testing::Test {
protected:
    void SetUp() override { ServerState::stopFlag.store(0); }
    // Also runs after a failed ASSERT has left the test body, and in tests that created no
    // schedulers or have destroyed them already.
    void TearDown() override { TickEventScheduler::DestroySchedulers(); }
};

} // namespace

TEST_F(TickEventTest, BucketIndexAndAlignment) {
    TickEventScheduler scheduler(5, platform::EThreadPriority::Normal, {});
    const TIME start = scheduler.GetStart();
    struct Index { int64_t offsetMs; uint64_t bucket; };
    // The index is the offset divided by the 5 ms bucket length, rounded down: 4 gives 0, 5 gives
    // 1 and 102 gives 20. Times before the start all go to bucket 0.
    for (const Index& c : std::initializer_list<Index>{{-1000, 0}, {-1, 0}, {0, 0}, {4, 0}, {5, 1}, {102, 20}})
        EXPECT_EQ(scheduler.BucketIndex(start + TIME(c.offsetMs * kTicksPerMs)), c.bucket) << c.offsetMs;

    // Events without runs only get cancelled, so their due time stays what filing made it.
    struct Aligned { int64_t nowMs; int32_t interval; EFirstRun firstRun; uint64_t alignment; int64_t dueMs; };
    // The alignment counts buckets, and 0 turns it off. The event moves on by alignment - bucket %
    // alignment buckets, which is at least one: 117 ms is in bucket 23, so it moves 10 - 3 = 7
    // buckets or 35 ms, to 152. Its offset inside the bucket stays the same.
    for (const Aligned& c : std::initializer_list<Aligned>{
             {102, 0, EFirstRun::AtOnce, 0, 102},          // due at once
             {102, 30, EFirstRun::AfterInterval, 0, 132},  // one interval later
             {102, 0, EFirstRun::AtOnce, 10, 152},         // bucket 20 is a multiple of 10: a whole 10 buckets further
             {117, 0, EFirstRun::AtOnce, 10, 152},         // bucket 23 moves 7 buckets on, to 30
             {-50, 0, EFirstRun::AtOnce, 4, -30},          // before the start: bucket 0, moved to 4
         }) {
        auto record = std::make_shared<Record>();
        SharedPointer<TickEvent> event = Recorded(record, 0, c.firstRun, c.interval);
        scheduler.AddTickEvent(event, start + TIME(c.nowMs * kTicksPerMs), c.alignment);
        EXPECT_EQ(event->due, start + TIME(c.dueMs * kTicksPerMs)) << c.nowMs << " " << c.alignment;
    }
}

TEST_F(TickEventTest, RemainingRunsAndFinishedFlagEndEventsWithOneCancel) {
    TickEventScheduler scheduler(5, platform::EThreadPriority::Normal, {});
    struct Case { int32_t remaining; int finishAfter; int runs; };
    // No runs left means a cancel without a run, and -1 means no limit, so only the action's
    // result ends that event. In the last case both limits are set and the nearer one wins: 2
    // runs, not 10.
    const std::vector<Case> cases{{0, -1, 0}, {1, -1, 1}, {3, -1, 3}, {-1, 4, 4}, {10, 2, 2}};
    std::vector<std::shared_ptr<Record>> records;
    std::vector<SharedPointer<TickEvent>> events;
    for (const Case& c : cases) {
        records.push_back(std::make_shared<Record>());
        events.push_back(Recorded(records.back(), c.remaining, EFirstRun::AtOnce, 10, c.finishAfter));
        scheduler.AddTickEvent(events.back(), TIME::Now(), 0);
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        // The wait is for the cancel and not for the runs, since an event with 0 runs would
        // otherwise look done before the scheduler touched it.
        ASSERT_TRUE(Eventually([&] { return records[i]->cancels.load() > 0; })) << i;
        EXPECT_EQ(records[i]->runs.load(), cases[i].runs) << i;
        EXPECT_EQ(events[i]->runCount, uint64_t(cases[i].runs)) << i;
    }
    std::this_thread::sleep_for(100ms); // a second cancel or a late run would show now
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(records[i]->cancels.load(), 1) << i;
        EXPECT_EQ(records[i]->runs.load(), cases[i].runs) << i;
    }
}

TEST_F(TickEventTest, RepeatsWithoutDriftAndNeverBeforeItsBucket) {
    TickEventScheduler scheduler(5, platform::EThreadPriority::Normal, {});
    auto record = std::make_shared<Record>();
    SharedPointer<TickEvent> event = Recorded(record, 6, EFirstRun::AfterInterval, 20);
    const TIME filed = TIME::Now();
    scheduler.AddTickEvent(event, filed, 0);
    ASSERT_TRUE(Eventually([&] { return record->cancels.load() == 1; }));
    std::lock_guard<std::mutex> guard(record->lock);
    // An ASSERT, because the loop below relies on the number of entries.
    ASSERT_EQ(record->dues.size(), 6u);
    for (size_t i = 0; i < record->dues.size(); ++i) {
        // Due times are 20, 40, up to 120 ms after filing. Each one builds on the due time before
        // it and not on the moment of the run, so a late run does not push back the ones that
        // follow.
        EXPECT_EQ(record->dues[i], filed + TIME((int64_t(i) + 1) * 20 * kTicksPerMs)) << i;
        // A run may come when its bucket begins, up to one tick length before its due time.
        EXPECT_GT(record->ranAt[i] + TIME(5 * kTicksPerMs), record->dues[i]) << i;
    }
}

TEST_F(TickEventTest, ShortIntervalCatchesUpInsideOneBucket) {
    TickEventScheduler scheduler(100, platform::EThreadPriority::Normal, {});
    auto record = std::make_shared<Record>();
    // Interval 1 ms on 100 ms buckets: all runs due in the first bucket happen in one pass.
    SharedPointer<TickEvent> event = Recorded(record, 30, EFirstRun::AtOnce, 1);
    // The start of bucket 10, which is 1000 ms after the scheduler's start. The 30 runs are due
    // from 1000 to 1029 ms and so fit before bucket 11 at 1100; a filing time late in a bucket
    // could spread them over two.
    const TIME bucketStart = scheduler.GetStart() + TIME(100 * 10 * kTicksPerMs);
    scheduler.AddTickEvent(event, bucketStart, 0);
    ASSERT_TRUE(Eventually([&] { return record->cancels.load() == 1; }));
    EXPECT_EQ(record->runs.load(), 30);
    std::lock_guard<std::mutex> guard(record->lock);
    // Although the runs happen together, each still gets its own due time, exactly one interval
    // after the last.
    for (size_t i = 1; i < record->dues.size(); ++i)
        EXPECT_EQ(record->dues[i] - record->dues[i - 1], TIME(kTicksPerMs));
}

TEST_F(TickEventTest, FinishFromOutsideStopsAndCancelsOnce) {
    TickEventScheduler scheduler(5, platform::EThreadPriority::Normal, {});
    std::vector<std::shared_ptr<Record>> records;
    std::vector<SharedPointer<TickEvent>> events;
    for (int i = 0; i < 200; ++i) {
        records.push_back(std::make_shared<Record>());
        // Intervals go from 1 to 7 ms, both shorter and longer than the 5 ms bucket, so some
        // events can run more than once in a pass and others skip buckets.
        events.push_back(Recorded(records.back(), -1, EFirstRun::AtOnce, 1 + i % 7));
        scheduler.AddTickEvent(events.back(), TIME::Now(), 0);
    }
    // Waiting for three runs makes sure that Finish() meets events that are already repeating.
    ASSERT_TRUE(Eventually([&] {
        for (const auto& record : records)
            if (record->runs.load() < 3)
                return false;
        return true;
    }));
    // Called from the test's thread while the scheduler's threads may be running these same
    // events.
    for (SharedPointer<TickEvent>& event : events)
        event->Finish();
    ASSERT_TRUE(Eventually([&] {
        for (const auto& record : records)
            if (record->cancels.load() == 0)
                return false;
        return true;
    }));
    // Taken once each event has had its cancel, so a run after that would make the later count
    // differ.
    std::vector<int> runs;
    for (const auto& record : records)
        runs.push_back(record->runs.load());
    // Long enough for 14 more runs of even the slowest event, had it not stopped.
    std::this_thread::sleep_for(100ms);
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i]->cancels.load(), 1) << i;
        EXPECT_EQ(records[i]->runs.load(), runs[i]) << i;
        EXPECT_TRUE(events[i]->IsFinished());
    }
}

TEST_F(TickEventTest, ActionsFileNewEvents) {
    TickEventScheduler scheduler(5, platform::EThreadPriority::Normal, {});
    auto record = std::make_shared<Record>();
    SharedPointer<TickEvent> chained = Recorded(record, 1, EFirstRun::AtOnce, 0);
    std::atomic<bool> parentRan{false};
    TickEventScheduler* target = &scheduler;
    SharedPointer<TickEvent> parent(new TickEventLambda(1, EFirstRun::AtOnce, 0, [&, target, chained](TickEventLambda&, TIME) {
        // This executes on a scheduler thread, so AddTickEvent has to work from inside an action
        // that the same scheduler is running.
        target->AddTickEvent(chained, TIME::Now(), 0);
        parentRan = true;
        return true;
    }));
    scheduler.AddTickEvent(parent, TIME::Now(), 0);
    ASSERT_TRUE(Eventually([&] { return record->cancels.load() == 1; }));
    EXPECT_TRUE(parentRan.load());
    EXPECT_EQ(record->runs.load(), 1);
}

TEST_F(TickEventTest, AddTickEventDelayedNeedsAFilledSlot) {
    auto record = std::make_shared<Record>();
    SharedPointer<TickEvent> event = Recorded(record, 1, EFirstRun::AtOnce, 0);
    // No scheduler exists yet, so each slot refuses the event, whether or not its number is a
    // usable one.
    for (int32_t slot : {-1, 0, 1, 2})
        EXPECT_FALSE(TickEventScheduler::AddTickEventDelayed(event, slot, nullptr, 0)) << slot;

    std::atomic<int> threadsStarted{0};
    TickEventScheduler::CreateSchedulers([&] { ++threadsStarted; });
    // The start function runs once on each thread, and each of the two schedulers has
    // ThreadCount() threads.
    EXPECT_TRUE(Eventually([&] { return threadsStarted.load() == int(2 * TickEventScheduler::ThreadCount()); }))
        << "every thread of both schedulers runs the start function";
    // Slot 2 stays refused with both schedulers up, as it lies past the last one.
    EXPECT_FALSE(TickEventScheduler::AddTickEventDelayed(event, 2, nullptr, 0));
    for (int32_t slot : {SCHEDULER_FAST, SCHEDULER_SLOW}) {
        auto ran = std::make_shared<Record>();
        const TIME now = TIME::Now();
        ASSERT_TRUE(TickEventScheduler::AddTickEventDelayed(Recorded(ran, 1, EFirstRun::AtOnce, 0), slot, &now, 0));
        EXPECT_TRUE(Eventually([&] { return ran->cancels.load() == 1; })) << slot;
        EXPECT_EQ(ran->runs.load(), 1);
    }
    // Alignment in milliseconds: 1000 ms on the slow scheduler is 10 buckets of 100 ms, so the
    // event moves by 1 to 10 whole buckets.
    auto aligned = std::make_shared<Record>();
    // With no runs to make, the event is only cancelled, so its due time can still be read as
    // filing left it.
    SharedPointer<TickEvent> alignedEvent = Recorded(aligned, 0, EFirstRun::AtOnce, 0);
    const TIME now = TIME::Now();
    ASSERT_TRUE(TickEventScheduler::AddTickEventDelayed(alignedEvent, SCHEDULER_SLOW, &now, 1000));
    // If now falls in a bucket whose number ends in 7, the event moves 10 - 7 = 3 buckets, or 300
    // ms. A bucket ending in 0 gives the full 1000 ms and one ending in 9 gives 100 ms.
    const int64_t movedMs = (alignedEvent->due - now).GetMilliseconds();
    EXPECT_GE(movedMs, 100);
    EXPECT_LE(movedMs, 1000);
    EXPECT_EQ(movedMs % 100, 0);

    TickEventScheduler::DestroySchedulers();
    // Destroying the schedulers empties their slots, so filing fails again instead of reaching a
    // dead scheduler. This event was refused each time, hence its 0 runs.
    EXPECT_FALSE(TickEventScheduler::AddTickEventDelayed(event, SCHEDULER_FAST, nullptr, 0));
    EXPECT_EQ(record->runs.load(), 0);
}

TEST_F(TickEventTest, StopReleasesFiledEventsWithoutRunningOrCancelling) {
    auto record = std::make_shared<Record>();
    // A weak handle shows when the event dies without keeping it alive.
    WeakPointer<TickEvent> watch;
    {
        auto scheduler = std::make_unique<TickEventScheduler>(5, platform::EThreadPriority::Normal, std::function<void()>{});
        // First due after a minute, so the event is still waiting in its bucket when the scheduler
        // stops.
        SharedPointer<TickEvent> event = Recorded(record, -1, EFirstRun::AfterInterval, 60000);
        watch = WeakPointer<TickEvent>(event);
        scheduler->AddTickEvent(event, TIME::Now(), 0);
        std::this_thread::sleep_for(30ms);
        scheduler->Stop();
        scheduler->Stop(); // a second stop does nothing
        EXPECT_TRUE(watch.Lock()) << "still held here";
    }
    EXPECT_FALSE(watch.Lock()) << "the scheduler let go of it";
    EXPECT_EQ(record->runs.load(), 0);
    // Stopping is not a cancel: an event that is still filed is dropped without its cancel action,
    // so cleanup that must happen at shutdown cannot rely on that action.
    EXPECT_EQ(record->cancels.load(), 0);
}

TEST_F(TickEventTest, EventThatThrowsIsLoggedAndFinishedAndTheOthersGoOn) {
    TempFolder logs;
    // The log is opened before the scheduler starts, so the error has a file to go to.
    CreateLogFile(LOGFILE_ERROR, logs.Path("error-log.txt"));
    TickEventScheduler scheduler(5, platform::EThreadPriority::Normal, {});
    std::atomic<int> thrown{0};
    // The return type is spelled out because the body only throws, and the compiler would
    // otherwise deduce void.
    SharedPointer<TickEvent> bad(new TickEventLambda(-1, EFirstRun::AtOnce, 5, [&thrown](TickEventLambda&, TIME) -> bool {
        ++thrown;
        throw std::runtime_error("bad tick");
    }));
    auto record = std::make_shared<Record>();
    scheduler.AddTickEvent(bad, TIME::Now(), 0);
    // Its three runs are due over 10 ms, time in which the bad event would come up again at its
    // own 5 ms interval if it were not finished.
    scheduler.AddTickEvent(Recorded(record, 3, EFirstRun::AtOnce, 5), TIME::Now(), 0);
    ASSERT_TRUE(Eventually([&] { return record->cancels.load() > 0; }));
    EXPECT_EQ(record->runs.load(), 3);
    EXPECT_TRUE(bad->IsFinished());
    EXPECT_EQ(thrown.load(), 1) << "an event that threw runs no more";
    // Closed first, so that the file is complete when it is read back.
    CloseLogFiles();
    const std::string log = logs.Get("error-log.txt");
    // The line must name the event's type and carry the exception's own text, which is what leads
    // a reader of the log to the cause.
    EXPECT_NE(log.find("[ERROR]: The tick event TickEventLambda threw (bad tick)"), std::string::npos) << log;
}
