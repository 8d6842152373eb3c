// One step of an imposed movement: toward a target point in equal shares, turning to reach the
// target rotation on the last step; a plain displacement turning within the first four steps;
// the end flags on the last step only.
#include "terrain/ForcedMovement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using Step = VECTOR3<double>;

TEST(ForcedMovementStep, TowardATargetInEqualSharesReachingTheRotationAtTheEnd) {
    ForcedMovement m;
    m.startTime = m.endTime = 4;
    m.mode = ForcedMovement::kTowardTarget | ForcedMovement::kLandAtEnd;
    m.target = {8, 0, 4};
    m.endOrientation = {0, 1, 0};
    m.flag = 1;
    Step at{0, 0, 0};
    const Step turns[] = {{0, 0.25, 0}, {0, 0.5, 0}, {0, 0.75, 0}, {0, 1, 0}};
    for (int i = 0; i < 4; ++i) {
        auto step = m.Step(nullptr, at, {0, 0, 0});
        ASSERT_TRUE(step) << i;
        EXPECT_TRUE(step->setsPosition);
        EXPECT_EQ(step->vector, (Step{2, 0, 1})) << i;
        EXPECT_NEAR(step->rotation.y, turns[i].y, 1e-12) << i;
        EXPECT_EQ(step->land, i == 3) << i;
        EXPECT_FALSE(step->stop);
        at = at + step->vector;
    }
    EXPECT_EQ(at, m.target);
    EXPECT_FALSE(m.Step(nullptr, at, {}));
}

// The start rotation is taken at the first step, moved by whole turns to within half a turn of
// the target, so the character turns the short way.
TEST(ForcedMovementStep, ADisplacementTurnsTheShortWayWithinFourSteps) {
    ForcedMovement m;
    m.startTime = m.endTime = 6;
    m.mode = ForcedMovement::kStopAtEnd;
    m.target = {0.5, 0, 0};
    m.endOrientation = {0, 3.0, 0};
    m.flag = 1;
    const double start = -3.0; // the short way to 3 passes pi
    std::vector<double> seen;
    for (int i = 0; i < 6; ++i) {
        auto step = m.Step(nullptr, {}, {0, start, 0});
        ASSERT_TRUE(step);
        EXPECT_EQ(step->vector, (Step{0.5, 0, 0}));
        EXPECT_FALSE(step->setsPosition);
        EXPECT_EQ(step->stop, i == 5);
        seen.push_back(step->rotation.y);
    }
    const double from = -3.0 + 2 * std::numbers::pi; // within half a turn of 3
    for (int k = 1; k <= 6; ++k)
        EXPECT_NEAR(seen[size_t(k - 1)], from + (3.0 - from) * std::min(1.0, k / 4.0), 1e-12) << k;
}

// A total below the remaining steps (script input) counts as the remaining steps.
TEST(ForcedMovementStep, ATotalBelowTheRemainingStepsCountsAsThem) {
    ForcedMovement m;
    m.startTime = 1;
    m.endTime = 2;
    m.mode = ForcedMovement::kTowardTarget;
    m.target = {2, 0, 0};
    auto step = m.Step(nullptr, {}, {});
    ASSERT_TRUE(step);
    EXPECT_EQ(step->vector, (Step{1, 0, 0}));
    EXPECT_EQ(m.startTime, 2u);
    EXPECT_TRUE(std::isfinite(step->rotation.y));
}

// A scripted move-to: a finished one yields nothing and stays as it is; without the target flag
// a total of 10 steps reaches the final rotation on the fourth step.
TEST(ForcedMovementStep, AFinishedMoveYieldsNothingAndTheTurnEndsOnTheFourthStep) {
    ForcedMovement done;
    done.startTime = 4;
    done.mode = ForcedMovement::kTowardTarget;
    done.target = {1, 2, 3};
    done.flag = 1;
    const ForcedMovement before = done;
    EXPECT_FALSE(done.Step(nullptr, {5, 5, 5}, {1, 1, 1}));
    EXPECT_EQ(done, before);

    ForcedMovement m;
    m.startTime = m.endTime = 10;
    m.target = {0, 0, 0.25};
    m.endOrientation = {0, 1.0, 0};
    m.flag = 1;
    std::vector<double> turns;
    for (int i = 0; i < 10; ++i) {
        auto step = m.Step(nullptr, {}, {0, 0.2, 0});
        ASSERT_TRUE(step);
        EXPECT_EQ(step->vector, (Step{0, 0, 0.25})) << "the stored displacement";
        turns.push_back(step->rotation.y);
    }
    EXPECT_NEAR(turns[2], 0.2 + 0.8 * 0.75, 1e-12);
    for (size_t k = 3; k < 10; ++k)
        EXPECT_DOUBLE_EQ(turns[k], 1.0) << k;
}

// The start rotation is moved by at most one turn toward the final one: a pending 3.0 with a
// final -3.0 turns through about 0.28 rad; an angle several turns off keeps the rest.
TEST(ForcedMovementStep, TheStartRotationMovesByAtMostOneTurn) {
    struct Case {
        double start, final, expected;
    };
    const double turn = 2 * std::numbers::pi;
    for (const Case& c : std::initializer_list<Case>{{3.0, -3.0, 3.0 - turn},
                                                     {-3.0, 3.0, -3.0 + turn},
                                                     {1.0, -1.0, 1.0},
                                                     {10.0, 0.0, 10.0 - turn}}) {
        ForcedMovement m;
        m.startTime = m.endTime = 2;
        m.mode = ForcedMovement::kTowardTarget;
        m.endOrientation = {0, c.final, 0};
        m.flag = 1;
        auto first = m.Step(nullptr, {}, {0, c.start, 0});
        ASSERT_TRUE(first);
        EXPECT_NEAR(m.startOrientation.y, c.expected, 1e-12) << c.start << " to " << c.final;
        EXPECT_NEAR(first->rotation.y, c.final + (c.expected - c.final) * 0.5, 1e-12);
        auto last = m.Step(nullptr, {}, {0, 0.5, 0});
        ASSERT_TRUE(last);
        EXPECT_EQ(last->rotation.y, c.final) << "the last step ends on the final rotation";
    }
}

} // namespace
