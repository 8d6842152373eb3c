#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/SharedPointer.h"

/// Job queues, one per priority; lower numbers are woken first.
enum class EQueuePriority : int32_t {
    TimeCritical = 0, // combat steps, NPC decisions, ship movement, time-critical packets
    Normal = 1,       // most client requests, NPC creation and saving, database work
    Low = 2,          // regeneration, chunk NPC files, follow-up chunk work, block edits
    Background = 3,   // world ticks, chunk generation, logins, NPC removal, quest generation
    Generation = 4,   // planet terrain generation
    Remote = 5,       // logins from other servers and temporary players
    Unset = 7,        // a job that was never queued
};

inline constexpr int32_t kQueueCount = 6;

/// A piece of work for the worker threads, held by `SharedPointer`. A job may be queued several
/// times; each queueing gives exactly one run.
class QueueJob {
public:
    QueueJob() = default;
    QueueJob(const QueueJob&) = delete;
    QueueJob& operator=(const QueueJob&) = delete;
    virtual ~QueueJob() = default;

    /// One run. What it throws is logged at ERROR and the run counts as finished.
    virtual void DoJob() = 0;
    /// Appends `self` (this job) to the queue of its priority and wakes a worker. Takes the job lock.
    virtual void AddToQueue(const SharedPointer<QueueJob>& self);

    std::atomic<int32_t> outstanding{0}; // -1 per queued run, +1 per finished run
    std::atomic<int32_t> waiting{0};     // runs queued and not yet taken
    std::atomic<EQueuePriority> priority{EQueuePriority::Unset}; // set by the first queueing
    /// A player waits for this job's result (a login, a world entry, a chunk it asked for): its
    /// queue hands it out before the jobs nobody waits for (generation ahead, saves, upkeep).
    std::atomic<bool> awaited{false};
    /// Threads waiting for this job's runs (JobManager::WaitForJob, WaitForJobAndHelp): a run
    /// that ends or is queued wakes waiters only while this is not 0.
    std::atomic<int32_t> watchers{0};
};

/// Queues a piece of code: runs the callable once per queueing.
class QueueJobLambda : public QueueJob {
public:
    explicit QueueJobLambda(std::function<void()> function) : function_(std::move(function)) {}
    void DoJob() override { function_(); }

private:
    std::function<void()> function_;
};

class TerrainObjectGenerator; // the terrain-object definitions a thread generates with
class LuaPluginManager; // the thread's own script plugin set

/// Owns an object of a type the core does not know; the deleter comes from its subsystem.
template <class T> using ForeignSlot = std::unique_ptr<T, void (*)(T*)>;

/// Per-thread context of every thread that runs game code; touched only by its own thread.
struct QueueThreadMemory_t {
    ForeignSlot<TerrainObjectGenerator> terrainObjects{nullptr, nullptr};
    ForeignSlot<LuaPluginManager> pluginManager{nullptr, nullptr};
    int32_t queue = 0;                  // the worker's queue, 0 on every other thread
    SharedPointer<QueueJob> currentJob; // empty when idle
};

/// The host that fills a new thread context: the terrain objects and the script plugins it holds
/// live above the core. Start-up installs it (server/Wiring.cpp) before any thread context is
/// made; its calls come from the thread that owns the context.
class QueueThreadMemoryHost {
public:
    virtual ~QueueThreadMemoryHost() = default;
    /// Fills the new context `memory`: terrain objects copied from `source` (when it is null,
    /// from the start-up objects, or loaded when there are none yet) and a new plugin set.
    virtual void FillQueueThreadMemory(QueueThreadMemory_t& memory, const TerrainObjectGenerator* source) = 0;
};

/// Gives the calling thread a new context for `queue`, filled by the QueueThreadMemoryHost;
/// replaces and frees the previous one. The context lives until the thread ends.
QueueThreadMemory_t& CreateQueueThreadMemory(const TerrainObjectGenerator* source, int32_t queue);

/// The calling thread's context, made with queue 0 on first use.
QueueThreadMemory_t& GetQueueThreadMemory();

/// Result of `JobManager::WaitForJob`.
enum class EJobWait : int32_t {
    Done = 1,     // no run of the job is pending
    MustHelp = 2, // waiting passively could deadlock (or the pool is stopping): help instead
};

/// The worker pool: per priority one queue, one wake-up event and n worker threads. Each queue
/// has a lock of its own, so the workers of one priority never wait on those of another.
/// At most L = min(n, max(1, 5 × usable processors / 4)) jobs of one queue run at once.
class JobManager {
public:
    /// Queues one run of `job`. Its priority is the one of its first queueing. With a delay the
    /// run is queued by a tick event (fast scheduler below 500 ms, slow one otherwise); when that
    /// scheduler does not exist the run is queued at once. An empty job is ignored.
    static void AddNewJob(EQueuePriority priority, const SharedPointer<QueueJob>& job, uint32_t delayMs = 0);
    /// As AddNewJob, for a job a player waits for: it is taken before every job of its queue
    /// that nobody waits for, whenever those were queued (first in, first out among its kind).
    static void AddAwaitedJob(EQueuePriority priority, const SharedPointer<QueueJob>& job, uint32_t delayMs = 0);
    /// Counts one pending run of `job`, with the priority of its first queueing as AddNewJob
    /// sets it, but hands it to no worker: only the threads that help with the job
    /// (WaitForJobAndHelp, RunOneWaitingRun) run it. For work nobody waits for that must not
    /// take a worker from the jobs someone does wait for. An empty job is ignored.
    static void AddRunForHelpers(EQueuePriority priority, const SharedPointer<QueueJob>& job);

    /// Done when `job` has no pending run. MustHelp at once when the pool is stopping or not
    /// running, or when the caller's own queue number is not lower than the job's priority;
    /// otherwise sleeps until the job is done (or the pool stops).
    static EJobWait WaitForJob(const SharedPointer<QueueJob>& job);

    /// Runs the job's waiting runs on the calling thread and returns when none is pending.
    static void WaitForJobAndHelp(const SharedPointer<QueueJob>& job);

    /// Claims one waiting run of `job` and runs it on the calling thread, as a worker does:
    /// what it throws is logged at ERROR, and the run counts as finished either way. False when
    /// no run was waiting.
    static bool RunOneWaitingRun(QueueJob& job);

    /// Starts `workersPerQueue` workers for each queue; each makes its thread context from
    /// `definitions` (may be null). False when the pool already runs or a thread cannot start.
    static bool Start(uint32_t workersPerQueue, const TerrainObjectGenerator* definitions = nullptr);

    /// Stops and joins every worker (each ends after its current run) and drops the jobs still
    /// queued without running them.
    static void Stop();

    /// The scheduler slot that holds a job queued with this delay until it is due.
    static int32_t SchedulerSlotForDelay(uint32_t delayMs);

    /// n = max(1, 5 × processors / 4).
    static uint32_t WorkersPerQueue(uint32_t processors);
    /// L, the running limit of one queue, from the current usable processor count.
    static uint32_t RunningLimit();

    /// The queue whose wake-up event is next to signal (-1: none), from the queues' counts.
    static int32_t FindQueueToWake();

    /// Jobs taken from the queue whose run has not ended.
    static uint64_t GetRunningCount(EQueuePriority priority);
    /// Entries waiting in the queue.
    static uint64_t GetQueuedCount(EQueuePriority priority);

private:
    /// Waits for the queue's wake-up event, then takes its front job when one is queued and
    /// fewer than L of the queue run. Empty when nothing may be taken.
    static SharedPointer<QueueJob> TakeJob(int32_t queue);

    static void WorkerThread(uint32_t index, uint32_t workersPerQueue, const TerrainObjectGenerator* definitions);
};
