#pragma once
// The flight model that checks a player's movement in space (type 82 reports): the client flies
// its vehicle or ship itself and reports where it got; the server replays the same 1/64 s step
// with the speeds, acceleration and steering below and keeps the client's position only when
// both agree. Pure functions and small records, used by the universe's side of the check
// (universe/SpaceMovement.cpp), which owns the vehicles and ships. Includes Boost through
// core/UniverseQuad.h: include this header only where the quad arithmetic is needed.
#include <cstdint>

#include "core/Time.h"
#include "core/UniverseQuad.h"
#include "core/Vector.h"
#include "world/players/MovementReportLimits.h"

namespace SpaceFlight {

/// Steps per second: each report replays one step of the step budget's length.
inline constexpr double kStepsPerSecond = MovementStepBudget_t::kStepsPerSecond;
/// A client time at most this far behind the universe clock is taken as the update time.
inline constexpr double kMaxClientTimeLag = 0.5;
/// The reported position is taken when the server's result lies within one unit of it.
inline constexpr double kMaxAgreeingDistanceSquared = 1.0;
/// Bits of a report's flags.
enum EReportFlags : uint8_t { kFlagSlow = 1, kFlagNoDrift = 2, kFlagTravel = 4 };
/// Safety distances kept before a hull, a zone or an object.
inline constexpr double kVehicleMargin = 50.0;
inline constexpr double kShipMargin = 500.0;
/// A ship's normal speed.
inline constexpr float kShipNormalSpeed = 50.0f;

/// Whether a report's client time and rotation are finite: a report with a NaN or infinite one
/// is dropped before it touches any state.
bool IsReportUsable(const VECTOR3<double>& rotation, double clientTime);
/// The universe time an update is simulated at: the client's time when it lies at most
/// kMaxClientTimeLag behind `universeNow` (never ahead of it), else `universeNow`.
double ChooseUpdateTime(double universeNow, double clientTime);

/// What one update of the flight model starts from.
struct Input_t {
    QuadVector3_t requested;     ///< requested position minus the server's current position
    QuadVector3_t velocity;      ///< per second
    VECTOR3<double> rotation{};  ///< the report's Euler angles
    uint8_t flags = 0;           ///< EReportFlags
    float normalSpeed = 0.0f;
    float travelSpeed = 0.0f;
    bool travelPermitted = false;
    bool vehicle = false;        ///< a vehicle flies at half speed when slow; a ship does not
    bool dead = false;           ///< a dead pilot steers toward no target
};

/// What it gives: the target step, the new velocity and the step it moves now.
struct Result_t {
    QuadVector3_t target;   ///< what the client asked for, within the speed limit (the broadcast's)
    QuadVector3_t velocity; ///< per second
    QuadVector3_t step;     ///< velocity / 64
    double speedLimit = 0;  ///< after a drift, the speed the object drifts at
    double acceleration = 0;
};

/// One update: the speed limit (travel or normal speed, halved for a slow vehicle), the target
/// step (toward the request; while travelling within 5° of the facing, else along the facing;
/// without a request and with drift, along the velocity), and steering the velocity toward it
/// with the acceleration, cutting sideways motion first and snapping within 1° onto the target.
Result_t Steer(const Input_t& in);

/// Shortens `step` to `room` when `room` is less than its length (never below speed / 64) and
/// sets `velocity` to its own direction at `speed` (a zero velocity stays zero); false, changing
/// nothing, when the step fits. Stops a move before a hull or a zone.
bool StopShort(QuadVector3_t& step, QuadVector3_t& velocity, double room, double speed);

} // namespace SpaceFlight
