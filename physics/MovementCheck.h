#pragma once
// The client's movement reports go to the movement check, which decides what of them holds: the
// packet handlers hand each report over as it came, in the player's own job queue, so that two
// reports of one player are never checked at the same time.
#include "core/SharedPointer.h"

class CharacterBase;
class NetworkPacketPlayerPositionReceive;
class NetworkPacketPlayerUniversePositionReceive;

/// Where the movement reports of players go. Installed once by the server (server/Wiring.cpp);
/// called from the workers that run the players' job queues, never holding the player's lock
/// (the check takes it itself).
class MovementCheckHost {
public:
    virtual ~MovementCheckHost() = default;
    /// A report of the player's movement on its terrain (type 9).
    virtual void SetPlayerPosition(const SharedPointer<CharacterBase>& player,
                                   const NetworkPacketPlayerPositionReceive& report) = 0;
    /// A report of the player's position in the universe (type 82).
    virtual void SetPlayerUniversePosition(const SharedPointer<CharacterBase>& player,
                                           const NetworkPacketPlayerUniversePositionReceive& report) = 0;
};
