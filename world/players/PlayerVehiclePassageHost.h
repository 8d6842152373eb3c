#pragma once
// What the terrain check of a rider asks of the vehicle it rides once the step is stored: whether
// a shuttle is high enough over a planet to take off (the client hears when that changes), and
// the vehicle's own update, which may carry it off the terrain into space. The universe owns the
// vehicles, ships and stations and answers (universe/VehiclePassage.h).
#include <array>
#include <cstdint>

#include "core/SharedPointer.h"
#include "core/UniversePosition.h"
#include "core/Vector.h"

class Player_t;
class Terrain;

/// Where a step left the ridden vehicle, for the rest of the step: by default it stays on the
/// terrain (the terrain's own location key, the zero position). When `leftTerrain`, the player
/// is off the terrain (its terrain, ship and chunk are cleared) and `location`/`position` are
/// the vehicle's new place in space (relative to `location`'s object, or absolute in free space).
/// `vehicleChunkBefore` is the chunk key of the vehicle's position before the step ({-1, -1}
/// without a vehicle), from which the vehicle moves to its new chunk.
struct VehiclePassage_t {
    bool leftTerrain = false;
    SpaceLocationKey location{};
    UniversePositionHighPrecision_t position{};
    std::array<int64_t, 2> vehicleChunkBefore{-1, -1};
};

/// Implemented by the universe, installed by the server (server/Wiring.cpp). Both run under the
/// player's lock and take the vehicle's stripe inside (lock order player, vehicle).
class PlayerVehiclePassageHost {
public:
    virtual ~PlayerVehiclePassageHost() = default;
    /// After the physics step of a rider on `terrain`, its new position `position`: a flying
    /// vehicle whose type may fly to space is high enough over a planet when `position.y` lies
    /// more than 50 units above the highest occupied cell under it. When that differs from the
    /// player's take-off flag, the flag follows and the player gets error code 1301 (possible
    /// now) or 1302 (no longer) on queue 0.
    virtual void UpdateTakeOffFlag(const SharedPointer<Player_t>& player, const SharedPointer<Terrain>& terrain,
                                   const VECTOR3<double>& position) = 0;
    /// The ridden vehicle takes the player's stored state (its velocity zeroed first when
    /// `landing`, the forced movement that just ended asking for a landing) and, when it stands
    /// on `terrain` and the player has no forced movement queued, may leave it: out of a ship's
    /// or station's block box by more than 10 units, or off a planet steeply upwards at walking
    /// mode `movementMode` 32 while the take-off flag is set. `terrain` is the player's terrain
    /// of the step (the location key it is entered under on default).
    virtual VehiclePassage_t MoveRiddenVehicle(const SharedPointer<Player_t>& player, const SharedPointer<Terrain>& terrain,
                                               uint32_t movementMode, bool landing) = 0;
};
