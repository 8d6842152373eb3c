#include "core/Vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>

using V3 = VECTOR3<double>;

TEST(Vector, Arithmetic) {
    EXPECT_EQ((VECTOR2<double>{1.5, -2} + VECTOR2<double>{0.5, 4}), (VECTOR2<double>{2, 2}));
    EXPECT_EQ((VECTOR2<int64_t>{5, -3} - VECTOR2<int64_t>{7, -3}), (VECTOR2<int64_t>{-2, 0}));
    EXPECT_EQ((VECTOR3<int64_t>{1, 2, 3} + VECTOR3<int64_t>{-1, -2, INT64_MAX - 3}),
              (VECTOR3<int64_t>{0, 0, INT64_MAX}));
    EXPECT_EQ((V3{1, 2, 3} - V3{1, 2, 3}), (V3{0, 0, 0}));
    EXPECT_EQ((V3{1, -2, 0.5} * 2.0), (V3{2, -4, 1}));
    EXPECT_EQ((V3{1, -2, 0.5} * int32_t(-3)), (V3{-3, 6, -1.5}));
    EXPECT_EQ((VECTOR2<double>{3, 1} * 0.5), (VECTOR2<double>{1.5, 0.5}));
    EXPECT_EQ((VECTOR2<double>{3, 1} / 2.0), (VECTOR2<double>{1.5, 0.5}));
    EXPECT_EQ((VECTOR2<int64_t>{-7, 7} / int32_t(2)), (VECTOR2<int64_t>{-3, 3})) << "truncates toward zero";
    EXPECT_EQ((VECTOR2<uint32_t>{4000000000u, 9} / 4u), (VECTOR2<uint32_t>{1000000000u, 2}));
    EXPECT_EQ((VECTOR3<float>{3, -1, 0.5f} / 2.0f), (VECTOR3<float>{1.5f, -0.5f, 0.25f}));
    // No check for zero: the division gives what the floats give.
    const VECTOR3<float> byZero = VECTOR3<float>{1, -1, 0} / 0.0f;
    EXPECT_EQ(byZero.x, std::numeric_limits<float>::infinity());
    EXPECT_EQ(byZero.y, -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(byZero.z));

    // A segment as a pair of points: the sum works component by component through both levels.
    VECTOR2<V3> segment{{1, 2, 3}, {4, 5, 6}};
    EXPECT_EQ(segment + segment, (VECTOR2<V3>{{2, 4, 6}, {8, 10, 12}}));
}

TEST(Vector, FloorAndTruncation) {
    V3 v{-1.5, 2.5, -0.25};
    EXPECT_EQ(v.GetFloor(), (V3{-2, 2, -1}));
    EXPECT_EQ(v.ToInt64(), (VECTOR3<int64_t>{-1, 2, 0}));
    EXPECT_EQ((VECTOR2<double>{-0.9, 7.9}.ToInt64()), (VECTOR2<int64_t>{0, 7}));
    EXPECT_EQ((VECTOR2<double>{-0.9, 7.9}.GetFloor()), (VECTOR2<double>{-1, 7}));
}

TEST(Vector, LengthsAndNormalising) {
    V3 v{2, 3, 6};
    EXPECT_EQ(v.GetLengthSquared(), 49);
    EXPECT_EQ(v.GetLength(), 7);
    EXPECT_EQ(v.Dot(V3{1, -1, 0.5}), 2);
    EXPECT_EQ((VECTOR2<double>{3, 4}.GetLengthSquared()), 25);
    EXPECT_EQ(v.GetNormalized(), (V3{2.0 / 7, 3.0 / 7, 6.0 / 7}));

    V3 zero = V3{}.GetNormalized();
    EXPECT_TRUE(std::isnan(zero.x) && std::isnan(zero.y) && std::isnan(zero.z));
    EXPECT_EQ(VECTOR3<float>{}.GetNormalized(), (VECTOR3<float>{0, 0, 0}));
    VECTOR3<float> f = VECTOR3<float>{0, 3, 4}.GetNormalized();
    EXPECT_FLOAT_EQ(f.y, 0.6f);
    EXPECT_FLOAT_EQ(f.z, 0.8f);
}

// The sum is taken in 64-bit integers and wraps there; only the result becomes a double, so a
// square or a sum beyond the 64-bit range comes back as the wrapped value, not as a large double.
TEST(Vector, IntegerLengthSquaredWrapsBeforeItBecomesADouble) {
    struct Case { VECTOR3<int64_t> v; double want; };
    for (const Case& c : std::initializer_list<Case>{
             {{3, 4, 12}, 169}, {{-3, -4, -12}, 169}, {{0, 0, 0}, 0}, {{-7, 0, 0}, 49},
             {{3037000499, 0, 0}, 9223372030926249001.0},
             {{int64_t(1) << 32, 0, 0}, 0},                      // 2^64 wraps to 0
             {{3037000500, 0, 0}, -9223372036709301616.0},       // past 2^63 - 1: negative
             {{3037000499, 3037000499, 0}, -11857053614.0},      // each square fits, the sum does not
             {{INT64_MIN, 0, 0}, 0},
             {{(int64_t(1) << 27) + 1, 0, 0}, 18014398777917440.0}}) // 2^54 + 2^28 + 1 rounded once
        EXPECT_EQ(c.v.LengthSquaredAsDouble(), c.want) << c.v.x << ", " << c.v.y << ", " << c.v.z;
}

TEST(Vector, PerpendicularIsAUnitNormal) {
    for (const V3& v : std::initializer_list<V3>{
             {1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {1, 1, 1}, {3, -4, 0}, {1e-9, 5, 2}, {-7, 0.001, 1e6}})
    {
        V3 p = v.GetPerpendicular();
        EXPECT_NEAR(p.GetLength(), 1.0, 1e-12) << v.x << " " << v.y << " " << v.z;
        EXPECT_NEAR(p.Dot(v) / v.GetLength(), 0.0, 1e-12) << v.x << " " << v.y << " " << v.z;
    }
    // Candidate choice: for the x axis only the first exists, (0, 1, 1) normalised; for (1, 1, 1)
    // all three tie and the last wins: (1, 1, -2) normalised.
    const double r2 = 1 / std::sqrt(2.0), r6 = 1 / std::sqrt(6.0);
    EXPECT_EQ((V3{1, 0, 0}.GetPerpendicular()), (V3{0, r2, r2}));
    V3 tie = V3{1, 1, 1}.GetPerpendicular();
    EXPECT_NEAR(tie.x, r6, 1e-15);
    EXPECT_NEAR(tie.y, r6, 1e-15);
    EXPECT_NEAR(tie.z, -2 * r6, 1e-15);
    EXPECT_TRUE(std::isnan(V3{}.GetPerpendicular().x));
}

TEST(Vector, LocationKeyOrder) {
    struct Case { SpaceLocationKey a, b; int want; };
    for (const Case& c : std::initializer_list<Case>{
             {{{-1, 0, 0}, 5}, {{0, -7, 0}, 0}, -1},
             {{{1, 1, 1}, 0}, {{1, 1, 1}, UINT64_MAX}, -1}, // the index compares unsigned
             {{{1, 1, 1}, 3}, {{1, 1, 1}, 3}, 0},
             {{{0, 0, INT64_MIN}, 9}, {{0, 0, -1}, 0}, -1},
             {{{0, 2, 0}, 0}, {{0, 1, INT64_MAX}, UINT64_MAX}, 1},
             {kFreeSpaceLocationKey, {{INT64_MAX, INT64_MAX, INT64_MAX}, 0}, 1}})
    {
        EXPECT_EQ(CompareLocationKeys(c.a, c.b), c.want);
        EXPECT_EQ(CompareLocationKeys(c.b, c.a), -c.want);
        EXPECT_EQ(c.a < c.b, c.want < 0);
    }
}

TEST(Vector, NormalizedKeepsTheZeroVector) {
    EXPECT_EQ(V3{}.Normalized(), V3{});
    EXPECT_EQ((V3{3, 0, 4}.Normalized()), (V3{0.6, 0, 0.8}));
    V3 nan = V3{std::numeric_limits<double>::quiet_NaN(), 0, 0}.Normalized();
    EXPECT_TRUE(std::isnan(nan.y)) << "a NaN length still divides";
    EXPECT_EQ((V3{0.1, -2, 3} * 3), (V3{0.1 * 3, -6, 9}));
    EXPECT_EQ((V3{0.1, -2, 1e300}.ToFloat()), (VECTOR3<float>{0.1f, -2.0f, float(1e300)}));
}
