#include "core/UniverseQuad.h"

#include <cmath>
#include <limits>

#include "core/Matrix.h"

#include <gtest/gtest.h>

namespace {

namespace mp = boost::multiprecision;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

QuadVector3_t Q(double x, double y, double z) { return QuadVector3_t::FromVECTOR3Double({x, y, z}); }

bool IsNaN(const Quad_t& q) { return mp::isnan(q); }

TEST(QuadVector, KeepsTheDigitsADoubleLoses) {
    // Far from the origin a step of 2^-60 units survives the sum and the difference in quad
    // precision; in doubles it would vanish.
    const QuadVector3_t far = Q(0x1p40, -0x1p40, 3);
    const QuadVector3_t tiny{mp::ldexp(Quad_t(1), -60), Quad_t(0), Quad_t(0)};
    QuadVector3_t moved = far + tiny;
    EXPECT_EQ((moved - far).x, tiny.x);
    moved -= tiny;
    EXPECT_EQ(moved, far);
    moved += tiny;
    EXPECT_FALSE(moved == far);
    // A double factor is taken exactly, in either order; division by a quad.
    EXPECT_EQ(0.1 * far, far * 0.1);
    EXPECT_EQ((far * Quad_t(4)) / Quad_t(4), far);
    EXPECT_EQ(Quad_t(2) * Q(1, 2, 3), Q(2, 4, 6));
}

TEST(QuadVector, NaNComponentsNeverCompareEqual) {
    EXPECT_FALSE(Q(1, kNaN, 0) == Q(1, kNaN, 0));
    EXPECT_FALSE(Q(1, 0, 0) == Q(1, kNaN, 0));
    EXPECT_TRUE(Q(1, -0.0, 0) == Q(1, 0, 0));
}

TEST(QuadVector, LengthNormalisationAndProducts) {
    EXPECT_EQ(Q(3, 4, 12).Length(), Quad_t(13));
    EXPECT_EQ(Q(0, 0, -2).Normalized(), Q(0, 0, -1));
    EXPECT_EQ(Q(0, 0, 0).Normalized(), Q(0, 0, 0)) << "a zero vector stays as it is";
    const QuadVector3_t unchecked = Q(0, 0, 0).NormalizedUnchecked();
    EXPECT_TRUE(IsNaN(unchecked.x) && IsNaN(unchecked.y) && IsNaN(unchecked.z));
    const QuadVector3_t nanLength = Q(kNaN, 1, 0).Normalized();
    EXPECT_TRUE(IsNaN(nanLength.y)) << "a NaN length still divides";

    EXPECT_EQ(Q(1, 0, 0).Cross(Q(0, 1, 0)), Q(0, 0, 1));
    EXPECT_EQ(Q(0, 1, 0).Cross(Q(1, 0, 0)), Q(0, 0, -1));
    EXPECT_EQ(Q(1, 2, 3).Dot(Q(4, -5, 6)), 12.0);
}

TEST(QuadVector, DotAndDoublesLeaveTheDoubleRange) {
    // 2^2000 is an ordinary quad value and no double at all.
    const Quad_t huge = mp::ldexp(Quad_t(1), 2000);
    const QuadVector3_t big{huge, Quad_t(0), -huge};
    EXPECT_EQ(big.Dot(big), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(big.Dot(QuadVector3_t{huge, Quad_t(0), huge}))) << "inf - inf";
    const VECTOR3<double> asDouble = QuadVector3_t{huge, mp::ldexp(Quad_t(1), -2000), -huge}.ToVECTOR3Double();
    EXPECT_EQ(asDouble.x, std::numeric_limits<double>::infinity());
    EXPECT_EQ(asDouble.y, 0.0);
    EXPECT_EQ(asDouble.z, -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(Q(kNaN, 0, 0).ToVECTOR3Double().x));
    EXPECT_EQ(Q(0.1, 1, 2).ToVECTOR3Float().x, 0.1f);
}

TEST(MATRIX3Quad, FromAxesAndTransform) {
    // Forward along z, up along y: row 0 is (y × z) = x, row 1 = z × x = y, row 2 the forward.
    const MATRIX3Quad frame = MATRIX3Quad::FromAxes(Q(0, 0, 2), Q(0, 1, 0));
    EXPECT_EQ(frame.rows[0], Q(1, 0, 0));
    EXPECT_EQ(frame.rows[1], Q(0, 2, 0)) << "the first axis is not normalised";
    EXPECT_EQ(frame.rows[2], Q(0, 0, 2));
    EXPECT_EQ(MATRIX3Quad::Transform(frame, Q(1, 2, 3)), Q(1, 4, 6));
    // Parallel axes have no frame.
    EXPECT_TRUE(IsNaN(MATRIX3Quad::FromAxes(Q(0, 0, 1), Q(0, 0, 3)).rows[0].x));
    // Agrees with the double matrix where doubles are exact.
    MATRIX3 doubles;
    MATRIX3::FromAxes(doubles, {0, 0, 1}, {0, 1, 0});
    const QuadVector3_t turned = MATRIX3Quad::Transform(MATRIX3Quad::FromAxes(Q(0, 0, 1), Q(0, 1, 0)), Q(5, -7, 9));
    EXPECT_EQ(turned.ToVECTOR3Double(), doubles.Transform({5, -7, 9}));
}

TEST(QuadVectorHelpers, FloatTransformRoundsEachRowOnce) {
    const MATRIX3 quarterTurn = MATRIX3::FromEulerAngles({0, M_PI / 2, 0});
    const VECTOR3<float> turned = MATRIX3::TransformFloat(quarterTurn, {1.0f, 2.0f, 0.0f});
    EXPECT_NEAR(turned.x, 0.0f, 1e-7f);
    EXPECT_EQ(turned.y, 2.0f);
    EXPECT_EQ(turned.z, -1.0f);
}

} // namespace
