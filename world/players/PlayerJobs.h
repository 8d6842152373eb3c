#pragma once
#include <functional>

#include "core/JobManager.h"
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
