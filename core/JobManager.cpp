#include "core/JobManager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/Host.h"
#include "core/Log.h"
#include "core/Mutex.h"
#include "core/ServerState.h"
#include "core/ThreadWatch.h"
#include "core/TickEvent.h"
#include "platform/Event.h"
#include "platform/Thread.h"

namespace {

constexpr uint32_t kParkWaitMs = 1000;
constexpr uint32_t kFastSchedulerBelowMs = 500;

// A queue's auto-reset wake-up event. An idle worker sleeps on it until a job is queued for it or
// the pool stops (Stop sets every queue's event): no time-out, so an idle server's workers cost
// nothing. It holds no lock: a condition variable's mutex would be one more lock that every
// worker of the queue takes at each wake-up, set and sleep, and a signal nobody sleeps for
// costs one atomic exchange.
class WakeEvent {
public:
    // Lets one sleeper through, or the next Wait when nobody sleeps.
    void Set() {
        if (signalled_.exchange(1) == 0 && sleepers_.load() != 0)
            signalled_.notify_one();
    }
    // Returns with the signal consumed.
    void Wait() {
        for (;;) {
            uint32_t set = 1;
            if (signalled_.compare_exchange_strong(set, 0))
                return;
            // Counted before the value is looked at again: a Set that finds no sleeper has
            // already stored the signal that wait() then sees.
            sleepers_.fetch_add(1);
            signalled_.wait(0);
            sleepers_.fetch_sub(1);
        }
    }

private:
    std::atomic<uint32_t> signalled_{0};
    std::atomic<uint32_t> sleepers_{0};
};

// One priority's queue. Its lock guards only its own lists and is never held while a job runs:
// a take or an append of one priority never waits for the workers of another.
struct JobQueue {
    MUTEX lock;
    std::deque<SharedPointer<QueueJob>> awaited GUARDED_BY(lock); // jobs a player waits for
    std::deque<SharedPointer<QueueJob>> others GUARDED_BY(lock);
    std::atomic<uint64_t> size{0}; // both lists' entries, read by the wake-up rule without the lock
};

struct JobState {
    JobQueue queues[kQueueCount];
    WakeEvent wake[kQueueCount];
    std::atomic<uint64_t> running[kQueueCount] = {};

    MUTEX lifecycleLock; // serialises Start and Stop
    std::vector<std::thread> workers GUARDED_BY(lifecycleLock);
    // One per worker, made before the workers start; an abandoned worker's watch is kept.
    std::vector<std::unique_ptr<ThreadWatch>> watches;
    std::atomic<uint32_t> workersPerQueue{0}; // 0 while the pool does not run
    std::atomic<bool> stopWorkers{false};
    // Counts the starts and stops of the pool: a worker that a stop left behind ends, should it
    // ever come back, instead of touching the counts or joining a later pool.
    std::atomic<uint64_t> generation{0};
    platform::Event park{true}; // set only to release parked workers at Stop
};

JobState& Jobs() {
    // Never destroyed: workers of a process that ends without Stop may still be using it.
    static JobState* const state = new JobState;
    return *state;
}

thread_local std::unique_ptr<QueueThreadMemory_t> t_memory;

int32_t QueueIndex(EQueuePriority priority) {
    const int32_t index = static_cast<int32_t>(priority);
    return index >= 0 && index < kQueueCount ? index : static_cast<int32_t>(EQueuePriority::Normal);
}

bool Stopping() {
    return ServerState::IsStopping() || Jobs().stopWorkers.load();
}

// Wakes the threads that wait for a job to finish (WaitForJob, WaitForJobAndHelp) when one of its
// runs finishes or is queued. Costs one atomic load of the job while nobody waits for it.
class JobProgress {
public:
    void Notify(const QueueJob& job) {
        if (job.watchers.load() != 0)
            NotifyAll();
    }
    void NotifyAll() {
        std::lock_guard<std::mutex> guard(lock_);
        changed_.notify_all();
    }
    // Waits until `done` or `timeoutMs`; `done` is checked under the lock, so no change is missed.
    template <class F> void WaitUntil(QueueJob& job, F done, uint32_t timeoutMs) {
        job.watchers.fetch_add(1);
        {
            std::unique_lock<std::mutex> guard(lock_);
            changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), done);
        }
        job.watchers.fetch_sub(1);
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
};

// A waiter waits on the stripe of its job, and only a run of a job somebody waits for wakes the
// waiters of its stripe: otherwise every run that ends anywhere in the pool while any thread
// waits would take the same lock and wake every thread that waits for any job.
constexpr size_t kProgressStripes = 64;

JobProgress* ProgressStripes() {
    static JobProgress* const stripes = new JobProgress[kProgressStripes]; // outlives workers, as Jobs() does
    return stripes;
}

JobProgress& Progress(const QueueJob& job) {
    const uint64_t address = reinterpret_cast<uintptr_t>(&job);
    return ProgressStripes()[(address >> 4) * 0x9E3779B97F4A7C15ull >> 58]; // 64 stripes
}

void NotifyAllProgress() {
    for (size_t i = 0; i < kProgressStripes; ++i)
        ProgressStripes()[i].NotifyAll();
}

// A waiter looks at the stop flags this often even when no run finishes.
constexpr uint32_t kProgressWaitMs = 100;

// Runs after every append, take and end of a run. The queues' counts are atomic, and each change
// is followed by its own run of the rule, so the last change is always seen by a later run.
void WakeNextQueue(JobState& jobs, int32_t queue) {
    if (queue >= 0)
        jobs.wake[queue].Set();
}

// Counts one more running job of `queue` unless L run already; the limit is checked where the
// counter changes, as several wake-ups may be in flight.
bool ClaimRunningSlot(JobState& jobs, int32_t queue) {
    const uint64_t limit = JobManager::RunningLimit();
    uint64_t running = jobs.running[queue].load();
    while (running < limit)
        if (jobs.running[queue].compare_exchange_weak(running, running + 1))
            return true;
    return false;
}

platform::EThreadPriority ThreadPriorityOfQueue(int32_t queue) {
    switch (queue) {
    case 0: return platform::EThreadPriority::Highest;
    case 1:
    case 5: return platform::EThreadPriority::Normal;
    case 2: return platform::EThreadPriority::Lowest;
    default: return platform::EThreadPriority::Background;
    }
}

} // namespace

void QueueJob::AddToQueue(const SharedPointer<QueueJob>& self) {
    JobState& jobs = Jobs();
    JobQueue& queue = jobs.queues[QueueIndex(self->priority.load())];
    {
        LOCK guard(queue.lock);
        (self->awaited.load() ? queue.awaited : queue.others).push_back(self);
        queue.size.fetch_add(1);
    }
    WakeNextQueue(jobs, JobManager::FindQueueToWake());
}

QueueThreadMemory_t& CreateQueueThreadMemory(const TerrainObjectGenerator* source, int32_t queue) {
    auto memory = std::make_unique<QueueThreadMemory_t>();
    memory->queue = queue;
    Host<QueueThreadMemoryHost>::Get().FillQueueThreadMemory(*memory, source);
    t_memory = std::move(memory);
    return *t_memory;
}

QueueThreadMemory_t& GetQueueThreadMemory() {
    if (!t_memory)
        return CreateQueueThreadMemory(nullptr, 0);
    return *t_memory;
}

namespace {

/// Counts one more pending run of `job` (the first priority it is given stays its own) and wakes
/// the threads that wait for runs.
void CountPendingRun(EQueuePriority priority, QueueJob& job) {
    EQueuePriority unset = EQueuePriority::Unset;
    job.priority.compare_exchange_strong(unset, static_cast<EQueuePriority>(QueueIndex(priority)));
    job.outstanding.fetch_sub(1);
    job.waiting.fetch_add(1);
    Progress(job).Notify(job);
}

} // namespace

void JobManager::AddNewJob(EQueuePriority priority, const SharedPointer<QueueJob>& job, uint32_t delayMs) {
    if (!job)
        return;
    CountPendingRun(priority, *job);
    if (delayMs == 0) {
        job->AddToQueue(job);
        return;
    }
    const int32_t interval = static_cast<int32_t>(std::min<uint32_t>(delayMs, INT32_MAX));
    SharedPointer<TickEvent> event(new TickEventLambda(1, EFirstRun::AfterInterval, interval, [job](TickEventLambda&, TIME) {
        job->AddToQueue(job);
        return true;
    }));
    const int32_t slot = SchedulerSlotForDelay(delayMs);
    // Without a scheduler the run would never be queued while its counts already say it is
    // pending, and anyone waiting for the job would hang: run it without the delay instead.
    if (!TickEventScheduler::AddTickEventDelayed(event, slot, nullptr, 0))
        job->AddToQueue(job);
}

void JobManager::AddAwaitedJob(EQueuePriority priority, const SharedPointer<QueueJob>& job, uint32_t delayMs) {
    if (!job)
        return;
    job->awaited.store(true);
    AddNewJob(priority, job, delayMs);
}

void JobManager::AddRunForHelpers(EQueuePriority priority, const SharedPointer<QueueJob>& job) {
    if (job)
        CountPendingRun(priority, *job); // a helper asleep in WaitForJobAndHelp takes it
}

EJobWait JobManager::WaitForJob(const SharedPointer<QueueJob>& job) {
    if (job->outstanding.load() == 0)
        return EJobWait::Done;
    if (Stopping() || Jobs().workersPerQueue.load() == 0)
        return EJobWait::MustHelp;
    const int32_t ownQueue = t_memory ? t_memory->queue : 0;
    if (ownQueue >= static_cast<int32_t>(job->priority.load()))
        return EJobWait::MustHelp;
    for (;;) {
        Progress(*job).WaitUntil(*job, [&] { return job->outstanding.load() == 0 || Stopping(); }, kProgressWaitMs);
        if (job->outstanding.load() == 0)
            return EJobWait::Done;
        if (Stopping() || Jobs().workersPerQueue.load() == 0)
            return EJobWait::MustHelp;
    }
}

void JobManager::WaitForJobAndHelp(const SharedPointer<QueueJob>& job) {
    SharedPointer<QueueJob> previous;
    if (t_memory) {
        previous = t_memory->currentJob;
        t_memory->currentJob = job;
    }
    while (job->outstanding.load() != 0) {
        if (job->waiting.load() <= 0)
            Progress(*job).WaitUntil(*job, [&] { return job->outstanding.load() == 0 || job->waiting.load() > 0; },
                                     kProgressWaitMs);
        while (JobManager::RunOneWaitingRun(*job)) {
        }
    }
    if (t_memory)
        t_memory->currentJob = std::move(previous);
}

bool JobManager::RunOneWaitingRun(QueueJob& job) {
    int32_t waiting = job.waiting.load();
    while (waiting > 0) {
        if (job.waiting.compare_exchange_weak(waiting, waiting - 1)) {
            // One bad packet or record must not end the process for every player.
            try {
                job.DoJob();
            } catch (...) {
                LogThrown("The job", typeid(job));
            }
            job.outstanding.fetch_add(1);
            Progress(job).Notify(job);
            return true;
        }
    }
    return false;
}

int32_t JobManager::SchedulerSlotForDelay(uint32_t delayMs) {
    return delayMs < kFastSchedulerBelowMs ? SCHEDULER_FAST : SCHEDULER_SLOW;
}

uint32_t JobManager::WorkersPerQueue(uint32_t processors) {
    return std::max<uint32_t>(1, 5 * processors / 4);
}

uint32_t JobManager::RunningLimit() {
    const uint32_t limit = std::max<uint32_t>(1, 5 * ServerState::usableProcessors.load() / 4);
    // More than n would let a queue whose workers are all busy keep the wake-up from the next one.
    const uint32_t workers = Jobs().workersPerQueue.load();
    return workers != 0 ? std::min(limit, workers) : limit;
}

int32_t JobManager::FindQueueToWake() {
    JobState& jobs = Jobs();
    const uint32_t limit = RunningLimit();
    for (int32_t queue = 0; queue < kQueueCount; ++queue)
        if (jobs.queues[queue].size.load() != 0 && jobs.running[queue].load() < limit)
            return queue;
    return -1;
}

namespace {

// The front job of `queue` (awaited ones first) when fewer than L of it run, counted as running;
// then the wake-up rule. Empty when nothing may be taken.
SharedPointer<QueueJob> TakeFront(JobState& jobs, int32_t queue) {
    SharedPointer<QueueJob> job;
    JobQueue& lists = jobs.queues[queue];
    {
        LOCK guard(lists.lock);
        std::deque<SharedPointer<QueueJob>>& from = lists.awaited.empty() ? lists.others : lists.awaited;
        if (!from.empty() && ClaimRunningSlot(jobs, queue)) {
            job = std::move(from.front());
            from.pop_front();
            lists.size.fetch_sub(1);
        }
    }
    WakeNextQueue(jobs, JobManager::FindQueueToWake());
    return job;
}

} // namespace

SharedPointer<QueueJob> JobManager::TakeJob(int32_t queue) {
    JobState& jobs = Jobs();
    jobs.wake[queue].Wait();
    return TakeFront(jobs, queue);
}

void JobManager::WorkerThread(uint32_t index, uint32_t workersPerQueue, const TerrainObjectGenerator* definitions) {
    JobState& jobs = Jobs();
    const int32_t queue = static_cast<int32_t>(index / workersPerQueue);
    const uint32_t slot = index % workersPerQueue;
    const uint64_t generation = jobs.generation.load();
    ThreadWatch::Scope watched(*jobs.watches[index]);
    QueueThreadMemory_t& memory = CreateQueueThreadMemory(definitions, queue);
    platform::SetCurrentThreadPriority(ThreadPriorityOfQueue(queue));

    while (!Stopping() && jobs.generation.load() == generation) {
        SharedPointer<QueueJob> job = TakeJob(queue);
        while (job) {
            memory.currentJob = job;
            JobManager::RunOneWaitingRun(*job); // a job whose runs were all taken by helpers is skipped
            if (jobs.generation.load() != generation)
                return; // left behind by a stop: the pool's counts are no longer this worker's
            jobs.running[queue].fetch_sub(1);
            const int32_t next = FindQueueToWake();
            // When the rule would wake this very queue, this worker, awake already, is the one
            // that takes the signal: handing it to a sleeping worker and going to sleep would
            // cost two thread switches a job and keep both workers' caches cold.
            if (next == queue && !Stopping() && slot < RunningLimit())
                job = TakeFront(jobs, queue);
            else {
                WakeNextQueue(jobs, next);
                job.Reset();
            }
            memory.currentJob = job;
        }
        while (!Stopping() && slot >= RunningLimit())
            jobs.park.Wait(kParkWaitMs);
    }
    // Pass the stop on to the next worker asleep on this queue's event.
    jobs.wake[queue].Set();
}

bool JobManager::Start(uint32_t workersPerQueue, const TerrainObjectGenerator* definitions) {
    JobState& jobs = Jobs();
    LOCK guard(jobs.lifecycleLock);
    if (!jobs.workers.empty())
        return false;
    const uint32_t n = std::max<uint32_t>(1, workersPerQueue);
    jobs.stopWorkers.store(false);
    jobs.park.Reset();
    jobs.workersPerQueue.store(n);
    jobs.generation.fetch_add(1);
    jobs.watches.clear();
    for (uint32_t i = 0; i < n * kQueueCount; ++i)
        jobs.watches.push_back(std::make_unique<ThreadWatch>());
    try {
        for (uint32_t i = 0; i < n * kQueueCount; ++i)
            jobs.workers.emplace_back(&JobManager::WorkerThread, i, n, definitions);
    } catch (const std::system_error&) {
        guard.Unlock();
        Stop();
        return false;
    }
    return true;
}

void JobManager::Stop() {
    JobState& jobs = Jobs();
    LOCK guard(jobs.lifecycleLock);
    jobs.stopWorkers.store(true);
    NotifyAllProgress();
    jobs.park.Set();
    for (WakeEvent& wake : jobs.wake)
        wake.Set();
    for (size_t i = 0; i < jobs.workers.size(); ++i)
        ThreadWatch::JoinUnlessStuck(jobs.workers[i], jobs.watches[i], "A worker thread");
    jobs.workers.clear();
    jobs.watches.clear();
    jobs.generation.fetch_add(1);
    jobs.workersPerQueue.store(0);
    std::deque<SharedPointer<QueueJob>> dropped[2 * kQueueCount]; // released after the locks
    for (int32_t queue = 0; queue < kQueueCount; ++queue) {
        JobQueue& lists = jobs.queues[queue];
        LOCK guard(lists.lock);
        dropped[2 * queue].swap(lists.awaited);
        dropped[2 * queue + 1].swap(lists.others);
        lists.size.store(0);
        jobs.running[queue].store(0);
    }
}

uint64_t JobManager::GetRunningCount(EQueuePriority priority) {
    return Jobs().running[QueueIndex(priority)].load();
}

uint64_t JobManager::GetQueuedCount(EQueuePriority priority) {
    return Jobs().queues[QueueIndex(priority)].size.load();
}
