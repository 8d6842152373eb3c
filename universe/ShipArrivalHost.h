#pragma once
// What follows when a player's ship reaches the space object its course led to.
#include "core/SharedPointer.h"
#include "core/Vector.h"

class Player_t;
class SpaceShip;

/// The ship side of an arrival at a space object. Installed by the composition root
/// (server/Wiring.cpp); safe for concurrent use.
class ShipArrivalHost {
public:
    virtual ~ShipArrivalHost() = default;
    /// Runs the arrival of `ship`, with `player` aboard, at the object `arrivedAt` its course
    /// ended at. Called from a priority-3 job without any lock held.
    virtual void HandleArrival(const SharedPointer<SpaceShip>& ship, const SharedPointer<Player_t>& player,
                               const SpaceLocationKey& arrivedAt) = 0;
};
