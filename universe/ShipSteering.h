#pragma once
// How an NPC ship in combat flies: its aim point, the velocity and orientation it wants, its
// turn and acceleration within their limits, and the position update with its broadcast.
#include <cstdint>

#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/UniversePosition.h"
#include "core/Vector.h"

class Ability;
class MULTILOCK;
struct ShipAbilityState;
class Planet;
class SpaceShip;

/// Pure steering rules and the steps of an NPC ship's combat tick that move it. Stateless; the
/// functions that touch ships say which locks they expect.
class ShipSteering {
public:
    static constexpr double kTickSeconds = 0.05;
    static constexpr double kAlignedAngle = 0.17453292519943295;    ///< 10°
    static constexpr double kMaxTurnPerTick = 0.031415926535897934; ///< π/100
    static constexpr double kTopSpeed = 37.5;
    static constexpr double kCastingTopSpeed = 12.5;
    static constexpr uint16_t kShipMovingObjectKind = 6;

    /// What the velocity rule reads, in the ship's local frame.
    struct Input_t {
        VECTOR3<double> aim{};         ///< from the ship to its aim point
        VECTOR3<double> orientation{}; ///< the ship's Euler angles
        double engageRange = 0.0;
        bool canMove = true;
        bool needsFacing = true;
        bool needsRange = true;
        double topSpeed = kTopSpeed;
        VECTOR3<double> dodge{}; ///< NaN components when the ship does not dodge
    };
    /// What it decides.
    struct Result_t {
        double distanceSquared = 0.0;
        double angle = 0.0; ///< between the forward axis and the aim vector
        bool inRange = false;
        bool aligned = false;
        bool breakOff = false;
        bool approach = false;
        VECTOR3<double> velocityPerSecond{}; ///< the desired velocity
        VECTOR3<double> desiredOrientation{};
    };
    /// The flags, the desired velocity (dodge, approach or stand) and the desired orientation.
    static Result_t Steer(const Input_t& in);

    /// The forward axis of Euler angles: third column of their rotation matrix.
    static VECTOR3<double> ForwardOf(const VECTOR3<double>& orientation);
    /// `orientation` turned towards `aim` by at most `maxAngle` radians (a zero aim keeps it).
    static VECTOR3<double> TurnTowards(const VECTOR3<double>& orientation, const VECTOR3<double>& aim, double maxAngle);
    /// One tick of acceleration from `velocity` towards `desired` (both per second) with the
    /// per-tick limit `limit`; within 1° of the desired direction the result is snapped onto it.
    static VECTOR3<double> Accelerate(const VECTOR3<double>& velocity, const VECTOR3<double>& desired, double limit);
    /// The acceleration base of a place: free space (and a key that finds nothing) 1.2e11 in
    /// single precision, a planet half its radius in single precision, another object 50.
    static double AccelerationBase(const SpaceLocationKey& key);
    /// The acceleration per second²: half the base when either speed is above 100, else 25.
    static double AccelerationLimit(double base, double currentSpeed, double desiredSpeed);
    /// The planet `key` names in a sector that is in memory; null for anything else.
    static const Planet* PlanetOf(const SpaceLocationKey& key);

    /// Whether the ship must point at its target: always when it neither casts nor has a
    /// candidate; else when the cast, the candidate or a periodic effect is not centred on it.
    static bool NeedsFacing(const ShipAbilityState& state, const Ability* candidate);
    /// Whether the ship must keep within range: always when it neither casts nor has a
    /// candidate; else when one of them is not centred or runs an area entry.
    static bool NeedsRange(const ShipAbilityState& state, const Ability* candidate);
    /// The slowest movement its cast, its candidate (when cast over time) and its periodic
    /// effects allow; 1 when none slows it.
    static double GetMovementFactor(const SharedPointer<SpaceShip>& ship, const ShipAbilityState& state,
                                    const Ability* candidate, TIME now);
    /// The vector to the aim point: `toTarget` led by the target's velocity over the cast time
    /// left and the longest entry delay of the aim ability (the cast, else `candidate`). Under
    /// the group lock.
    static VECTOR3<double> AimAt(const SharedPointer<SpaceShip>& ship, const SharedPointer<SpaceShip>& target,
                                 const VECTOR3<double>& toTarget, const Ability* candidate, TIME now,
                                 double universeTime);

    /// Everything the position update needs, read at the start of the combat step.
    struct PositionUpdate_t {
        SharedPointer<SpaceShip> ship;
        double universeTime = 0.0;
        uint32_t broadcastCounter = 0;
        VECTOR3<double> desiredVelocity{}; ///< per second
        VECTOR3<double> aim{};
        UniversePositionHighPrecision_t position;
        SpaceLocationKey key = kFreeSpaceKey;
        VECTOR3<double> orientation{};
        VECTOR3<double> velocity{};
    };
    /// Turns and accelerates the ship by one tick, moves it in its sector with its position
    /// packet (to every player around while it moves or turns) and stores the result under its
    /// lock. Nothing while the ship is still on its course. Called without ship locks.
    static void UpdateNpcPosition(const PositionUpdate_t& update);

    /// The combat step of an NPC ship whose target is kept: `pairLock` holds both ships; the
    /// ability step chooses and takes the group lock, the steering sets the flags and the
    /// orientation, the ability step fires or casts and releases the locks, then the ship moves.
    static void RunCombatStep(const SharedPointer<SpaceShip>& ship, const SharedPointer<SpaceShip>& target,
                              MULTILOCK& pairLock, const VECTOR3<double>& toTarget, double distanceSquared, TIME now,
                              double universeTime, const VECTOR3<double>& dodge, uint32_t broadcastCounter);
};
