#pragma once
// Whether a character plays in this world, for LAN discovery answers, comes from the players
// above the network layer: server/Wiring.cpp installs it (core/Host.h).
#include <array>
#include <cstdint>

/// The player facts a discovery answer carries. Safe to call from the discovery thread.
class DiscoveryPlayers {
public:
    virtual ~DiscoveryPlayers() = default;
    /// True while a character is registered in the world under `playerKey`.
    virtual bool IsPlayerKeyInWorld(const std::array<uint64_t, 8>& playerKey) = 0;
};
