#pragma once
// The flight planner: the course of a ship to a space object or a point in space, laid out as a
// departure, a middle section and an approach, settled on the arrival time.
#include <memory>
#include <optional>
#include <vector>

#include "core/SharedPointer.h"
#include "core/UniversePosition.h"
#include "core/Vector.h"
#include "universe/ShipCourse.h"

class Sector;
class SpaceObject;
class SpaceShip;

/// Where and how a ship is to arrive: a position local to the destination object (absolute in
/// free space) and Euler angles in the same frame.
struct ArrivalPoint_t {
    UniversePosition_t position;
    VECTOR3<double> angles{};
};

/// The limits of the planner, as its tests and callers see them.
struct FlightPlannerLimits {
    static constexpr double kFarDistance = 1e14;  ///< from here on a course cruises on a line
    static constexpr int kMaxIterations = 10000;  ///< a course that has not settled by then keeps its last values
    static constexpr double kSettled = 0.001;     ///< seconds: the largest change of a settled iteration
    static constexpr double kMinBezierDuration = 7;
    static constexpr double kMinCruiseDuration = 4;
};

/// The course of `ship` from its state at universe time `startTime` (seconds) to the
/// destination: `destinationObject` (null for a point in free space) with `arrival`, or, without
/// `arrival`, a parking place at the object, above the first of `preferredPlaces` (cells of a
/// planet's terrain, such as the places of the player's quests there) when any is given. No
/// randomness beyond the parking place and no clock: the same inputs give the same course. Empty when no course can be flown: a non-finite
/// value (a zero cruise speed, bad angles), free space without an arrival point, or an object
/// without a parking place; the ship then keeps its state. The caller holds the ship's stripe
/// lock; the objects belong to the sectors passed in, which the course keeps.
std::unique_ptr<ShipCourse> PlanFlight(double startTime, const SharedPointer<Sector>& startSector,
                                       const SpaceObject* startObject, const SharedPointer<Sector>& destinationSector,
                                       const SpaceObject* destinationObject, const SpaceShip& ship,
                                       const std::optional<ArrivalPoint_t>& arrival,
                                       const std::vector<VECTOR3<int64_t>>& preferredPlaces = {},
                                       int* iterations = nullptr);
