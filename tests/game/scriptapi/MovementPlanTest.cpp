/*
 * Checks how PlanScriptedMovement turns a start, a heading and a list of points into forced
 * movement steps. Each point yields a pair, a turn at an even index and the move at the odd index
 * after it, with counts in updates, 64 to the second. ExpectSteps compares a whole plan, and the
 * other tests pick single counts out of the pairs or expect no plan at all.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "game/scriptapi/MovementPlan.h"

namespace {

// The planner takes the difference between two positions from its caller; the tests pass ordinary
// subtraction.
VECTOR3<double> Plain(const VECTOR3<double>& a, const VECTOR3<double>& b) { return {b.x - a.x, b.y - a.y, b.z - a.z}; }

struct PlannedStep {
    uint64_t count;
    uint8_t mode;
    VECTOR3<double> target;
    double heading;
};

void ExpectSteps(const std::vector<ForcedMovement>& got, const std::vector<PlannedStep>& want) {
    // A size mismatch ends this helper here, before the loop could index past the shorter list.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].endTime, want[i].count);
        EXPECT_EQ(got[i].mode, want[i].mode);
        EXPECT_NEAR(got[i].target.x, want[i].target.x, 1e-9);
        EXPECT_NEAR(got[i].target.y, want[i].target.y, 1e-9);
        EXPECT_NEAR(got[i].target.z, want[i].target.z, 1e-9);
        EXPECT_NEAR(got[i].endOrientation.y, want[i].heading, 1e-9);
        EXPECT_EQ(got[i].flag, 1) << "the start rotation is taken at the first update";
    }
}

TEST(MovementPlan, TurnsWithinEachSegmentAndStopsAtEveryPoint) {
    const std::vector<VECTOR3<double>> points{{0, 0, 10}, {10, 0, 10}};
    auto steps = PlanScriptedMovement({0, 0, 0}, 0, points, 1, Plain);
    ASSERT_TRUE(steps);
    // Each segment gets 32 of the 64 updates. The quarter turn adds one to the second, so it ends
    // after 1 of 33 equal parts, at x = 10/33, and 32 remain.
    ExpectSteps(*steps, {{0, 1, {0, 0, 0}, 0},
                         {32, 9, {0, 0, 10}, 0},
                         {1, 1, {10.0 / 33, 0, 10}, std::numbers::pi / 2},
                         {32, 9, {10, 0, 10}, std::numbers::pi / 2}});
}

TEST(MovementPlan, CarriesFractionsAndUsesTheSmallestCountsWithoutTime) {
    // Two equal segments in 3 updates: 1.5 each; the half carries into the second.
    const std::vector<VECTOR3<double>> line{{0, 0, 1}, {0, 0, 2}};
    auto steps = PlanScriptedMovement({0, 0, 0}, 0, line, 3.0 / 64, Plain);
    ASSERT_TRUE(steps);
    // 1.5 gives 1 and leaves 0.5; 0.5 + 1.5 gives 2.
    EXPECT_EQ((*steps)[1].endTime, 1u);
    EXPECT_EQ((*steps)[3].endTime, 2u);

    // A duration of 0 (a negative one reads as 0): each moving step is 1, or the turn count.
    const std::vector<VECTOR3<double>> back{{0, 0, 5}, {0, 0, 0}};
    steps = PlanScriptedMovement({0, 0, 0}, 0, back, 0, Plain);
    ASSERT_TRUE(steps);
    EXPECT_EQ((*steps)[1].endTime, 1u);
    EXPECT_EQ((*steps)[2].endTime, 2u) << "a half turn is two quarter turns";
    EXPECT_EQ((*steps)[3].endTime, 2u);
}

TEST(MovementPlan, RefusesPathsWithoutLengthOrWithBadNumbers) {
    const double nan = std::nan("");
    const std::vector<VECTOR3<double>> here{{1, 2, 3}, {1, 2, 3}};
    const std::vector<VECTOR3<double>> away{{1, 2, 13}};
    const std::vector<VECTOR3<double>> broken{{nan, 0, 0}};
    EXPECT_FALSE(PlanScriptedMovement({1, 2, 3}, 0, here, 1, Plain)) << "total length 0";
    EXPECT_FALSE(PlanScriptedMovement({1, 2, 3}, 0, {}, 1, Plain)) << "no points";
    EXPECT_FALSE(PlanScriptedMovement({1, 2, 3}, 0, broken, 1, Plain));
    EXPECT_FALSE(PlanScriptedMovement({1, 2, 3}, 0, away, 1e300, Plain)) << "counts beyond any real movement";
    EXPECT_FALSE(PlanScriptedMovement({1, 2, 3}, nan, away, 1, Plain));
    // The first leg is 5 long (3, 4), the second 12 along z.
    EXPECT_NEAR(PathLength({0, 0, 0}, std::vector<VECTOR3<double>>{{3, 4, 0}, {3, 4, 12}}), 17, 1e-12);
}

} // namespace
