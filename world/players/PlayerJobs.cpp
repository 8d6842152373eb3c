#include "world/players/PlayerJobs.h"

#include <cassert>

#include "world/players/Player.h"

PlayerJob::PlayerJob(SharedPointer<Player_t> player_) : player(std::move(player_)) {}

void PlayerJob::AddToQueue(const SharedPointer<QueueJob>& self) {
    if (player)
        player->AddPlayerJob(self);
}

PlayerJobLambda::PlayerJobLambda(SharedPointer<Player_t> player_, Function function)
    : PlayerJob(std::move(player_)), function_(std::move(function)) {
    assert(function_ && "a player job needs something to run");
}
