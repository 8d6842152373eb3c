#pragma once
// Talent-point requests, and what they need to know of the spaceships.
#include <cstdint>
#include <map>
#include <string>

#include "world/players/PlayerHandle.h"

/// Whether a player stands aboard its own spaceship, where talent ranks may be lowered or
/// cleared: the ship its character context names is at the space location of the player's
/// terrain and belongs to the player. The spaceships implement it; tests install fakes.
class OwnShipPresenceHost {
public:
    virtual ~OwnShipPresenceHost() = default;
    /// Called under the player's lock.
    virtual bool IsAboardOwnShip(const Player_t& player) = 0;
};

/// Replaces the ranks of `weaponType`'s talents by `requested` and answers the player with them,
/// or changes and sends nothing when the request is not allowed (weapon level below 10, unknown
/// weapon type or talent, a rank above the talent's last, lowering a rank away from the own
/// ship, too many points, a tier not reached, a dependency or a conflict). Takes the player's
/// lock.
void SetTalentPoints(const SharedPointer<Player_t>& player, const std::string& weaponType,
                     const std::map<uint64_t, uint8_t>& requested);
