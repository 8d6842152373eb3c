#pragma once
// The arrival of a player's ship at a planet, moon or space station: the visit counts for the
// player aboard, and every passenger's terrain cache takes the terrain at the ship's new place.
#include "universe/ShipArrivalHost.h"

/// Installed by the composition root for ShipArrivalHost. Keeps no state.
class ShipArrival final : public ShipArrivalHost {
public:
    /// While `player` is still aboard `ship`: a planet or moon at `arrivedAt` counts as a visited
    /// planet, a station as a visited station (Player_t::VisitsPlanet, VisitsSpaceStation: the
    /// achievements and the visit objectives of the player's quests). Then the passengers'
    /// terrain caches are refreshed (SpaceShip::RefreshPassengerTerrainCaches). Nothing is
    /// counted for another kind of object or an index beyond its sector's list. Takes the
    /// player's lock, then, apart from it, the ship's.
    void HandleArrival(const SharedPointer<SpaceShip>& ship, const SharedPointer<Player_t>& player,
                       const SpaceLocationKey& arrivedAt) override;
};
