/*
 * Computes a ship's position, forward and up at a given time from the piece of course covering
 * that time. GetState checks the time range, turns universe time into seconds within the piece and
 * calls the StateAt of the concrete shape. Nothing is stored between calls, so times may be asked
 * in any order.
 */
#include "universe/ShipCourse.h"

#include <cmath>

#include "core/Matrix.h"
#include "universe/Sector.h"

ShipCourse::ShipCourse() = default;
ShipCourse::~ShipCourse() = default;

namespace {

VECTOR3<double> CourseNegated(const VECTOR3<double>& v) { return {-v.x, -v.y, -v.z}; }
VECTOR3<double> CourseCross(const VECTOR3<double>& a, const VECTOR3<double>& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// A zero vector comes back unchanged instead of being divided by its length.
VECTOR3<double> CourseNormalised(const VECTOR3<double>& v) {
    const double length = std::sqrt(v.Dot(v));
    return length > 0 ? v * (1.0 / length) : v;
}

}  // namespace

CourseElement::State_t CourseElement::GetState(double t) const {
    // The comparisons are negated on purpose: a NaN fails both and ends in the invalid state,
    // whereas `t < startTime` would let it through.
    if (!(t >= startTime) || !(t <= startTime + duration))
        return {};
    // A reversed piece is played backwards.
    const double x = reversed ? duration - (t - startTime) : t - startTime;
    // For a piece starting at 10 and lasting 4, t = 11 gives x = 1, or x = 3 when it is reversed.
    State_t state = StateAt(x);
    state.valid = true;
    return state;
}

CourseElement::State_t CourseLine_t::StateAt(double x) const {
    State_t state;
    // Distance under constant acceleration: speed 10, acceleration 2 and x = 3 give 9 + 30 = 39.
    const double d = acceleration * 0.5 * x * x + x * speed;
    state.position = UniversePosition_t::Add(startPosition, UniversePosition_t::FromVECTOR3(direction * d));
    state.forward = reversed ? CourseNegated(forward) : forward;
    state.up = up;
    return state;
}

CourseElement::State_t CourseCircle_t::StateAt(double x) const {
    State_t state;
    // A piece without duration turns nothing (the division would give NaN everywhere).
    const double theta = duration > 0 ? x * sweepAngle / duration : 0.0;
    const double s = std::sin(theta), c = std::cos(theta);
    // The arc starts at `radial` times the radius and swings towards `tangent`; a quarter turn
    // ends exactly on the tangent side.
    const VECTOR3<double> offset{(s * tangent.x + c * radial.x) * radius, (c * radial.y + s * tangent.y) * radius,
                                 (c * radial.z + s * tangent.z) * radius};
    // The orientation turns by the same angle as the place, but about `axis`, which is not derived
    // from `radial` and `tangent`; whoever fills the piece must keep the three consistent.
    const MATRIX3 m = MATRIX3::FromAxisAngle(axis, theta);
    state.position = UniversePosition_t::Add(centre, UniversePosition_t::FromVECTOR3(offset));
    state.forward = m.Transform(forward);
    if (reversed)
        state.forward = CourseNegated(state.forward);
    state.up = m.Transform(up);
    return state;
}

CourseElement::State_t CourseParabelWithRotation_t::StateAt(double x) const {
    State_t state;
    const double d1 = acceleration * 0.5 * x * x;
    const double d2 = x * speed;
    state.position = UniversePosition_t::Add(
        UniversePosition_t::Add(startPosition, UniversePosition_t::FromVECTOR3(linearDirection * d2)),
        UniversePosition_t::FromVECTOR3(accelerationDirection * d1));
    const double theta1 = duration == 0 ? 0.0 : x * turnAngle / duration;
    const MATRIX3 m1 = MATRIX3::FromAxisAngle(turnAxis, theta1);
    state.forward = m1.Transform(forward);
    if (reversed)
        state.forward = CourseNegated(state.forward);
    const double theta2 = duration == 0 ? 0.0 : x * rollAngle / duration;
    const MATRIX3 m2 = MATRIX3::FromAxisAngle(forward, theta2);
    // The roll comes first, because its axis is the forward before the turn; the turn then carries
    // the rolled up along with the nose. Swapping the two would roll about a stale axis.
    state.up = CourseNormalised(m1.Transform(m2.Transform(up)));
    return state;
}

UniversePosition_t CourseBezier_t::Evaluate(const UniversePosition_t& p0, const UniversePosition_t& p1,
                                            const UniversePosition_t& p2, const UniversePosition_t& p3, double u) {
    // The four weights add up to 1; at u = 0.5 they are 0.125, 0.375, 0.375 and 0.125.
    const double v = 1.0 - u;
    const double b3 = u * u * u;
    const double b2 = v * 3.0 * u * u;
    const double b1 = v * 3.0 * v * u;
    const double b0 = v * v * v;
    auto scaled = [](const UniversePosition_t& p, double b) {
        return UniversePosition_t{MultiplyFixed128ByDouble(p.x, b), MultiplyFixed128ByDouble(p.y, b),
                                  MultiplyFixed128ByDouble(p.z, b)};
    };
    return UniversePosition_t::Add(
        UniversePosition_t::Add(UniversePosition_t::Add(scaled(p0, b0), scaled(p1, b1)), scaled(p2, b2)),
        scaled(p3, b3));
}

CourseElement::State_t CourseBezier_t::StateAt(double x) const {
    State_t state;
    // The negated tests also catch NaN: a piece of duration 0 gives 0 / 0, which becomes u = 0.
    auto clampU = [](double u) {
        if (!(u > 0))
            u = 0;
        if (!(u < 1))
            u = 1;
        return u;
    };
    const double u = clampU(x / duration);
    state.position = Evaluate(p0, p1, p2, p3, u);
    state.forward = forward;
    state.up = up;
    // The start of the curve keeps the stored orientation exactly.
    if (x == 0)
        return state;
    // The tangent is a small difference along the curve, taken forwards in the first half and
    // backwards in the second so that the sample stays inside [0, 1]. At u = 0.4 it uses 0.402 -
    // 0.4, at u = 0.8 it uses 0.8 - 0.798; both point towards growing u.
    UniversePosition_t delta;
    if (x <= duration * 0.5)
        delta = UniversePosition_t::Subtract(Evaluate(p0, p1, p2, p3, clampU(x / duration + 0.002)), state.position);
    else
        delta = UniversePosition_t::Subtract(state.position, Evaluate(p0, p1, p2, p3, clampU(x / duration - 0.002)));
    // Subtracting in fixed point before converting keeps the small difference from drowning in
    // large coordinates. The common factor drops out when the vector is normalised.
    const VECTOR3<double> d{Int128ToDouble(delta.x) * 0.00390625, Int128ToDouble(delta.y) * 0.00390625,
                            Int128ToDouble(delta.z) * 0.00390625};
    const double length = std::sqrt(d.Dot(d));
    // Coincident control points leave no tangent: keep the stored orientation.
    if (!(length > 0) || !std::isfinite(length))
        return state;
    state.forward = d * (1.0 / length);
    // Axis of the shortest turn from the stored forward to the tangent. It is zero when the two
    // are parallel or opposite, and the stored up is then kept.
    const VECTOR3<double> a = CourseCross(forward, state.forward);
    const double a2 = a.Dot(a);
    if (a2 == 0)
        return state;
    // Rounding can push the product of two unit vectors just past 1, where acos gives NaN. The
    // stored forward is expected to have unit length.
    const double cosine = std::fmax(-1.0, std::fmin(1.0, state.forward.Dot(forward)));
    state.up = MATRIX3::FromAxisAngle(a * (1.0 / std::sqrt(a2)), std::acos(cosine)).Transform(up);
    return state;
}
