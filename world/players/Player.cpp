#include "world/players/Player.h"

#include <deque>

#include "core/GlobalObjects.h"

#include "net/NetworkPacket.h"
#include "net/PlayerNetworkData.h"

/// The ordered job queue of one player: at most one of its jobs is queued with the job manager
/// at a time, and it is queued again while jobs remain.
class PlayerJobQueue {
public:
    void Add(const SharedPointer<PlayerJobQueue>& self, const SharedPointer<QueueJob>& job) {
        {
            LOCK guard(lock_);
            jobs_.push_back(job);
            if (scheduled_)
                return;
            scheduled_ = true;
        }
        Schedule(self, job->priority.load());
    }

    void Drop() {
        std::deque<SharedPointer<QueueJob>> dropped;
        LOCK guard(lock_);
        dropped.swap(jobs_); // released after the lock
    }

    size_t Count() const {
        LOCK guard(lock_);
        return jobs_.size();
    }

private:
    static void Schedule(const SharedPointer<PlayerJobQueue>& self, EQueuePriority priority) {
        if (priority == EQueuePriority::Unset)
            priority = EQueuePriority::Normal;
        JobManager::AddNewJob(priority, SharedPointer<QueueJob>(new QueueJobLambda([self] { self->RunNext(self); })));
    }

    // Runs the oldest job (one queued run of it, claimed as a worker claims it), then queues
    // itself again for the next one so that a busy player does not hold a worker.
    void RunNext(const SharedPointer<PlayerJobQueue>& self) {
        SharedPointer<QueueJob> job;
        {
            LOCK guard(lock_);
            if (jobs_.empty()) {
                scheduled_ = false;
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        JobManager::RunOneWaitingRun(*job);
        EQueuePriority next = EQueuePriority::Unset;
        {
            LOCK guard(lock_);
            if (jobs_.empty()) {
                scheduled_ = false;
                return;
            }
            next = jobs_.front()->priority.load();
        }
        Schedule(self, next);
    }

    mutable MUTEX lock_;
    std::deque<SharedPointer<QueueJob>> jobs_;
    bool scheduled_ = false;
};

Player_t::Player_t(SharedPointer<PlayerNetworkData_t> network_, uint64_t playerId_, uint64_t recipientId_)
    : network(std::move(network_)), playerId(playerId_), recipientId(recipientId_), jobs_(new PlayerJobQueue) {}

Player_t::~Player_t() = default;

PlayerNetworkData_t* Player_t::GetNetworkData() const {
    return network.get();
}

bool Player_t::IsRemovedFromWorld() const {
    const ELoginState state = loginState.load();
    return state == ELoginState::LeavingWorld || state == ELoginState::Gone;
}

void Player_t::AddPlayerJob(const SharedPointer<QueueJob>& job) {
    if (job)
        jobs_->Add(jobs_, job);
}

void Player_t::DropPlayerJobs() {
    jobs_->Drop();
}

size_t Player_t::GetPlayerJobCount() const {
    return jobs_->Count();
}

SharedMutex& Player_t::GetMutex(uint64_t playerId) {
    return GlobalLocks::players[GlobalLocks::PlayerLockIndex(uint32_t(playerId))];
}

SharedMutex& Player_t::GetInventoryMutex(uint64_t playerId) {
    return GlobalLocks::players[GlobalLocks::PlayerInventoryLockIndex(uint32_t(playerId))];
}

// Least implementation until the players' life cycle lands: the player leaves for good (so
// nothing more is sent to it) and its queued jobs are dropped; leaving the other-server link
// and the logout work come with that code.
void Player_t::Disconnect(const SharedPointer<Player_t>& player, LOCK& lock) {
    (void)lock;
    if (!player)
        return;
    player->loginState = ELoginState::Gone;
    player->DropPlayerJobs();
}

void Player_t::CopyAccountFields(const Player_t& other) {
    accountName = other.accountName;
    accountId = other.accountId;
    loginServerAccountId = other.loginServerAccountId;
}
