#pragma once
// The player the tests and benchmarks of a player's own rules (ticks, respawn, saves) start from.
#include <cstdint>

#include "core/Mutex.h"
#include "net/PlayerNetworkData.h"
#include "world/players/Player.h"

/// A player in this server's world as character `characterId`, with `vitals` (maxima and current
/// values). Its connection keeps what the player is sent until a test takes it; a benchmark
/// passes none, so that sending ends at the recipient.
inline SharedPointer<Player_t> PlayerInWorld(
    uint64_t characterId, const PlayerVitals_t& vitals,
    SharedPointer<PlayerNetworkData_t> connection = SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)) {
    SharedPointer<Player_t> player(new Player_t(std::move(connection)));
    player->characterId = characterId;
    player->loginState = ELoginState::InWorld;
    LOCK lock(player->GetMutex());
    *player->vitals = vitals;
    return player;
}
