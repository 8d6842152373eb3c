#pragma once
#include <cstdint>
#include <vector>

#include "net/packets/PacketBase.h"

// The terrain requests of a client. Their fields belong to the terrain world.
// Stand-in (subsystem 11): until chunk sending and block edits are built: each keeps its payload as
// received, and the terrain world reads it there.

/// Types 8 and 53, received: asks for chunks; the handler tells the two types apart.
class NetworkPacketGetChunk final : public SinglePacket<NetworkPacketGetChunk, NetworkSinglePacketReceiveOnly> {
public:
    using SinglePacket::SinglePacket;
    std::vector<uint8_t> request;
    template <class F> auto Fields(F&& f) { return f(Network::RawTail{request}); }
};

/// Type 19, received in the player's queue: block edits.
class NetworkPacketUpdateBlockReceive final
    : public SinglePacket<NetworkPacketUpdateBlockReceive, CharacterNetworkSinglePacket> {
public:
    using SinglePacket::SinglePacket;
    std::vector<uint8_t> request;
    template <class F> auto Fields(F&& f) { return f(Network::RawTail{request}); }
};

/// Type 31, received: model edits.
class NetworkPacketUpdateModelReceive final
    : public SinglePacket<NetworkPacketUpdateModelReceive, NetworkSinglePacketReceiveOnly> {
public:
    using SinglePacket::SinglePacket;
    std::vector<uint8_t> request;
    template <class F> auto Fields(F&& f) { return f(Network::RawTail{request}); }
};
