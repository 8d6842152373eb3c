#pragma once
// The ships that spaceship items make.
#include "world/players/SpaceshipItemHost.h"

/// Installed by the composition root for SpaceshipItemHost. Keeps no state.
class ShipsFromItems final : public SpaceshipItemHost {
public:
    std::optional<uint64_t> ShipTypeFaction(uint64_t shipType) override;
    /// Aboard a ship whose interior is `terrain`: 1000 units from the ship in a random direction,
    /// unless the ship flies its course or is away. On a planet or at a station: an orbit place
    /// of that object (SpaceShip::GetParkingPosition).
    std::optional<Start_t> FindStart(const SharedPointer<PlayerShip>& aboard,
                                     const SharedPointer<Terrain>& terrain) override;
    /// The row stored at the start re-anchored to the object whose vicinity holds it, then the
    /// owner's ships loaded into the registry.
    bool CreateShip(uint64_t ownerId, uint64_t shipType, const std::string& name, const Start_t& start) override;
};
