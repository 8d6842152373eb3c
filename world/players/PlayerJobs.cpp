#include "world/players/PlayerJobs.h"

#include <array>
#include <atomic>
#include <cassert>

#include "net/NetworkPeer.h"
#include "world/players/PlayerHandle.h"

PlayerJob::PlayerJob(SharedPointer<Player_t> player_) : player(std::move(player_)) {}

void PlayerJob::AddToQueue(const SharedPointer<QueueJob>& self) {
    if (player)
        PlayerAsPeer(player)->AddPlayerJob(self);
}

PlayerJobLambda::PlayerJobLambda(SharedPointer<Player_t> player_, Function function)
    : PlayerJob(std::move(player_)), function_(std::move(function)) {
    assert(function_ && "a player job needs something to run");
}

namespace {

// The job-queue stripes: each queue takes the next one, so that queues share a stripe only by
// the order they were made in.
std::array<SharedMutex, 128> g_jobQueueStripes;
std::atomic<uint32_t> g_nextJobQueueLockIndex{0};

} // namespace

PlayerJobQueue::PlayerJobQueue() : lock_(g_jobQueueStripes[g_nextJobQueueLockIndex.fetch_add(1) & 0x7F]) {}

PlayerJobQueue::EAdded PlayerJobQueue::Add(const SharedPointer<QueueJob>& job, uint64_t bytes, size_t maxJobs,
                                           uint64_t maxBytes) {
    LOCK guard(lock_);
    if (jobs_.size() >= maxJobs || bytes > maxBytes - bytes_)
        return EAdded::Full;
    jobs_.push_back({job, bytes});
    bytes_ += bytes;
    if (hasRunner_)
        return EAdded::Queued; // the runner queued or draining takes it
    hasRunner_ = true;
    return EAdded::NeedsRunner;
}

void PlayerJobQueue::Run() {
    LOCK guard(lock_);
    while (!jobs_.empty()) {
        SharedPointer<QueueJob> job = std::move(jobs_.front().job);
        bytes_ -= jobs_.front().bytes;
        jobs_.pop_front();
        guard.Unlock();
        JobManager::RunOneWaitingRun(*job); // skipped when its run was already taken
        job.Release();
        guard.Relock();
    }
    hasRunner_ = false;
}

void PlayerJobQueue::Drop() {
    std::deque<Entry_t> dropped;
    LOCK guard(lock_);
    dropped.swap(jobs_); // released after the lock
    bytes_ = 0;
}

size_t PlayerJobQueue::Count() const {
    LOCK guard(lock_);
    return jobs_.size();
}
