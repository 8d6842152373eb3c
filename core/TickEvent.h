#pragma once
#include <condition_variable>
#include <mutex>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "core/Mutex.h"
#include "core/SharedPointer.h"
#include "core/Time.h"
#include "platform/Event.h"
#include "platform/Thread.h"

class ThreadWatch;

/// Kind codes of the timed actions, as `TickEvent::GetType` reports them (3 is unused).
enum ETickEventType : int32_t {
    TICKEVENT_CAST_ABILITY = 0,
    TICKEVENT_CAST_ABILITY_SPACESHIP = 1,
    TICKEVENT_CAST_PROFESSION_ABILITY = 2,
    TICKEVENT_DELAYED_DAMAGE = 4,
    TICKEVENT_DELAYED_DAMAGE_SPACESHIP = 5,
    TICKEVENT_NPC_TICK = 6,
    TICKEVENT_SECTOR_NPC_TICK = 7,
    TICKEVENT_HUNGER = 8,
    TICKEVENT_REGENERATION = 9,
    TICKEVENT_CRAFT = 10,
    TICKEVENT_SAVE_PLAYER = 11,
    TICKEVENT_TELEPORT_CAST = 12,
    TICKEVENT_SHUTDOWN = 13,
    TICKEVENT_REMOVE_CHUNK = 14,
    TICKEVENT_SAVE_TERRAIN = 15,
    TICKEVENT_UPDATE_TERRAIN_BLOCKS = 16,
    TICKEVENT_CUMULATIVE_DAMAGE_BUFF = 17,
    TICKEVENT_STACKABLE_BUFF = 18,
    TICKEVENT_CHANNEL = 19,
    TICKEVENT_CHANNEL_SPACESHIP = 20,
    TICKEVENT_QUEST_INTERACTION = 21,
    TICKEVENT_LUA = 22,
    TICKEVENT_LAMBDA = 23,
    TICKEVENT_MOVING_DAMAGE = 24,
    TICKEVENT_MOVING_DAMAGE_SPACESHIP = 25,
};

/// Categories reported by `TickEvent::GetCategory`; the scheduler itself never reads them.
enum ETickEventCategory : int32_t {
    TICKEVENT_CATEGORY_DEFAULT = 1,
    TICKEVENT_CATEGORY_TERRAIN = 5, // terrain block updates, NPC ticks, sector NPC ticks
};

/// Scheduler slots of the process.
enum ETickEventSchedulerSlot : int32_t {
    SCHEDULER_FAST = 0, // 5 ms buckets, time-critical threads
    SCHEDULER_SLOW = 1, // 100 ms buckets, normal priority
};

/// When the first run of a tick event is due, counted from its filing time.
enum class EFirstRun : uint8_t {
    AfterInterval, // one interval after filing
    AtOnce,        // at the filing time
};

/// A timed action run by a `TickEventScheduler`; always held by `SharedPointer<TickEvent>`.
/// Apart from `finished`, the fields are touched only by the thread running the event (and by
/// its creator before it is filed).
class TickEvent {
public:
    /// `remainingRuns` -1 runs without limit.
    TickEvent(int32_t remainingRuns, EFirstRun firstRun, int32_t intervalMs)
        : remainingRuns(remainingRuns), noFirstDelay(firstRun == EFirstRun::AtOnce), interval(intervalMs) {}
    TickEvent(const TickEvent&) = delete;
    TickEvent& operator=(const TickEvent&) = delete;
    virtual ~TickEvent() = default;

    /// Told once by the scheduler when the event has ended (finished or out of runs): detaches
    /// it from its owner. Must not throw.
    virtual void Cancel() = 0;
    /// One run. The event ends itself by `Finish`. An event that throws is logged at ERROR
    /// and finished.
    virtual void DoTickAction() = 0;
    virtual int32_t GetType() const = 0;
    virtual int32_t GetCategory() const { return TICKEVENT_CATEGORY_DEFAULT; }

    /// Ends the event from any thread: it is not run again and is cancelled in its bucket.
    void Finish() { finished.exchange(1); }
    bool IsFinished() const { return finished.load() != 0; }

    int32_t remainingRuns;
    uint64_t runCount = 0;
    bool noFirstDelay;
    int32_t interval; // milliseconds
    TIME due;         // of the next run
    std::atomic<uint8_t> finished{0};
};

/// A tick event built from callables; either may be empty.
class TickEventLambda : public TickEvent {
public:
    /// Receives the event and the due time of the run; returning false finishes the event.
    using Action = std::function<bool(TickEventLambda& event, TIME due)>;
    using CancelFunction = std::function<void(TickEventLambda& event)>;

    TickEventLambda(int32_t remainingRuns, EFirstRun firstRun, int32_t intervalMs, Action action,
                    CancelFunction cancel = {})
        : TickEvent(remainingRuns, firstRun, intervalMs), action_(std::move(action)), cancel_(std::move(cancel)) {}

    void Cancel() override;
    void DoTickAction() override;
    int32_t GetType() const override { return TICKEVENT_LAMBDA; }

private:
    Action action_;
    CancelFunction cancel_;
};

/// Runs tick events when the time bucket of their due time begins, on its own threads.
/// Lock order: pending lock, then batch lock. No scheduler lock is held while an event runs.
class TickEventScheduler {
public:
    /// The events of one bucket, claimed one by one by the scheduler's threads.
    struct Batch {
        std::atomic<uint64_t> completed{0};
        std::atomic<uint64_t> claimed{0};
        std::vector<SharedPointer<TickEvent>> events;
    };

    /// Starts `ThreadCount()` threads at `threadPriority`; each first runs `threadStart` (may be
    /// empty). Throws std::system_error when a thread cannot be started.
    TickEventScheduler(uint64_t tickLengthMs, platform::EThreadPriority threadPriority,
                       std::function<void()> threadStart);
    /// Stops the scheduler (see `Stop`). Must not run on one of its own threads.
    ~TickEventScheduler();
    TickEventScheduler(const TickEventScheduler&) = delete;
    TickEventScheduler& operator=(const TickEventScheduler&) = delete;

    /// max(1, 2 × hardware threads / 3): threads per scheduler.
    static uint64_t ThreadCount();
    /// Threads numbered at or above this park while the server runs on fewer processors.
    static uint64_t ActiveThreadLimit();

    /// Files `event` for its first run (at `now`, or one interval later), moved up to the next
    /// bucket whose number is a multiple of `alignment` when that is not 0. Any thread; an empty
    /// pointer is ignored.
    void AddTickEvent(const SharedPointer<TickEvent>& event, TIME now, uint64_t alignment);

    /// Files `event` on the scheduler in `slot` at `*now` (TIME::Now when null), aligned to
    /// `alignmentMs` / tick length buckets. False, filing nothing, for a bad or empty slot.
    static bool AddTickEventDelayed(const SharedPointer<TickEvent>& event, int32_t slot, const TIME* now,
                                    uint64_t alignmentMs);

    /// Creates the fast and then the slow scheduler in their slots, replacing (and stopping)
    /// any already there.
    static void CreateSchedulers(const std::function<void()>& threadStart);
    /// Empties both slots and stops their schedulers. Must not run on a scheduler thread.
    static void DestroySchedulers();

    /// Sets the stop flag and joins every thread; events still filed are released without
    /// being run or cancelled. Idempotent.
    void Stop();

    uint64_t GetTickLength() const { return tickLength_; }
    TIME GetStart() const { return start_; }
    /// Bucket index of time `t`: 0 before the start, else whole tick lengths since the start.
    uint64_t BucketIndex(TIME t) const;
    /// Whether the last bucket was taken less than 51 ms after it began.
    bool IsOnTime() const { return onTime_.load() != 0; }

private:
    using BucketMap = std::map<uint64_t, std::vector<SharedPointer<TickEvent>>>;

    void ThreadFunc(uint64_t threadNumber, std::function<void()> threadStart);
    /// Runs what it can claim of `batch`; true for the one thread that completes it.
    bool RunBatch(uint64_t bucket, uint64_t threadNumber, Batch& batch);
    /// Waits for the earliest pending bucket to begin and makes it the current batch.
    void Advance();
    TIME BucketStart(uint64_t bucket) const;

    const uint64_t tickLength_;
    const platform::EThreadPriority threadPriority_;
    BucketMap pending_ GUARDED_BY(pendingLock_);
    std::vector<BucketMap> perThread_;    // entry i written only by thread i, read by Advance
    MUTEX pendingLock_;
    SharedMutex batchLock_;
    uint64_t currentBucket_ GUARDED_BY(batchLock_) = 0;
    SharedPointer<Batch> currentBatch_ GUARDED_BY(batchLock_);
    std::vector<std::thread> threads_;
    std::vector<std::unique_ptr<ThreadWatch>> watches_; // one per thread, made before it starts
    bool abandoned_ = false; // a thread was left running at Stop; written by Stop alone
    std::atomic<uint8_t> stop_{0};
    std::atomic<uint8_t> onTime_{1};
    platform::Event stopEvent_{true};     // wakes parked threads at Stop
    platform::Event pendingAdded_;        // wakes Advance: an earlier bucket was filed, or Stop
    // Advance sleeps until the first pending bucket begins, or this long with none.
    static constexpr int64_t kLongestAdvanceWaitMs = 1000;
    // Threads without work sleep until the next batch is made current (or the stop).
    std::mutex batchSignalLock_;
    std::condition_variable batchMadeCurrent_;
    uint64_t batchGeneration_ = 0;        // guarded by batchSignalLock_
    const TIME start_;
};
