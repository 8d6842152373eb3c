#include "world/players/Player.h"

#include <array>
#include <atomic>
#include <deque>
#include <string>

#include "core/GlobalObjects.h"
#include "core/Log.h"

#include "net/NetworkPacket.h"
#include "net/PlayerNetworkData.h"
#include "world/players/PlayerServices.h"

namespace {

// The job-queue stripes: a player's queue and running flag are guarded by one of these, not by
// the player's own lock, so that queueing work for a player never waits for the player.
std::array<SharedMutex, 128> g_jobQueueStripes;
std::atomic<uint32_t> g_nextJobQueueLockIndex{0};

} // namespace

/// The ordered job queue of one player: jobs run one at a time, in the order they were added,
/// on whichever worker drains the queue. Guarded by its job-queue stripe; the stripe is held
/// only to add, take or finish a job, never while one runs.
class PlayerJobQueue {
public:
    PlayerJobQueue() : lock_(g_jobQueueStripes[g_nextJobQueueLockIndex.fetch_add(1) & 0x7F]) {}

    enum class EAdded { Queued, NeedsRunner, Full };

    /// Appends `job` (holding `bytes` of received data); NeedsRunner when no runner is queued or
    /// draining (the caller queues one); Full when the queue holds its most jobs or bytes.
    EAdded Add(const SharedPointer<QueueJob>& job, uint64_t bytes) {
        LOCK guard(lock_);
        if (jobs_.size() >= Player_t::kMaxQueuedPlayerJobs || bytes > Player_t::kMaxQueuedPlayerJobBytes - bytes_)
            return EAdded::Full;
        jobs_.push_back({job, bytes});
        bytes_ += bytes;
        if (hasRunner_)
            return EAdded::Queued; // the runner queued or draining takes it
        hasRunner_ = true;
        return EAdded::NeedsRunner;
    }

    void Run() {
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

    void Drop() {
        std::deque<Entry_t> dropped;
        LOCK guard(lock_);
        dropped.swap(jobs_); // released after the lock
        bytes_ = 0;
    }

    size_t Count() const {
        LOCK guard(lock_);
        return jobs_.size();
    }

private:
    struct Entry_t {
        SharedPointer<QueueJob> job;
        uint64_t bytes = 0;
    };
    SharedMutex& lock_;
    std::deque<Entry_t> jobs_;
    uint64_t bytes_ = 0; // received bytes the queued packets hold
    bool hasRunner_ = false;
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
    if (!job)
        return;
    // A received packet holds its wire bytes until it has run: they count against the queue too.
    const auto* packet = dynamic_cast<const NetworkPacket*>(job.get());
    const PlayerJobQueue::EAdded added = jobs_->Add(job, packet ? packet->GetReceivedBytesMade() : 0);
    if (added == PlayerJobQueue::EAdded::Full) {
        DisconnectFlooding();
        return;
    }
    if (added == PlayerJobQueue::EAdded::NeedsRunner)
        JobManager::AddNewJob(EQueuePriority::TimeCritical, SharedPointer<QueueJob>(new CharacterQueueJob(jobs_)));
}

void Player_t::RunPlayerJobs() {
    jobs_->Run();
}

// Refusing the job alone would lose a client request silently and leave the client going on;
// the connection is failed instead, which the I/O thread turns into the disconnect (and, for a
// player without a connection of its own, the player is disconnected here).
void Player_t::DisconnectFlooding() {
    if (floodReported_.exchange(true))
        return;
    Log(LOGFILE_ERROR, LOG_WARNING,
        "Player " + std::to_string(playerId) + " (account \"" + accountName + "\") has more than " +
            std::to_string(kMaxQueuedPlayerJobs) + " jobs or " + std::to_string(kMaxQueuedPlayerJobBytes >> 20) +
            " MiB waiting; disconnecting.");
    if (PlayerNetworkData_t* record = network.get()) {
        record->connectionState = EConnectionState::Failed;
        if (SharedPointer<NetworkIOThreadSet> set = record->ioSet.Lock())
            set->Wake();
        return;
    }
    LOCK lock(GetMutex());
    Disconnect(lock);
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
void Player_t::Disconnect(LOCK& lock) {
    (void)lock;
    loginState = ELoginState::Gone;
    DropPlayerJobs();
}

void Player_t::CopyAccountFields(const Player_t& other) {
    accountName = other.accountName;
    accountId = other.accountId;
    loginServerAccountId = other.loginServerAccountId;
}

namespace {

SharedPointer<NetworkPeer> CreatePeer(SharedPointer<PlayerNetworkData_t> record) {
    return SharedPointer<NetworkPeer>(new Player_t(std::move(record), ~uint64_t(0), ~uint64_t(0)));
}

SharedPointer<NetworkPeer> HandOverPeer(NetworkPeer& leaving, SharedPointer<PlayerNetworkData_t> record) {
    Player_t& old = static_cast<Player_t&>(leaving); // every peer is made by CreatePeer
    SharedPointer<Player_t> fresh(new Player_t(std::move(record), ~uint64_t(0), ~uint64_t(0)));
    fresh->CopyAccountFields(old);
    fresh->loginState = ELoginState::AccountLoggedIn;
    {
        LOCK guard(old.GetMutex());
        fresh->playTimePerCharacter = old.playTimePerCharacter;
    }
    fresh->accountRank = old.accountRank.load();
    return SharedPointer<NetworkPeer>(fresh);
}

} // namespace

void RegisterPlayerPeers() {
    NetworkPeerFactory::create = CreatePeer;
    NetworkPeerFactory::handOver = HandOverPeer;
}
