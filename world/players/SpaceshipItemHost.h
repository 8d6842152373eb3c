#pragma once
// What a spaceship item asks of the spaceships: the faction of a ship type, where a new ship
// starts, and storing the ship. Installed by the composition root; tests install fakes.
#include <cstdint>
#include <optional>
#include <string>

#include "core/SharedPointer.h"
#include "core/UniversePosition.h"
#include "core/Vector.h"

class PlayerShip;
class Terrain;

class SpaceshipItemHost {
public:
    /// Where a new ship starts at universe time `universeTime` (seconds): a position relative
    /// to `key` (absolute in free space) and its facing angles.
    struct Start_t {
        SpaceLocationKey key = kFreeSpaceLocationKey;
        UniversePositionHighPrecision_t position;
        VECTOR3<double> rotation{};
        double universeTime = 0;
    };

    virtual ~SpaceshipItemHost() = default;
    /// The faction of ship type `shipType` (0 for none); empty when no type has that id.
    virtual std::optional<uint64_t> ShipTypeFaction(uint64_t shipType) = 0;
    /// The start of a ship made by a player aboard `aboard` (may be empty) in `terrain` (may be
    /// empty); empty when there is none. Called without the player's lock; takes the ship's.
    virtual std::optional<Start_t> FindStart(const SharedPointer<PlayerShip>& aboard,
                                             const SharedPointer<Terrain>& terrain) = 0;
    /// Stores a ship of `shipType` owned by character `ownerId` at `start`, named `name`, and
    /// loads the owner's ships. False when no row could be stored. Called without the player's
    /// lock.
    virtual bool CreateShip(uint64_t ownerId, uint64_t shipType, const std::string& name, const Start_t& start) = 0;
};
