#pragma once
// Where the check of a player's movement in space (type 82 reports) goes once the player side has
// screened the report: to the universe, which owns the vehicles and ships a player steers there.
#include "core/Mutex.h"
#include "core/SharedPointer.h"

class NetworkPacketPlayerUniversePositionReceive;
class Player_t;

/// The universe's side of the space movement check: finds what the player steers (its vehicle
/// in space or its piloted ship) and replays the report on it. Implemented by the universe,
/// installed by the server (server/Wiring.cpp).
class PlayerSpaceMovementHost {
public:
    virtual ~PlayerSpaceMovementHost() = default;
    /// Replays `report` of `player` (its rotation and client time are finite). Called holding the player's lock in `playerLock`, which it may release and take
    /// again; whether it is held on return the guard tells.
    virtual void MoveInSpace(const SharedPointer<Player_t>& player, Lockable& playerLock,
                             const NetworkPacketPlayerUniversePositionReceive& report) = 0;
};
