#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>

#include "core/JobManager.h"
#include "core/Mutex.h"
#include "core/SharedPointer.h"

class Player_t;

/// Work that must run in a player's own ordered job queue (after every job queued for the
/// player before it, never beside one). Queueing it with JobManager::AddNewJob appends it to
/// the player's queue. Any thread may queue it.
class PlayerJob : public QueueJob {
public:
    explicit PlayerJob(SharedPointer<Player_t> player);
    /// Appends the job to its player's queue (`Player_t::AddPlayerJob`).
    void AddToQueue(const SharedPointer<QueueJob>& self) override;

    const SharedPointer<Player_t> player;
};

/// A player job that runs a callable with its player.
class PlayerJobLambda final : public PlayerJob {
public:
    using Function = std::function<void(const SharedPointer<Player_t>& player)>;
    /// `function` must not be empty.
    PlayerJobLambda(SharedPointer<Player_t> player, Function function);
    void DoJob() override { function_(player); }

private:
    Function function_;
};

/// The ordered job queue of one player: jobs run one at a time, in the order they were added,
/// on whichever worker drains the queue. Its state is guarded by its job-queue stripe, not by
/// the player's own lock, so that queueing work for a player never waits for the player; the
/// stripe is held only to add, take or finish a job, never while one runs. Safe for concurrent
/// use. Held by SharedPointer (the player and its queued runner).
class PlayerJobQueue {
public:
    /// A queue on the next of the job-queue stripes.
    PlayerJobQueue();

    enum class EAdded { Queued, NeedsRunner, Full };

    /// Appends `job` (holding `bytes` of received data); NeedsRunner when no runner is queued or
    /// draining (the caller queues one); Full, adding nothing, when the queue would hold more
    /// than `maxJobs` jobs or `maxBytes` bytes.
    EAdded Add(const SharedPointer<QueueJob>& job, uint64_t bytes, size_t maxJobs, uint64_t maxBytes)
        EXCLUDES(lock_);
    /// Runs the queued jobs in order, including those added meanwhile, until the queue is empty.
    void Run() EXCLUDES(lock_);
    /// Forgets every queued job (released after the stripe).
    void Drop() EXCLUDES(lock_);
    /// Jobs waiting.
    size_t Count() const EXCLUDES(lock_);

    /// The job-queue stripe that guards this queue.
    SharedMutex& GetLock() const RETURN_CAPABILITY(lock_) { return lock_; }

private:
    struct Entry_t {
        SharedPointer<QueueJob> job;
        uint64_t bytes = 0;
    };
    SharedMutex& lock_;
    std::deque<Entry_t> jobs_ GUARDED_BY(lock_);
    uint64_t bytes_ GUARDED_BY(lock_) = 0; // received bytes the queued packets hold
    bool hasRunner_ GUARDED_BY(lock_) = false;
};

/// The runner of a player's queue, queued at priority 0 when a job arrives at a queue that has
/// none; it drains the queue, including the jobs added while it runs.
class CharacterQueueJob final : public QueueJob {
public:
    explicit CharacterQueueJob(SharedPointer<PlayerJobQueue> queue) : queue_(std::move(queue)) {}
    void DoJob() override { queue_->Run(); }

private:
    SharedPointer<PlayerJobQueue> queue_;
};
