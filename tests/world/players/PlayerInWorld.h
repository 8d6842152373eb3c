#pragma once
// The player the tests and benchmarks of a player's own rules (ticks, respawn, saves) start from,
// and the packets of one kind among those it was sent.
#include <cstdint>
#include <utility>
#include <vector>

#include "core/Mutex.h"
#include "net/NetworkPacket.h"
#include "net/PlayerNetworkData.h"
#include "world/players/Player.h"

/// Vitals as a test gives them: the maxima and the current values.
struct TestVitals_t {
    uint32_t maxHealth = 0, maxMana = 0, maxFood = 0, maxBreath = 0;
    uint32_t health = 0, mana = 0, food = 0, breath = 0;
};

/// A player in this server's world as character `characterId`, with `vitals`. Its connection
/// keeps what the player is sent until a test takes it; a benchmark passes none, so that
/// sending ends at the recipient.
inline SharedPointer<Player_t> PlayerInWorld(
    uint64_t characterId, const TestVitals_t& vitals,
    SharedPointer<PlayerNetworkData_t> connection = SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)) {
    SharedPointer<Player_t> player(new Player_t(std::move(connection)));
    player->characterId = characterId;
    player->loginState = ELoginState::InWorld;
    LOCK lock(player->GetMutex());
    player->experienceRecord->level = 1; // bare at level 1, the stats give maximum health 1000
    PlayerVitals_t& v = *player->vitals;
    v.maxHealth = vitals.maxHealth, v.maxMana = vitals.maxMana, v.maxFood = vitals.maxFood;
    v.maxBreath = vitals.maxBreath;
    v.health = vitals.health, v.mana = vitals.mana, v.food = vitals.food, v.breath = vitals.breath;
    return player;
}

/// The packets of class `Packet` in `queue` (one send queue the test took), in their order; they
/// live as long as the queue.
template <class Packet> std::vector<Packet*> SentOf(const std::vector<SharedPointer<NetworkPacket>>& queue) {
    std::vector<Packet*> out;
    for (const auto& packet : queue)
        if (auto* p = dynamic_cast<Packet*>(packet.get()))
            out.push_back(p);
    return out;
}
