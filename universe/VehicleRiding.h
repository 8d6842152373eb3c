#pragma once
// What riding a vehicle asks of the players beyond what Player_t offers itself.
#include "core/SharedPointer.h"

class NetworkPacket;
class Player_t;

/// A rider's running cast, ended when it gets in. Installed by the composition root; safe for
/// concurrent use.
class VehicleRiderCastHost {
public:
    virtual ~VehicleRiderCastHost() = default;
    /// Ends the player's running cast and returns the notice that tells observers so; empty when
    /// no cast ran. The caller holds the player's lock.
    virtual SharedPointer<NetworkPacket> AbortCast(Player_t& player) = 0;
};
