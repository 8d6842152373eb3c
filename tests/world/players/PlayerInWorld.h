#pragma once
// The player the tests and benchmarks of a player's own rules (ticks, respawn, saves) start from
// (PlayerInWorld, tests/world/players/support/TestPlayers.h), and the packets of one kind among
// those it was sent.
#include <vector>

#include "net/NetworkPacket.h"
#include "tests/world/players/support/TestPlayers.h"

/// The packets of class `Packet` in `queue` (one send queue the test took), in their order; they
/// live as long as the queue.
template <class Packet> std::vector<Packet*> SentOf(const std::vector<SharedPointer<NetworkPacket>>& queue) {
    std::vector<Packet*> out;
    for (const auto& packet : queue)
        if (auto* p = dynamic_cast<Packet*>(packet.get()))
            out.push_back(p);
    return out;
}
