#pragma once
// What a player's connection was sent, for tests that check a player's packets without the
// inventory fixture's item definitions.
#include <array>
#include <vector>

#include "core/Mutex.h"
#include "core/SharedPointer.h"
#include "net/NetworkPacket.h"
#include "net/PlayerNetworkData.h"
#include "world/players/Player.h"

namespace InventoryTest {

/// Every packet each send queue of the player's connection holds, taken off the queues.
inline std::array<std::vector<SharedPointer<NetworkPacket>>, kSendQueueCount> TakeSent(Player_t& player) {
    std::array<std::vector<SharedPointer<NetworkPacket>>, kSendQueueCount> sent;
    {
        LOCK lock(player.connection->sendLock);
        for (int q = 0; q < kSendQueueCount; ++q)
            for (const auto& entry : player.connection->sendQueues[q])
                sent[q].push_back(entry->packet);
    }
    ClearSendQueues(player);
    return sent;
}

/// True when no send queue of the player's connection holds a packet (every queue is emptied).
inline bool NothingSent(Player_t& player) {
    for (const auto& queue : TakeSent(player))
        if (!queue.empty())
            return false;
    return true;
}

} // namespace InventoryTest
