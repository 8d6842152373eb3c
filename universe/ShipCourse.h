#pragma once
// The pieces of a ship's flight course, each answering where the ship is and how it faces at a
// universe time (seconds), and the course that lays them end to end.
#include <cstdint>
#include <vector>

#include "core/SharedPointer.h"
#include "core/UniversePosition.h"
#include "core/Vector.h"

class Sector;
class SpaceObject;

/// A piece of a course: plain values, immutable once the planner built it; read by any thread
/// without a lock. GetState allocates nothing.
class CourseElement {
public:
    struct State_t {
        bool valid = false;
        UniversePosition_t position;
        VECTOR3<double> forward{};
        VECTOR3<double> up{};
    };

    virtual ~CourseElement() = default;
    /// The state at universe time `t`: invalid (all zero) outside [start, start + duration]
    /// (a NaN time is outside); both ends are inside.
    State_t GetState(double t) const;

    double startTime = 0;
    double duration = 0;
    VECTOR3<double> forward{0, 0, 1};
    VECTOR3<double> up{0, 1, 0};
    double speed = 0;
    UniversePosition_t startPosition;
    bool reversed = false;

protected:
    /// The piece's position and orientation `x` seconds into it (already turned for a reversed
    /// piece); `x` lies within [0, duration].
    virtual State_t StateAt(double x) const = 0;
};

/// An arc of a circle: leaving or entering an orbit. A piece of duration 0 keeps its start
/// forward and up and its start point.
class CourseCircle_t final : public CourseElement {
public:
    double radius = 0;
    double sweepAngle = 0;
    VECTOR3<double> radial{1, 0, 0};
    VECTOR3<double> tangent{0, 0, 1};
    VECTOR3<double> axis{0, 1, 0};
    UniversePosition_t centre;

protected:
    State_t StateAt(double x) const override;
};

/// Straight flight with a constant acceleration.
class CourseLine_t final : public CourseElement {
public:
    double acceleration = 0;
    VECTOR3<double> direction{0, 0, 1};

protected:
    State_t StateAt(double x) const override;
};

/// A turn: constant speed along one direction, a constant acceleration along another, while the
/// ship turns about the turn axis and rolls about its start forward.
class CourseParabelWithRotation_t final : public CourseElement {
public:
    double turnAngle = 0;
    double rollAngle = 0;
    double acceleration = 0;
    VECTOR3<double> turnAxis{0, 1, 0};
    VECTOR3<double> linearDirection{0, 0, 1};
    VECTOR3<double> accelerationDirection{0, 0, 1};

protected:
    State_t StateAt(double x) const override;
};

/// A cubic Bezier curve between two points, in fixed point. Where the curve's tangent has no
/// length (coincident control points) the stored forward and up are kept.
class CourseBezier_t final : public CourseElement {
public:
    /// The curve point at `u` in [0, 1], each control point scaled in fixed point.
    static UniversePosition_t Evaluate(const UniversePosition_t& p0, const UniversePosition_t& p1,
                                       const UniversePosition_t& p2, const UniversePosition_t& p3, double u);

    UniversePosition_t p0, p1, p2, p3;

protected:
    State_t StateAt(double x) const override;
};

/// A ship's flight plan, owned by the ship once set; its sectors are held so that the target
/// object (a pointer into one of them) stays valid.
struct ShipCourse {
    // Out of line: the held sectors are an incomplete type here.
    ShipCourse();
    ~ShipCourse();

    double startTime = 0;
    double endTime = 0;
    SharedPointer<Sector> departureSector;
    SharedPointer<Sector> targetSector;
    const SpaceObject* origin = nullptr; ///< the object left; null when leaving from free space
    const SpaceObject* target = nullptr; ///< null for a course into free space
    UniversePosition_t endPosition;      ///< relative to the target (absolute without one)
    VECTOR3<double> endRotation{};
    std::vector<SharedPointer<CourseElement>> elements;
    /// Set once the ship has been taken from its departure onto the course; `placedAt` is then
    /// where it was last placed along it (absolute), which is where the sector cells hold it.
    bool underWay = false;
    UniversePositionHighPrecision_t placedAt;
};
