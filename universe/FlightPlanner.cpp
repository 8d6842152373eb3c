/*
 * Plans a ship's course as pieces that follow each other in time: a departure, a middle section
 * (one Bézier piece when near; arc, coast, cruise and arc when far) and an approach. PlanFlight
 * lays the departure once, then repeats a loop: it guesses the travel time, places the arrival
 * frame at that moment, builds the approach backwards from it, connects the two ends and reads off
 * a new travel time. Planning stops when two passes agree. The approach is completed in stages, so
 * its geometry, its start time and up vector, and its roll must be filled in that order.
 */
#include "universe/FlightPlanner.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/Log.h"
#include "core/Matrix.h"
#include "universe/Sector.h"
#include "universe/SpaceLookups.h"
#include "universe/SpaceObject.h"
#include "universe/SpaceShip.h"

namespace {

constexpr double kTurnRate = std::numbers::pi / 16; // radians per second on the arcs: a full circle in 32 s
constexpr double kEndPieceDuration = 10;      // departure from an object and approach
constexpr double kCoastDuration = 8;          // the straight piece between the departure arc and the cruise
constexpr double kFreeSpaceApproach = 10;     // the approach's braking without a destination object
// Without a start object the departure lasts 0 s, so this acceleration adds neither speed nor
// distance to the planned course.
constexpr double kFreeSpaceDeparture = 2097152;

using Vec = VECTOR3<double>;

Vec CrossOf(const Vec& a, const Vec& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec Negated(const Vec& v) { return {-v.x, -v.y, -v.z}; }
// A zero vector gives NaN here (0 times infinity) rather than an error. PlanFlight relies on its
// finiteness checks to turn such values into an empty result.
Vec UnitOf(const Vec& v) { return v * (1.0 / v.GetLength()); }
bool IsZero(const Vec& v) { return v.x == 0 && v.y == 0 && v.z == 0; }
bool IsFinite(const Vec& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

/// b - a in units.
Vec UnitsBetween(const UniversePosition_t& a, const UniversePosition_t& b) {
    // The subtraction happens on the 128-bit integers, before the conversion to double, so two
    // close points far from the origin keep their exact difference. One unit is 256 integer steps:
    // a difference of 640 becomes 2.5.
    const UniversePosition_t d = UniversePosition_t::Subtract(b, a);
    return {Int128ToDouble(d.x) * 0x1p-8, Int128ToDouble(d.y) * 0x1p-8, Int128ToDouble(d.z) * 0x1p-8};
}
Vec UnitsOf(const UniversePosition_t& p) { return UnitsBetween({}, p); }
UniversePosition_t Moved(const UniversePosition_t& p, const Vec& v) {
    return UniversePosition_t::Add(p, UniversePosition_t::FromVECTOR3(v));
}

/// The turn that brings `from` onto `to`: a unit axis and an angle; a straight or reversed pair
/// turns about any perpendicular.
void TurnBetween(const Vec& from, const Vec& to, Vec& axis, double& angle) {
    // Both vectors must have unit length, because the dot product is used directly as the cosine
    // of the angle.
    const Vec c = CrossOf(from, to);
    const double dot = from.Dot(to);
    // Parallel and opposite pairs have no cross product to normalise; the sign of the dot product
    // tells them apart and gives an angle of 0 or pi.
    if (IsZero(c)) {
        axis = from.GetPerpendicular();
        angle = dot > 0 ? 0.0 : std::numbers::pi;
        return;
    }
    axis = UnitOf(c);
    // Rounding can push the dot product of two unit vectors slightly past 1, where acos returns
    // NaN; the clamp prevents that.
    angle = std::acos(std::clamp(dot, -1.0, 1.0));
}

double OrbitDistanceOf(const SpaceObject* object, double otherwise) {
    // The cast also yields null for a null object, so callers may pass one and get `otherwise`.
    const auto* withCourse = dynamic_cast<const SpaceObjectWithCourse*>(object);
    return withCourse ? withCourse->GetOrbitDistance() : otherwise;
}

/// An arc that leaves `position` along `forward` and turns towards `towards`.
SharedPointer<CourseCircle_t> ArcTowards(const UniversePosition_t& position, const Vec& forward, const Vec& towards,
                                         double speed) {
    // The caller still has to set startTime and up; the geometry and duration are complete on
    // return.
    SharedPointer<CourseCircle_t> arc(new CourseCircle_t);
    arc->startPosition = position;
    arc->forward = arc->tangent = forward;
    arc->speed = speed;
    // This is speed divided by kTurnRate, so the turn rate is the same at any speed and only the
    // size of the circle changes. At speed 100 the radius is about 509 units, and a quarter turn
    // takes (pi / 2) / (pi / 16) = 8 s.
    arc->radius = speed * 32 / (2 * std::numbers::pi);
    TurnBetween(forward, towards, arc->axis, arc->sweepAngle);
    // Points from the centre to the start of the arc. With forward along x and a turn about z it
    // is -y, which puts the centre at +y, the side the arc bends to.
    arc->radial = UnitOf(CrossOf(forward, arc->axis));
    arc->centre = Moved(position, Negated(arc->radial) * arc->radius);
    arc->duration = arc->sweepAngle / kTurnRate;
    return arc;
}

/// The point of an arc at its far end.
UniversePosition_t FarEndOf(const CourseCircle_t& arc) {
    const double s = std::sin(arc.sweepAngle), c = std::cos(arc.sweepAngle);
    // At angle t the arc's point is centre + (tangent * sin t + radial * cos t) * radius; t = 0
    // gives back the start position. No start time is needed, unlike with EndStateOf.
    return Moved(arc.centre, (arc.tangent * s + arc.radial * c) * arc.radius);
}

CourseElement::State_t EndStateOf(const CourseElement& piece) {
    // GetState takes universe time, not time within the piece, so startTime, duration and the
    // orientation fields must be set before this is called.
    return piece.GetState(piece.startTime + piece.duration);
}

// Covers the floating-point fields shared by all pieces, then those of the concrete type. A Bézier
// piece passes after the shared check, since its control points are integer positions and cannot
// hold NaN.
bool IsFinitePiece(const CourseElement& piece) {
    if (!std::isfinite(piece.startTime) || !std::isfinite(piece.duration) || !std::isfinite(piece.speed) ||
        !IsFinite(piece.forward) || !IsFinite(piece.up))
        return false;
    if (const auto* p = dynamic_cast<const CourseParabelWithRotation_t*>(&piece))
        return std::isfinite(p->turnAngle) && std::isfinite(p->rollAngle) && std::isfinite(p->acceleration) &&
               IsFinite(p->turnAxis) && IsFinite(p->linearDirection) && IsFinite(p->accelerationDirection);
    if (const auto* c = dynamic_cast<const CourseCircle_t*>(&piece))
        return std::isfinite(c->radius) && std::isfinite(c->sweepAngle) && IsFinite(c->radial) &&
               IsFinite(c->tangent) && IsFinite(c->axis);
    if (const auto* l = dynamic_cast<const CourseLine_t*>(&piece))
        return std::isfinite(l->acceleration) && IsFinite(l->direction);
    return true;
}

/// The durations an iteration is compared by, with the travel time first.
struct IterationFigures_t {
    double tau = 0, p1 = 0, p2 = 0, cruise = 0, arc1 = 0, arc2 = 0, bezier = 0;
    bool SettledAgainst(const IterationFigures_t& o) const {
        // A comparison with NaN is false, so a pass with a NaN figure does not count as settled.
        // Figures of pieces that a course does not use stay 0 on both sides and agree.
        auto near = [](double a, double b) { return std::fabs(a - b) <= FlightPlannerLimits::kSettled; };
        return near(tau, o.tau) && near(p1, o.p1) && near(p2, o.p2) && near(cruise, o.cruise) && near(arc1, o.arc1) &&
               near(arc2, o.arc2) && near(bezier, o.bezier);
    }
};


/// 1. The arrival point: the one given, else a parking place at the destination object. False
/// when there is neither.
bool TakeArrivalPoint(const std::optional<ArrivalPoint_t>& given, const SpaceObject* destinationObject,
                      const std::vector<VECTOR3<int64_t>>& preferredPlaces, ArrivalPoint_t& arrival) {
    if (given) {
        arrival = *given;
        return true;
    }
    if (!destinationObject)
        return false;
    // The parking place comes back as an offset from the object together with its angles, which is
    // the frame ArrivalFrame later hands to FromLocalFrame.
    const SpaceLocationKey key = destinationObject->GetLocationKey();
    UniversePosition_t offset;
    if (!SpaceShip::GetParkingPosition(key.x, key.y, offset, arrival.angles, preferredPlaces))
        return false;
    arrival.position = offset;
    return true;
}

/// 4. Departure direction and speed: a ship at rest at an object faces away from it, turned
/// towards the destination, when it faces the object; a moving ship keeps its motion.
void ChooseDeparture(const Vec& v, const Vec& f0, const SpaceObject* startObject, const UniversePosition_t& s,
                     const UniversePosition_t& from, const UniversePosition_t& to, Vec& e, double& speed) {
    e = f0;
    speed = 1;
    bool chosen = false;
    // `v` is the ship's displacement over one second. Exactly zero means at rest; without a start
    // object, or when the ship does not face it, the defaults stay: leave along f0 at speed 1.
    if (IsZero(v) && startObject) {
        const Vec towardsObject = UnitsBetween(s, from);
        const Vec onward = UnitsBetween(from, to);
        if (!IsZero(towardsObject) && !IsZero(onward)) {
            const Vec n = UnitOf(towardsObject);
            if (f0.Dot(n) > 0.01) {
                // The double cross product removes from `onward` its part along `n`, so the ship
                // leaves at a right angle to the line to the object, on the destination's side.
                // With n = (0, 0, 1) and onward (0.6, 0, 0.8) the result is (1, 0, 0).
                e = UnitOf(CrossOf(UnitOf(CrossOf(n, UnitOf(onward))), n));
                chosen = true;
            }
        }
    }
    if (!chosen && !IsZero(v)) {
        e = UnitOf(v);
        speed = v.GetLength();
    }
}

/// 5 and 6. The departure piece from `s` at time `a`, leaving along `e`.
SharedPointer<CourseParabelWithRotation_t> DeparturePiece(double a, const UniversePosition_t& s, const Vec& f0,
                                                          const Vec& u0, const Vec& e, double speed,
                                                          const SpaceObject* startObject) {
    SharedPointer<CourseParabelWithRotation_t> p1(new CourseParabelWithRotation_t);
    p1->startTime = a;
    p1->startPosition = s;
    p1->forward = f0;
    p1->up = u0;
    p1->speed = speed;
    p1->linearDirection = p1->accelerationDirection = e;
    // The duration decides how the middle section begins: with 0 s it starts at the ship's own
    // position and speed. With 10 s, a starting speed of 1 and an acceleration of 10, it starts
    // 510 units further on at speed 101.
    p1->duration = startObject ? kEndPieceDuration : 0;
    p1->acceleration = startObject ? OrbitDistanceOf(startObject, kFreeSpaceApproach) : kFreeSpaceDeparture;
    TurnBetween(f0, e, p1->turnAxis, p1->turnAngle);
    return p1;
}

/// 7.1 The arrival frame at `time`: in the destination's frame, else fixed in space.
void ArrivalFrame(const SpaceObjectWithCourse* destination, double time, const Vec& localArrival,
                  const ArrivalPoint_t& arrival, Vec& arriveForward, Vec& arriveUp, UniversePosition_t& arrivePosition) {
    if (destination) {
        // The frame is taken at the guessed arrival time, because the object may have moved and
        // turned since departure. This dependence on time is why PlanFlight has to iterate.
        destination->FromLocalFrame(UniverseMilliseconds(time), localArrival, arrival.angles, arriveForward, arriveUp,
                                    arrivePosition);
    } else {
        const MATRIX3 m = MATRIX3::FromEulerAngles(arrival.angles);
        arriveForward = {m.m02, m.m12, m.m22};
        arriveUp = {m.m01, m.m11, m.m21};
        arrivePosition = arrival.position;
    }
}

/// 7.2 The approach: it ends at the arrival point moving along the arrival forward, braking at
/// `approachAcceleration`.
SharedPointer<CourseParabelWithRotation_t> ApproachPiece(const Vec& arriveForward, const UniversePosition_t& arrivePosition,
                                                         double approachAcceleration) {
    // startTime and up stay open here: ConnectNear or ConnectFar sets them, and RollApproach then
    // adds the roll.
    SharedPointer<CourseParabelWithRotation_t> p2(new CourseParabelWithRotation_t);
    const Vec c = arriveForward.GetLength() == 0 ? arriveForward : UnitOf(arriveForward);
    const double m = approachAcceleration;
    // Solves the braking backwards: the start velocity `w` plus 10 s of acceleration `m` along `c`
    // gives exactly arriveForward. With a unit forward and m = -10 the approach starts at speed
    // 101 and ends at 1.
    const Vec w = arriveForward + c * (-10 * m);
    p2->acceleration = m;
    p2->duration = kEndPieceDuration;
    p2->speed = w.GetLength();
    p2->forward = p2->linearDirection = UnitOf(w);
    p2->accelerationDirection = c;
    // Steps back by the distance flown while braking, 10 * arriveForward - 50 * m * c. For a unit
    // forward and m = -10 that is 10 + 500 = 510 units before the arrival point.
    p2->startPosition = Moved(arrivePosition, Negated(arriveForward * 10 - c * (50 * m)));
    TurnBetween(p2->forward, c, p2->turnAxis, p2->turnAngle);
    return p2;
}

/// 7.3 Near: one cubic piece from the departure's end `s1` (at `p1End`, moving along `e`) to the
/// approach's start, which then starts when it ends.
SharedPointer<CourseBezier_t> ConnectNear(const UniversePosition_t& s1, const Vec& e, double p1End, const Vec& p1EndUp,
                                          CourseParabelWithRotation_t& p2) {
    SharedPointer<CourseBezier_t> bezier(new CourseBezier_t);
    const Vec span = UnitsBetween(s1, p2.startPosition);
    // The inner control points lie half the span along the departure direction and half the span
    // back from the approach direction, so the curve joins both neighbours without a kink.
    const double h = span.GetLength() / 2;
    bezier->p0 = bezier->startPosition = s1;
    bezier->p3 = p2.startPosition;
    bezier->p1 = Moved(s1, e * h);
    bezier->p2 = Moved(p2.startPosition, Negated(p2.forward * h));
    bezier->startTime = p1End;
    // Short spans take the minimum of 7 s, which applies up to 2.1e12 units; a span of 3e12 takes
    // 10 s.
    bezier->duration = std::max(FlightPlannerLimits::kMinBezierDuration, span.GetLength() / 3e11);
    bezier->forward = e;
    bezier->up = p1EndUp;
    p2.startTime = bezier->startTime + bezier->duration;
    p2.up = EndStateOf(*bezier).up;
    return bezier;
}

/// The pieces of a far course between the departure and the approach.
struct FarPieces_t {
    SharedPointer<CourseCircle_t> arc1, arc2;
    SharedPointer<CourseLine_t> coast, cruise;
};

/// 7.4 Far: turn onto the cruise line, coast, cruise, turn off it into the approach, which then
/// starts when the last turn ends. `cruiseDirection` is the line's direction from the iteration
/// before and becomes this iteration's.
FarPieces_t ConnectFar(const UniversePosition_t& s1, const Vec& e, double v1, double p1End, const Vec& p1EndUp,
                       double cruiseSpeed, Vec& cruiseDirection, CourseParabelWithRotation_t& p2) {
    FarPieces_t far;
    SharedPointer<CourseCircle_t>& arc1 = far.arc1;
    // Uses the line direction of the previous pass, because the new one depends on where both arcs
    // end. The arcs and the line fit together once the passes have converged.
    arc1 = ArcTowards(s1, e, cruiseDirection, v1);
    arc1->up = p1EndUp;
    arc1->startTime = p1End;
    const CourseElement::State_t arc1End = EndStateOf(*arc1);
    const UniversePosition_t e1 = arc1End.position;

    SharedPointer<CourseLine_t>& coast = far.coast;
    coast = SharedPointer<CourseLine_t>(new CourseLine_t);
    coast->startTime = arc1->startTime + arc1->duration;
    coast->duration = kCoastDuration;
    coast->speed = v1;
    coast->startPosition = e1;
    coast->up = arc1End.up;

    SharedPointer<CourseCircle_t>& arc2 = far.arc2;
    // Built backwards: it leaves the approach's start against the flight direction and turns to
    // face back along the cruise line. `reversed` marks that the ship flies it the other way, so
    // its far end `e2` is where the ship enters. Using the approach's speed keeps the speed
    // continuous at the join.
    arc2 = ArcTowards(p2.startPosition, Negated(p2.forward), Negated(cruiseDirection), p2.speed);
    arc2->reversed = true;
    const UniversePosition_t e2 = FarEndOf(*arc2);

    SharedPointer<CourseLine_t>& cruise = far.cruise;
    cruise = SharedPointer<CourseLine_t>(new CourseLine_t);
    const Vec between = UnitsBetween(e1, e2);
    const double u = between.GetLength();
    cruiseDirection = UnitOf(between);
    coast->direction = coast->forward = cruiseDirection;
    cruise->direction = cruise->forward = cruiseDirection;
    cruise->speed = cruiseSpeed;
    // The coast covers the first 8 * v1 units of the line at the departure speed, and the cruise
    // covers the rest. A cruise speed of zero makes this infinite, which PlanFlight rejects
    // through the travel time.
    cruise->duration = (u - kCoastDuration * v1) / cruiseSpeed;
    // A cruise that would be too short is stretched to 4 s and slowed to cover the same distance:
    // 1000 units at speed 500 would take 2 s, so it flies at 250 instead.
    if (cruise->duration < FlightPlannerLimits::kMinCruiseDuration) {
        cruise->duration = FlightPlannerLimits::kMinCruiseDuration;
        cruise->speed = (u - kCoastDuration * v1) / FlightPlannerLimits::kMinCruiseDuration;
    }
    cruise->startTime = coast->startTime + coast->duration;
    cruise->startPosition = Moved(e1, cruiseDirection * (kCoastDuration * v1));
    cruise->up = arc1End.up;

    arc2->startTime = cruise->startTime + cruise->duration;
    p2.startTime = arc2->startTime + arc2->duration;
    // The arc's axis and angle describe the backward turn, so the negative angle carries the up
    // vector from the cruise line to the approach. The arc stores the up at its own startPosition,
    // which is where the ship leaves it.
    arc2->up = p2.up = MATRIX3::FromAxisAngle(arc2->axis, -arc2->sweepAngle).Transform(arc1End.up);
    return far;
}

/// 7.5 The approach's roll brings the up vector onto the arrival up.
void RollApproach(CourseParabelWithRotation_t& p2, const Vec& arriveUp) {
    // Needs the turn from ApproachPiece and the up vector from the connecting step, so it must run
    // after both.
    const MATRIX3 turn = MATRIX3::FromAxisAngle(p2.turnAxis, p2.turnAngle);
    const Vec turnedForward = turn.Transform(p2.forward);
    const Vec turnedUp = turn.Transform(p2.up);
    const double roll = std::acos(std::clamp(turnedUp.Dot(arriveUp), -1.0, 1.0));
    // acos gives only the size of the roll; the cross product gives its sense about the forward
    // axis. With forward z, up y and arrival up x, the roll is -pi / 2.
    p2.rollAngle = CrossOf(turnedUp, arriveUp).Dot(turnedForward) > 0 ? roll : -roll;
}

} // namespace

std::unique_ptr<ShipCourse> PlanFlight(double a, const SharedPointer<Sector>& startSector, const SpaceObject* startObject,
                                       const SharedPointer<Sector>& destinationSector,
                                       const SpaceObject* destinationObject, const SpaceShip& ship,
                                       const std::optional<ArrivalPoint_t>& given,
                                       const std::vector<VECTOR3<int64_t>>& preferredPlaces, int* iterationsOut) {
    ArrivalPoint_t arrival;
    if (!TakeArrivalPoint(given, destinationObject, preferredPlaces, arrival))
        return nullptr;
    const auto* destination = dynamic_cast<const SpaceObjectWithCourse*>(destinationObject);
    if (destinationObject && !destination)
        return nullptr; // a star has no frame to arrive in
    const Vec localArrival = UnitsOf(arrival.position);

    // 2. The ship at the start.
    UniversePositionHighPrecision_t startPrecise;
    Vec f0, u0;
    ship.GetPositionAndOrientationAt(a, startPrecise, f0, u0);
    const UniversePosition_t s = startPrecise.ToUniversePosition();

    // 3. Near or far.
    const UniversePosition_t from = startObject ? startObject->GetPosition(UniverseMilliseconds(a)) : s;
    const UniversePosition_t to = destinationObject ? destinationObject->GetPosition(UniverseMilliseconds(a)) : arrival.position;
    // Decided once from the positions at departure, so the kind of middle section cannot flip
    // between passes and keep them from settling.
    const bool far = UnitsBetween(from, to).GetLength() >= FlightPlannerLimits::kFarDistance;

    Vec e;
    double speed = 1;
    ChooseDeparture(UnitsBetween(s, ship.GetPositionAt(a + 1).ToUniversePosition()), f0, startObject, s, from, to, e, speed);
    SharedPointer<CourseParabelWithRotation_t> p1 = DeparturePiece(a, s, f0, u0, e, speed, startObject);
    const double v1 = speed + p1->acceleration * p1->duration;
    const UniversePosition_t s1 =
        Moved(s, e * (speed * p1->duration + p1->acceleration * p1->duration * p1->duration / 2));
    const double p1End = p1->startTime + p1->duration;
    const Vec p1EndUp = EndStateOf(*p1).up;

    // 7. Settle the arrival time.
    const double approachAcceleration = -(destination ? destination->GetOrbitDistance() : kFreeSpaceApproach);
    const double cruiseSpeed = ship.cruiseSpeed;
    SharedPointer<CourseParabelWithRotation_t> p2;
    SharedPointer<CourseBezier_t> bezier;
    FarPieces_t pieces;
    Vec cruiseDirection{};
    double tau = 0;
    IterationFigures_t previous;
    bool settled = false;
    int iteration = 0;
    // The first pass places the destination where it is at departure; later ones use the travel
    // time just found. A pass needs a predecessor to compare with, so a near course to a fixed
    // point takes two passes.
    for (; iteration < FlightPlannerLimits::kMaxIterations && !settled; ++iteration) {
        Vec arriveForward, arriveUp;
        UniversePosition_t arrivePosition;
        ArrivalFrame(destination, a + tau, localArrival, arrival, arriveForward, arriveUp, arrivePosition);
        p2 = ApproachPiece(arriveForward, arrivePosition, approachAcceleration);
        IterationFigures_t figures;
        figures.p1 = p1->duration;
        figures.p2 = p2->duration;
        if (!far) {
            bezier = ConnectNear(s1, e, p1End, p1EndUp, *p2);
            figures.bezier = bezier->duration;
        } else {
            if (iteration == 0)
                cruiseDirection = UnitOf(UnitsBetween(s1, p2->startPosition));
            pieces = ConnectFar(s1, e, v1, p1End, p1EndUp, cruiseSpeed, cruiseDirection, *p2);
            figures.cruise = pieces.cruise->duration;
            figures.arc1 = pieces.arc1->duration;
            figures.arc2 = pieces.arc2->duration;
        }
        RollApproach(*p2, arriveUp);

        // 7.6 and 7.7.
        tau = p2->startTime + kEndPieceDuration - a;
        figures.tau = tau;
        if (!std::isfinite(tau))
            return nullptr; // no later iteration can settle it
        settled = iteration > 0 && figures.SettledAgainst(previous);
        previous = figures;
    }
    // Written after the loop, so a null return from inside it or before it leaves the caller's
    // value unchanged.
    if (iterationsOut)
        *iterationsOut = iteration;
    if (!settled)
        Log(LOGFILE_ERROR, LOG_WARNING, "The course of spaceship ", uint64_t(ship.id), " did not settle in ",
            FlightPlannerLimits::kMaxIterations, " iterations; it keeps the last one.");

    // 8. The pieces in time order.
    auto course = std::make_unique<ShipCourse>();
    course->startTime = a;
    // `tau` comes from the last pass, as do the middle pieces and the approach, so the end time
    // matches the end of the last piece even when the course did not settle.
    course->endTime = a + tau;
    course->departureSector = startSector;
    course->targetSector = destinationSector;
    course->origin = startObject;
    course->target = destinationObject;
    course->endPosition = arrival.position;
    course->endRotation = arrival.angles;
    if (far)
        course->elements = {SharedPointer<CourseElement>(p1),           SharedPointer<CourseElement>(pieces.arc1),
                            SharedPointer<CourseElement>(pieces.coast), SharedPointer<CourseElement>(pieces.cruise),
                            SharedPointer<CourseElement>(pieces.arc2),  SharedPointer<CourseElement>(p2)};
    else
        course->elements = {SharedPointer<CourseElement>(p1), SharedPointer<CourseElement>(bezier),
                            SharedPointer<CourseElement>(p2)};
    // A finite travel time does not prove that directions and angles are finite too, so the pieces
    // are checked before the course is handed out.
    for (const SharedPointer<CourseElement>& piece : course->elements)
        if (!IsFinitePiece(*piece))
            return nullptr;
    if (!std::isfinite(course->endTime) || !IsFinite(course->endRotation))
        return nullptr;
    return course;
}
