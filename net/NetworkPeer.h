#pragma once
#include <cstdint>

#include "core/SharedPointer.h"

class QueueJob;
struct PlayerNetworkData_t;

/// What the network layer needs of the object that owns a connection: the player object
/// (`Player_t`, which implements this). Kept narrow so that the network layer does not depend
/// on the game objects above it.
class NetworkPeer {
public:
    virtual ~NetworkPeer() = default;

    /// The connection record; null for an object without a connection.
    virtual PlayerNetworkData_t* GetNetworkData() const = 0;
    /// True once the player has left the world (nothing is sent to it any more).
    virtual bool IsRemovedFromWorld() const = 0;
    /// True for a connection of another game server that carries several players.
    virtual bool IsLinkConnection() const = 0;
    /// The player id that packets addressed to this peer carry in their header (all ones for a
    /// direct connection).
    virtual uint64_t GetRecipientId() const = 0;
    /// Appends `job` to the player's own ordered job queue; jobs of one player run one after
    /// the other.
    virtual void AddPlayerJob(const SharedPointer<QueueJob>& job) = 0;
};
