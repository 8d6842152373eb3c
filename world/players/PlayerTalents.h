#pragma once
// What a talent-point request needs to know of the spaceships.
class Player_t;

/// Whether a player stands aboard its own spaceship, where talent ranks may be lowered or
/// cleared: the ship its character context names is at the space location of the player's
/// terrain and belongs to the player. The spaceships implement it; tests install fakes.
class OwnShipPresenceHost {
public:
    virtual ~OwnShipPresenceHost() = default;
    /// Called under the player's lock.
    virtual bool IsAboardOwnShip(const Player_t& player) = 0;
};
