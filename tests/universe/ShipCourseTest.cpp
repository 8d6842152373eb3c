/*
 * Checks GetState of the line, circle, parabola and Bezier course pieces against hand-worked
 * positions and directions. A test fills in a piece's public fields, asks for the state at an
 * absolute time, then compares exactly where the numbers allow it and within a tolerance after
 * trigonometry. Recurring edge cases are times just outside the interval, reversal, and zero
 * duration, where a fraction of elapsed time would be 0/0.
 */
#include "universe/ShipCourse.h"

#include <cmath>
#include <initializer_list>
#include <limits>

#include <gtest/gtest.h>

#include "core/Matrix.h"

namespace {

constexpr double kCoursePi = 3.14159265358979323846;

UniversePosition_t CourseAt(double x, double y, double z) { return UniversePosition_t::FromVECTOR3({x, y, z}); }

void ExpectNear(const VECTOR3<double>& got, const VECTOR3<double>& want, const char* what) {
    EXPECT_NEAR(got.x, want.x, 1e-9) << what;
    EXPECT_NEAR(got.y, want.y, 1e-9) << what;
    EXPECT_NEAR(got.z, want.z, 1e-9) << what;
}

// An invalid state must also be zeroed, so no leftover coordinates reach a caller.
void ExpectInvalid(const CourseElement& piece, double t) {
    const CourseElement::State_t s = piece.GetState(t);
    EXPECT_FALSE(s.valid) << t;
    EXPECT_EQ(s.position, UniversePosition_t{}) << t;
    EXPECT_EQ(s.forward, (VECTOR3<double>{})) << t;
    EXPECT_EQ(s.up, (VECTOR3<double>{})) << t;
}

TEST(Course, EveryKindIsInsideExactlyOnItsInterval) {
    CourseLine_t line;
    CourseCircle_t circle;
    CourseParabelWithRotation_t turn;
    CourseBezier_t bezier;
    for (CourseElement* piece : std::initializer_list<CourseElement*>{&line, &circle, &turn, &bezier}) {
        piece->startTime = 100;
        piece->duration = 10;
        EXPECT_TRUE(piece->GetState(100).valid);
        EXPECT_TRUE(piece->GetState(110).valid);
        // Both ends belong to the interval, so the probes are the nearest doubles outside it and
        // would expose any tolerance in the range check. NaN fails every ordered comparison, so a
        // check like t < start || t > end would let it through.
        ExpectInvalid(*piece, std::nextafter(100.0, 0.0));
        ExpectInvalid(*piece, std::nextafter(110.0, 200.0));
        ExpectInvalid(*piece, std::numeric_limits<double>::quiet_NaN());
    }
}

TEST(Course, LineForwardAndReversed) {
    CourseLine_t line;
    line.startTime = 10, line.duration = 4, line.speed = 2, line.acceleration = 1;
    line.direction = {1, 0, 0};
    line.startPosition = CourseAt(100, 0, 0);
    line.forward = {1, 0, 0};
    CourseElement::State_t s = line.GetState(14); // d = 0.5·16 + 8 = 16
    EXPECT_EQ(s.position, CourseAt(116, 0, 0));
    EXPECT_EQ(s.forward, (VECTOR3<double>{1, 0, 0}));
    line.reversed = true;
    // No time has elapsed at t = 10, so the reversed piece still has all 4 seconds left: d = 16
    // again, hence 116 and not 100.
    s = line.GetState(10);
    EXPECT_EQ(s.position, CourseAt(116, 0, 0)) << "a reversed piece starts at the forward piece's end";
    EXPECT_EQ(s.forward, (VECTOR3<double>{-1, 0, 0}));
    EXPECT_EQ(s.up, (VECTOR3<double>{0, 1, 0})) << "up is never negated";
}

TEST(Course, CircleQuarterTurnAndZeroDuration) {
    CourseCircle_t circle;
    circle.startTime = 0, circle.duration = 2, circle.radius = 10, circle.sweepAngle = kCoursePi / 2;
    circle.radial = {1, 0, 0};
    circle.tangent = circle.forward = {0, 0, 1};
    circle.axis = {0, -1, 0};
    circle.centre = CourseAt(0, 0, 0);
    CourseElement::State_t s = circle.GetState(2);
    // At the full pi/2 the radial part (cos) vanishes and the tangent part (sin) leaves 10 along
    // +z. Up is parallel to the axis, so the sweep doesn't change it.
    EXPECT_EQ(s.position, CourseAt(0, 0, 10));
    ExpectNear(s.forward, MATRIX3::FromAxisAngle({0, -1, 0}, kCoursePi / 2).Transform({0, 0, 1}), "forward");
    ExpectNear(s.up, {0, 1, 0}, "up");
    s = circle.GetState(1);
    // Positions are stored in steps of 1/256. 10·cos(pi/4) = 7.071 is about 1810.2 steps, so up to
    // one step of rounding is allowed.
    EXPECT_NEAR(Int128ToDouble(s.position.x) / 256, 10 * std::cos(kCoursePi / 4), 1.0 / 256);

    circle.duration = 0;
    s = circle.GetState(0);
    ASSERT_TRUE(s.valid);
    EXPECT_EQ(s.position, CourseAt(10, 0, 0));
    EXPECT_EQ(s.forward, (VECTOR3<double>{0, 0, 1})) << "no NaN from a piece without duration";
    EXPECT_EQ(s.up, (VECTOR3<double>{0, 1, 0}));
}

TEST(Course, ParabelWithoutDurationHasNoRotation) {
    CourseParabelWithRotation_t turn;
    // Both angles are nonzero, yet without duration neither may be applied; the reversal still
    // negates forward.
    turn.startTime = 5, turn.duration = 0, turn.turnAngle = 1, turn.rollAngle = 1;
    turn.forward = {0, 0, 1};
    turn.reversed = true;
    const CourseElement::State_t s = turn.GetState(5);
    ASSERT_TRUE(s.valid);
    EXPECT_EQ(s.forward, (VECTOR3<double>{0, 0, -1}));
    EXPECT_EQ(s.up, (VECTOR3<double>{0, 1, 0}));
}

TEST(Course, ParabelMovesTurnsAndRolls) {
    CourseParabelWithRotation_t turn;
    turn.startTime = 0, turn.duration = 2, turn.speed = 3, turn.acceleration = 2;
    turn.linearDirection = {1, 0, 0};
    turn.accelerationDirection = {0, 0, 1};
    turn.turnAxis = {0, 1, 0}, turn.turnAngle = kCoursePi / 2, turn.rollAngle = kCoursePi;
    const CourseElement::State_t s = turn.GetState(2);
    // The linear part gives 3·2 = 6 along x, the accelerated part 0.5·2·2² = 4 along z. Up lies on
    // the turn axis, so just the roll flips it.
    EXPECT_EQ(s.position, CourseAt(6, 0, 4));
    ExpectNear(s.forward, {1, 0, 0}, "turned a quarter about y");
    ExpectNear(s.up, {0, -1, 0}, "rolled half a turn");
}

TEST(Course, BezierEndsTangentsAndReversal) {
    CourseBezier_t bezier;
    bezier.startTime = 0, bezier.duration = 10;
    bezier.p0 = CourseAt(0, 0, 0), bezier.p1 = CourseAt(0, 0, 100), bezier.p2 = CourseAt(100, 0, 100), bezier.p3 = CourseAt(100, 0, 200);
    bezier.forward = {0, 0, 1};
    CourseElement::State_t s = bezier.GetState(0);
    EXPECT_EQ(s.position, bezier.p0);
    EXPECT_EQ(s.forward, (VECTOR3<double>{0, 0, 1})) << "the stored forward at x = 0";
    s = bezier.GetState(10);
    EXPECT_EQ(s.position, bezier.p3);
    ExpectNear(s.forward, {0, 0, 1}, "backward difference at the end points along z");
    s = bezier.GetState(5);
    // The derivative at u = 0.5 is 0.75·(p3 + p2 - p1 - p0) = (150, 0, 150), so the unit tangent
    // has x near 0.707.
    EXPECT_GT(s.forward.x, 0.5) << "mid-curve the tangent leans towards +x";
    EXPECT_NEAR(s.up.x * s.up.x + s.up.y * s.up.y + s.up.z * s.up.z, 1.0, 1e-9);

    bezier.reversed = true;
    s = bezier.GetState(0);
    EXPECT_EQ(s.position, bezier.p3) << "a reversed curve starts at P3";
    // Unlike the line and the parabola, a reversed curve doesn't negate its forward.
    EXPECT_GT(s.forward.z, 0) << "and still points along increasing u";

    CourseBezier_t still; // coincident control points: no tangent
    still.startTime = 0, still.duration = 1;
    still.forward = {1, 0, 0}, still.up = {0, 0, 1};
    s = still.GetState(0.5);
    // A zero difference can't be normalized, so the stored forward and up come back unchanged.
    EXPECT_EQ(s.forward, (VECTOR3<double>{1, 0, 0}));
    EXPECT_EQ(s.up, (VECTOR3<double>{0, 0, 1}));
    still.duration = 0;
    s = still.GetState(0);
    EXPECT_TRUE(s.valid);
    EXPECT_EQ(s.position, still.p0);
}

TEST(Course, BezierEvaluateWeights) {
    const UniversePosition_t p0 = CourseAt(0, 0, 0), p1 = CourseAt(256, 0, 0), p2 = CourseAt(512, 0, 0), p3 = CourseAt(768, 0, 0);
    // The weights 1/8, 3/8, 3/8, 1/8 give 0 + 96 + 192 + 96 = 384. At u = 1 the first three
    // vanish, so p3 must come out exactly.
    EXPECT_EQ(CourseBezier_t::Evaluate(p0, p1, p2, p3, 0.5), CourseAt(384, 0, 0));
    EXPECT_EQ(CourseBezier_t::Evaluate(p0, p1, p2, p3, 1.0), p3);
}

}  // namespace
