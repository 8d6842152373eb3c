#include "core/TickEvent.h"

#include "core/Log.h"

#include <algorithm>

#include "core/ServerState.h"
#include "core/ThreadWatch.h"

namespace {

constexpr int64_t kTicksPerMs = 10000;
// A bucket taken later than this after it began counts as the scheduler falling behind.
constexpr int64_t kLateTicks = 51 * kTicksPerMs;

SharedMutex g_slotLock; // never held while a scheduler is stopped
TickEventScheduler* g_slots[2] GUARDED_BY(g_slotLock) = {nullptr, nullptr};

TickEventScheduler* ExchangeSlot(int32_t slot, TickEventScheduler* scheduler) {
    LOCK guard(g_slotLock);
    std::swap(g_slots[slot], scheduler);
    return scheduler;
}

} // namespace

void TickEventLambda::Cancel() {
    if (cancel_)
        cancel_(*this);
}

void TickEventLambda::DoTickAction() {
    if (action_ && !action_(*this, due))
        Finish();
}

TickEventScheduler::TickEventScheduler(uint64_t tickLengthMs, platform::EThreadPriority threadPriority,
                                       std::function<void()> threadStart)
    : tickLength_(std::max<uint64_t>(1, tickLengthMs)), threadPriority_(threadPriority), start_(TIME::Now()) {
    const uint64_t count = ThreadCount();
    perThread_.resize(count);
    threads_.reserve(count);
    for (uint64_t i = 0; i < count; ++i)
        watches_.push_back(std::make_unique<ThreadWatch>());
    try {
        for (uint64_t i = 0; i < count; ++i)
            threads_.emplace_back(&TickEventScheduler::ThreadFunc, this, i, threadStart);
    } catch (...) {
        Stop();
        throw;
    }
}

TickEventScheduler::~TickEventScheduler() { Stop(); }

uint64_t TickEventScheduler::ThreadCount() {
    return std::max<uint64_t>(1, 2 * uint64_t(platform::HardwareThreadCount()) / 3);
}

uint64_t TickEventScheduler::ActiveThreadLimit() {
    return std::max<uint64_t>(1, 2 * uint64_t(ServerState::usableProcessors.load()) / 3);
}

uint64_t TickEventScheduler::BucketIndex(TIME t) const {
    const int64_t ms = (t - start_).ticks / kTicksPerMs;
    return ms < 0 ? 0 : uint64_t(ms) / tickLength_;
}

TIME TickEventScheduler::BucketStart(uint64_t bucket) const {
    return start_ + TIME(int64_t(bucket * tickLength_) * kTicksPerMs);
}

void TickEventScheduler::AddTickEvent(const SharedPointer<TickEvent>& event, TIME now, uint64_t alignment) {
    if (!event)
        return;
    TIME due = event->noFirstDelay ? now : now + TIME(int64_t(event->interval) * kTicksPerMs);
    uint64_t index = BucketIndex(due);
    if (alignment != 0) {
        const uint64_t k = alignment - index % alignment;
        index += k;
        due += TIME(int64_t(k * tickLength_) * kTicksPerMs);
    }
    event->due = due;
    LOCK guard(pendingLock_);
    pending_[index].push_back(event);
    // The advancing thread sleeps until the first bucket it knows of: wake it for an earlier one.
    if (pending_.begin()->first == index)
        pendingAdded_.Set();
}

bool TickEventScheduler::AddTickEventDelayed(const SharedPointer<TickEvent>& event, int32_t slot, const TIME* now,
                                             uint64_t alignmentMs) {
    if (slot < 0 || slot > 1)
        return false;
    // Held shared so that the scheduler cannot be deleted while the event is filed.
    SHAREDLOCK guard(g_slotLock);
    TickEventScheduler* scheduler = g_slots[slot];
    if (scheduler == nullptr)
        return false;
    scheduler->AddTickEvent(event, now != nullptr ? *now : TIME::Now(), alignmentMs / scheduler->tickLength_);
    return true;
}

void TickEventScheduler::CreateSchedulers(const std::function<void()>& threadStart) {
    delete ExchangeSlot(SCHEDULER_FAST, new TickEventScheduler(5, platform::EThreadPriority::TimeCritical, threadStart));
    delete ExchangeSlot(SCHEDULER_SLOW, new TickEventScheduler(100, platform::EThreadPriority::Normal, threadStart));
}

void TickEventScheduler::DestroySchedulers() {
    for (int32_t slot : {SCHEDULER_FAST, SCHEDULER_SLOW}) {
        TickEventScheduler* scheduler = ExchangeSlot(slot, nullptr);
        if (!scheduler)
            continue;
        scheduler->Stop();
        // A thread the stop left behind may still use the scheduler: it is kept for good.
        if (!scheduler->abandoned_)
            delete scheduler;
    }
}

void TickEventScheduler::Stop() {
    if (stop_.exchange(1) != 0)
        return;
    stopEvent_.Set();
    pendingAdded_.Set();
    {
        std::lock_guard<std::mutex> signal(batchSignalLock_);
        ++batchGeneration_;
    }
    batchMadeCurrent_.notify_all();
    for (size_t i = 0; i < threads_.size(); ++i)
        if (!ThreadWatch::JoinUnlessStuck(threads_[i], watches_[i], "A scheduler thread"))
            abandoned_ = true;
    threads_.clear();
    if (abandoned_)
        return; // what the thread left behind may still touch stays as it is
    // The threads are gone; the locks keep the rule that these members change only under them.
    {
        LOCK guard(batchLock_);
        currentBatch_.Reset();
    }
    perThread_.clear();
    LOCK guard(pendingLock_);
    pending_.clear();
}

void TickEventScheduler::ThreadFunc(uint64_t threadNumber, std::function<void()> threadStart) {
    ThreadWatch::Scope watched(*watches_[threadNumber]);
    platform::SetCurrentThreadPriority(threadPriority_);
    if (threadStart)
        threadStart();
    bool advanced = false;
    if (threadNumber == 0) {
        Advance();
        advanced = true;
    }
    uint64_t seenGeneration = 0;
    while (stop_.load() == 0) {
        {
            // Sleep until a batch this thread has not worked on is current: the batch it has
            // done its share of is finished by others, and the next one is made by whoever
            // finishes this one, at its due time.
            std::unique_lock<std::mutex> signal(batchSignalLock_);
            if (!advanced)
                batchMadeCurrent_.wait(signal, [&] { return stop_.load() != 0 || batchGeneration_ != seenGeneration; });
            seenGeneration = batchGeneration_;
        }
        advanced = false;

        uint64_t bucket;
        SharedPointer<Batch> batch;
        {
            SHAREDLOCK guard(batchLock_);
            bucket = currentBucket_;
            batch = currentBatch_;
        }
        if (batch && RunBatch(bucket, threadNumber, *batch)) {
            Advance();
            advanced = true;
        }
        while (stop_.load() == 0 && threadNumber >= ActiveThreadLimit())
            stopEvent_.Wait(1000);
    }
}

bool TickEventScheduler::RunBatch(uint64_t bucket, uint64_t threadNumber, Batch& batch) {
    const TIME end = BucketStart(bucket + 1);
    const uint64_t size = batch.events.size();
    std::vector<SharedPointer<TickEvent>> refile;
    uint64_t processed = 0;
    for (uint64_t n = batch.claimed.fetch_add(1); n < size; n = batch.claimed.fetch_add(1)) {
        SharedPointer<TickEvent>& event = batch.events[n];
        bool filedAgain = false;
        while (event->remainingRuns != 0 && !event->IsFinished()) {
            if (event->remainingRuns > 0)
                --event->remainingRuns;
            ++event->runCount;
            try {
                event->DoTickAction();
            } catch (...) {
                LogThrown("The tick event", typeid(*event));
                event->Finish();
            }
            event->due += TIME(int64_t(event->interval) * kTicksPerMs);
            if (event->remainingRuns == 0 || event->IsFinished())
                break;
            // A non-positive interval would otherwise keep the event running inside this pass.
            if (event->due >= end || event->interval <= 0) {
                refile.push_back(std::move(event));
                filedAgain = true;
                break;
            }
        }
        // An event filed again is told when it ends in a later bucket, so Cancel comes once.
        if (!filedAgain)
            event->Cancel();
        ++processed;
    }
    if (!refile.empty()) {
        BucketMap& mine = perThread_[threadNumber];
        for (SharedPointer<TickEvent>& event : refile) {
            const uint64_t index = BucketIndex(event->due);
            mine[index].push_back(std::move(event));
        }
    }
    if (processed == 0)
        return false;
    return batch.completed.fetch_add(processed) + processed == size;
}

void TickEventScheduler::Advance() {
    while (stop_.load() == 0) {
        LOCK pending(pendingLock_);
        for (BucketMap& mine : perThread_) {
            for (auto& [index, events] : mine) {
                std::vector<SharedPointer<TickEvent>>& target = pending_[index];
                for (SharedPointer<TickEvent>& event : events)
                    target.push_back(std::move(event));
            }
            mine.clear();
        }
        int64_t waitMs = kLongestAdvanceWaitMs;
        if (!pending_.empty()) {
            const auto first = pending_.begin();
            const TIME firstStart = BucketStart(first->first);
            const TIME now = TIME::Now();
            const int64_t remaining = (firstStart - now).ticks;
            // Taken only once the bucket has begun: rounding the wait down would let a bucket
            // start up to a millisecond early, before any of its events is due.
            if (remaining <= 0) {
                onTime_.exchange((now - firstStart).ticks < kLateTicks ? 1 : 0);
                SharedPointer<Batch> batch(new Batch);
                batch->events = std::move(first->second);
                const uint64_t bucket = first->first;
                pending_.erase(first);
                {
                    LOCK switchGuard(batchLock_);
                    currentBatch_ = std::move(batch);
                    currentBucket_ = bucket;
                }
                {
                    std::lock_guard<std::mutex> signal(batchSignalLock_);
                    ++batchGeneration_;
                }
                batchMadeCurrent_.notify_all();
                return;
            }
            waitMs = std::min<int64_t>((remaining + kTicksPerMs - 1) / kTicksPerMs, kLongestAdvanceWaitMs);
        }
        pending.Unlock();
        pendingAdded_.Wait(uint32_t(waitMs));
    }
}
