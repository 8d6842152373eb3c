// The flight model of space reports and the limits on what a client's reports may gain.
#include "world/players/PlayerSpaceMovement.h"

#include <cmath>
#include <initializer_list>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "world/players/MovementReportLimits.h"

namespace {

using namespace SpaceFlight;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kDegree = std::numbers::pi / 180.0;

QuadVector3_t Q(double x, double y, double z) { return QuadVector3_t::FromVECTOR3Double({x, y, z}); }
double Len(const QuadVector3_t& v) { return v.Length().convert_to<double>(); }

Input_t Ship(const QuadVector3_t& requested, const QuadVector3_t& velocity, uint8_t flags = 0) {
    Input_t in;
    in.requested = requested;
    in.velocity = velocity;
    in.flags = flags;
    in.normalSpeed = kShipNormalSpeed;
    in.travelSpeed = 1000.0f;
    in.travelPermitted = true;
    return in;
}

TEST(SpaceReport, NonFiniteTimeOrRotationIsDropped) {
    EXPECT_TRUE(IsReportUsable({1, -2, 3}, 10.0));
    for (const VECTOR3<double>& rotation : {VECTOR3<double>{kNaN, 0, 0}, VECTOR3<double>{0, kInf, 0},
                                            VECTOR3<double>{0, 0, -kInf}})
        EXPECT_FALSE(IsReportUsable(rotation, 10.0));
    EXPECT_FALSE(IsReportUsable({}, kNaN));
    EXPECT_FALSE(IsReportUsable({}, kInf));
}

TEST(SpaceReport, ClientTimeIsTakenOnlyWhenRecentAndNotAhead) {
    struct Case { double now, client, want; };
    for (const Case& c : {Case{100, 99.6, 99.6}, Case{100, 100, 100}, Case{100, 99.5, 100}, Case{100, 100.01, 100},
                          Case{100, -1e300, 100}})
        EXPECT_EQ(ChooseUpdateTime(c.now, c.client), c.want) << c.client;
}

TEST(SpaceFlight, WithoutARequestItDriftsOrBrakes) {
    // Drift: the velocity itself is the target, and the limit becomes its speed.
    const Result_t drift = Steer(Ship({}, Q(10, 0, 0)));
    EXPECT_EQ(drift.target, Q(10, 0, 0) * (1.0 / 64));
    EXPECT_EQ(drift.speedLimit, 10.0);
    EXPECT_EQ(drift.velocity, Q(10, 0, 0));

    // Faster than the limit: the drift target is capped at the limit.
    const Result_t capped = Steer(Ship({}, Q(0, 80, 0)));
    EXPECT_EQ(capped.target, Q(0, 50.0 / 64, 0));

    // No drift: each update takes a/64 off the speed along its own direction, down to 0.
    QuadVector3_t v = Q(10, 0, 0);
    int updates = 0;
    while (Len(v) > 0 && updates < 100) {
        const Result_t r = Steer(Ship({}, v, kFlagNoDrift));
        EXPECT_EQ(r.target, QuadVector3_t{});
        EXPECT_EQ(r.acceleration, 25.0);
        EXPECT_NEAR(Len(v) - Len(r.velocity), std::min(25.0 / 64, Len(v)), 1e-12);
        EXPECT_EQ(r.velocity.y, 0);
        v = r.velocity;
        ++updates;
    }
    EXPECT_EQ(updates, 26) << "10 / (25 / 64) = 25.6 updates";
}

TEST(SpaceFlight, TravelFollowsTheRequestOnlyNearTheFacing) {
    // Facing +z (angles 0). Within 5° the request's direction is taken, beyond it the facing.
    for (double degrees : {4.0, 6.0}) {
        const double a = degrees * kDegree;
        const Result_t r = Steer(Ship(Q(100 * std::sin(a), 0, 100 * std::cos(a)), {}, kFlagTravel));
        EXPECT_EQ(r.speedLimit, 1000.0);
        const VECTOR3<double> target = r.target.ToVECTOR3Double();
        if (degrees < 5) {
            EXPECT_NEAR(target.x, 1000.0 / 64 * std::sin(a), 1e-9);
            EXPECT_NEAR(target.z, 1000.0 / 64 * std::cos(a), 1e-9);
        } else {
            EXPECT_EQ(target.x, 0.0);
            EXPECT_NEAR(target.z, 1000.0 / 64, 1e-12);
        }
    }
    // A ship in combat (travel not permitted) keeps to its normal speed.
    Input_t fighting = Ship(Q(0, 0, 1e6), {}, kFlagTravel);
    fighting.travelPermitted = false;
    EXPECT_EQ(Steer(fighting).speedLimit, 50.0);
    EXPECT_NEAR(Len(Steer(fighting).target), 50.0 / 64, 1e-12);
}

TEST(SpaceFlight, SpeedLimitTargetAndDeadPilot) {
    // Slow halves a vehicle's speed, never a ship's.
    Input_t slowVehicle = Ship(Q(0, 0, 100), {}, kFlagSlow);
    slowVehicle.vehicle = true;
    slowVehicle.normalSpeed = 40.0f;
    EXPECT_EQ(Steer(slowVehicle).speedLimit, 20.0);
    EXPECT_EQ(Steer(Ship(Q(0, 0, 100), {}, kFlagSlow)).speedLimit, 50.0);
    // A request within 0.1 % past the step limit is kept as it is; beyond, it is cut to the limit.
    const double maxStep = 50.0 / 64;
    EXPECT_EQ(Steer(Ship(Q(0, 0, maxStep * 1.0009), {})).target, Q(0, 0, maxStep * 1.0009));
    EXPECT_NEAR(Len(Steer(Ship(Q(0, 0, maxStep * 1.0011), {})).target), maxStep, 1e-15);
    // A dead pilot steers toward nothing: it only brakes.
    Input_t dead = Ship(Q(0, 0, 100), Q(0, 0, 30));
    dead.dead = true;
    const Result_t r = Steer(dead);
    EXPECT_EQ(r.target, QuadVector3_t{});
    EXPECT_LT(Len(r.velocity), 30.0);
    // A vehicle type without speeds accelerates at 15 all the same.
    Input_t noType;
    noType.requested = Q(1, 0, 0);
    noType.vehicle = true;
    EXPECT_EQ(Steer(noType).acceleration, 15.0);
}

TEST(SpaceFlight, SteeringSnapsOntoTheTargetWithinOneDegree) {
    // At the speed limit, half a degree off: the new velocity lies exactly on the target.
    const double a = 0.5 * kDegree;
    const Result_t near = Steer(Ship(Q(100, 0, 0), Q(50 * std::cos(a), 50 * std::sin(a), 0)));
    EXPECT_EQ(near.velocity.y, 0);
    EXPECT_EQ(near.velocity.z, 0);
    EXPECT_EQ(near.step, near.velocity * (1.0 / 64));
    // Five degrees off it turns by at most a/64 and keeps a sideways part.
    const double b = 5 * kDegree;
    const Result_t far = Steer(Ship(Q(100, 0, 0), Q(50 * std::cos(b), 50 * std::sin(b), 0)));
    EXPECT_GT(far.velocity.y, 0);
    EXPECT_LE(Len(far.velocity), 50.0 + 1e-12);
}

TEST(SpaceFlight, StopShortEndsTheStepBeforeAnObstacle) {
    QuadVector3_t step = Q(0, 0, 10), velocity = Q(0, 0, 640);
    EXPECT_TRUE(StopShort(step, velocity, 4.0, 50.0));
    EXPECT_EQ(step, Q(0, 0, 4));
    EXPECT_EQ(velocity, Q(0, 0, 50));
    // Never below one step at the obstacle's speed, even when already past its margin.
    step = Q(10, 0, 0);
    EXPECT_TRUE(StopShort(step, velocity, -3.0, 50.0));
    EXPECT_EQ(step, Q(50.0 / 64, 0, 0));
    // A step that fits stays; a zero velocity stays zero.
    step = Q(0, 3, 0);
    velocity = {};
    EXPECT_FALSE(StopShort(step, velocity, 3.0, 50.0));
    EXPECT_TRUE(StopShort(step, velocity, 1.0, 50.0));
    EXPECT_EQ(velocity, QuadVector3_t{});
}

TEST(MovementStepBudget, SixHundredFortyReportsInOneSecondReplayAtMostASecondAndABurst) {
    MovementStepBudget_t budget;
    const TIME start = TIME::FromMilliseconds(1000000);
    int replayed = 0;
    for (int i = 0; i < 640; ++i)
        replayed += budget.TakeStep(TIME(start.ticks + i * TIME::FromMilliseconds(1000).ticks / 640)) ? 1 : 0;
    EXPECT_LE(replayed, int(MovementStepBudget_t::kStepsPerSecond + MovementStepBudget_t::kBurstSteps));
    EXPECT_GE(replayed, int(MovementStepBudget_t::kStepsPerSecond));
    // A client at the proper rate is never refused.
    MovementStepBudget_t steady;
    for (int i = 0; i < 640; ++i)
        EXPECT_TRUE(steady.TakeStep(TIME(start.ticks + i * TIME::FromMilliseconds(1000).ticks / 64))) << i;
}

TEST(SpaceGainWindow, OffsetsAreBoundOverASlidingSecond) {
    SpaceGainWindow_t window;
    const TIME start = TIME::FromMilliseconds(5000);
    int taken = 0;
    for (int i = 0; i < 20; ++i)
        taken += window.Admit(TIME(start.ticks + i), 0.9) ? 1 : 0;
    EXPECT_EQ(taken, 8) << "8 × 0.9 within the allowance of 8, the ninth beyond it";
    EXPECT_TRUE(window.Admit(TIME(start.ticks + 20), 0.0)) << "no gain is always taken";
    EXPECT_TRUE(window.Admit(start + TIME::FromMilliseconds(1001), 0.9)) << "a second later the window is empty again";
}

} // namespace
