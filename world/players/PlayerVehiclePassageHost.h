#pragma once
// What the terrain check of a rider asks of the vehicle it rides once the step is stored: whether
// a shuttle is high enough over a planet to take off (the client hears when that changes), and
// the vehicle's own update, which may carry it off the terrain into space. The universe owns the
// vehicles, ships and stations and answers (universe/VehiclePassage.h).
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "core/Mutex.h"
#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/UniversePosition.h"
#include "core/Vector.h"
#include "terrain/ForcedMovement.h"

class NetworkPacket;
class Player_t;
class Terrain;

/// What riding a vehicle on a terrain allows the rider's step; the vehicle's own state has been
/// copied into the player's.
struct RidingLimits_t {
    VECTOR3<double> extents{0.5, 0.5, 0.5}; ///< the vehicle's scaled half-extents
    double flyingSpeed = 22.0;              ///< base speed while airborne
    /// Base speed on ground or in liquid; none (a vehicle without type): the mode speeds on foot.
    std::optional<double> walkingSpeed;
    bool flying = false;         ///< it flies free, without gravity
    bool airborne = false;       ///< it moves at its flying speed
    bool liftedShuttle = false;  ///< lifted, of a type that must take off: it accelerates as in free flight
    bool acceptsInput = true;    ///< false for a vehicle that cannot move on ground and stands there
    bool canJump = true;
    bool floats = false;         ///< held at a liquid's surface: the client's vertical input is dropped
    /// A step of the vehicle's exit points: the step is forced and takes input.
    std::optional<ForcedMovement::Step_t> exitStep;
};

/// Where the ridden vehicle of a step is.
enum class ERiddenVehicle {
    Gone,      ///< no vehicle (any more): the player walks
    InSpace,   ///< not on the terrain: the client was told the vehicle's place
    OnTerrain, ///< on the terrain: its state was taken over, the limits are filled
};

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

/// Implemented by the universe, installed by the server (server/Wiring.cpp). Unless said
/// otherwise each runs under the player's lock and takes the vehicle's stripe inside (lock order
/// player, vehicle).
class PlayerVehiclePassageHost {
public:
    virtual ~PlayerVehiclePassageHost() = default;
    /// The rider's vehicle at the start of a step on `terrain` (null: the player has none). On a
    /// terrain (`terrain` given and the vehicle standing on it): its position, rotation, motion
    /// and contact state become the player's, `limits` says what its type allows, and one step of
    /// its exit points is walked. Otherwise the client gets the vehicle's universe position
    /// (type 82, queue 0, with the next movement sequence): without `terrain` with the report's
    /// `rotation` and the player's velocity, else with the vehicle's own.
    virtual ERiddenVehicle TakeOverRiddenVehicle(const SharedPointer<Player_t>& player, const Terrain* terrain,
                                                 const VECTOR3<float>& rotation, TIME now, RidingLimits_t& limits) = 0;
    /// Calls `build` with the ridden vehicle's exit points (null without a vehicle) while holding
    /// its lock, so that a correction lists them as they are.
    virtual void WithExitPoints(const SharedPointer<Player_t>& player,
                                const std::function<void(const std::deque<ForcedMovement>*)>& build) = 0;
    /// Moves vehicle `vehicleId` between the chunks of `terrain` as a rider's step moved it, with
    /// the step's broadcast `packet` to the new chunk's viewers when `send`. Called without the
    /// player's lock.
    virtual void MoveRiddenVehicleToChunk(uint64_t vehicleId, Terrain& terrain, const std::array<int64_t, 2>& from,
                                          const std::array<int64_t, 2>& to, uint64_t instanceId,
                                          const SharedPointer<NetworkPacket>& packet, bool send) = 0;
    /// Sets the player's lifted vehicle down when an exit point's landing ended. `playerLock`
    /// holds the player's lock and is released before the landing is announced.
    virtual void LandRiddenVehicle(const SharedPointer<Player_t>& player, Lockable& playerLock) = 0;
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
