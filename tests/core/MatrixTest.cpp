#include "core/Matrix.h"

#include <gtest/gtest.h>

#include <numbers>

TEST(Matrix, EulerAnglesOfZeroAreTheIdentity) {
    EXPECT_EQ(MATRIX3::FromEulerAngles({0, 0, 0}), MATRIX3{});
}

TEST(Matrix, EulerAnglesAreRyRxRz) {
    // Each elementary rotation alone, applied to the unit axes.
    const double h = std::numbers::pi / 2;
    auto near = [](VECTOR3<double> a, VECTOR3<double> b) {
        return std::abs(a.x - b.x) < 1e-12 && std::abs(a.y - b.y) < 1e-12 && std::abs(a.z - b.z) < 1e-12;
    };
    EXPECT_TRUE(near(MATRIX3::FromEulerAngles({h, 0, 0}).Transform({0, 1, 0}), {0, 0, 1}));
    EXPECT_TRUE(near(MATRIX3::FromEulerAngles({0, h, 0}).Transform({0, 0, 1}), {1, 0, 0}));
    EXPECT_TRUE(near(MATRIX3::FromEulerAngles({0, 0, h}).Transform({1, 0, 0}), {0, 1, 0}));
    // Rz first, then Rx, then Ry: x → y (Rz) → z (Rx) → x (Ry).
    EXPECT_TRUE(near(MATRIX3::FromEulerAngles({h, h, h}).Transform({1, 0, 0}), {1, 0, 0}));
}

TEST(Matrix, AxisAngleSnapsRightAnglesExactly) {
    MATRIX3 m = MATRIX3::FromAxisAngle({0, 0, 1}, std::numbers::pi / 2);
    EXPECT_EQ(m.m00, 0.0);
    EXPECT_EQ(m.m01, -1.0);
    EXPECT_EQ(m.m10, 1.0);
    EXPECT_EQ(m.m11, 0.0);
    EXPECT_EQ(m.m22, 1.0);
    EXPECT_EQ(m.Transform({2, 3, 4}), (VECTOR3<double>{-3, 2, 4}));
    // Away from the right angles nothing is snapped.
    MATRIX3 small = MATRIX3::FromAxisAngle({1, 0, 0}, 0.001);
    EXPECT_EQ(small.m21, std::sin(0.001));
}

namespace {
bool Near(const MATRIX3& a, const MATRIX3& b) {
    const double* x = &a.m00;
    const double* y = &b.m00;
    for (int i = 0; i < 9; ++i)
        if (std::abs(x[i] - y[i]) > 1e-12)
            return false;
    return true;
}
} // namespace

TEST(Matrix, InverseOfARotationIsItsTransposeAndMayOverwriteItsSource) {
    const MATRIX3 r = MATRIX3::FromEulerAngles({0.3, -1.1, 2.0});
    const MATRIX3 transpose{r.m00, r.m10, r.m20, r.m01, r.m11, r.m21, r.m02, r.m12, r.m22};
    MATRIX3 inverse;
    EXPECT_TRUE(Near(MATRIX3::Inverse(inverse, r), transpose));
    MATRIX3 inPlace = r;
    MATRIX3::Inverse(inPlace, inPlace);
    EXPECT_EQ(inPlace, inverse);
    // A general matrix: M · M⁻¹ is the identity.
    const MATRIX3 m{2, 1, 0, 0, 3, 1, 1, 0, 4};
    MATRIX3 product;
    EXPECT_TRUE(Near(MATRIX3::Multiply(product, m, MATRIX3::Inverse(inverse, m)), MATRIX3{}));
    // The zero matrix is not detected: its entries become non-finite.
    MATRIX3 zero{0, 0, 0, 0, 0, 0, 0, 0, 0};
    MATRIX3::Inverse(zero, zero);
    EXPECT_FALSE(std::isfinite(zero.m00));
}

TEST(Matrix, ProductAppliesTheRightFactorFirst) {
    const double h = std::numbers::pi / 2;
    const MATRIX3 rx = MATRIX3::FromAxisAngle({1, 0, 0}, h);
    const MATRIX3 rz = MATRIX3::FromAxisAngle({0, 0, 1}, h);
    MATRIX3 p;
    MATRIX3::Multiply(p, rx, rz);
    // Rz takes x to y, then Rx takes y to z.
    EXPECT_EQ(p.Transform({1, 0, 0}), (VECTOR3<double>{0, 0, 1}));
    MATRIX3 alias = rx;
    MATRIX3::Multiply(alias, alias, rz);
    EXPECT_EQ(alias, p);
}

TEST(Matrix, FromAxesBuildsAFrameAroundTheAxis) {
    MATRIX3 m;
    MATRIX3::FromAxes(m, {0, 0, 1}, {0, 1, 0});
    // Row 0 = normalise(b × a), row 1 = a × row 0, row 2 = a.
    EXPECT_EQ(m, (MATRIX3{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    MATRIX3::FromAxes(m, {0, 1, 0}, {1, 0, 0});
    EXPECT_EQ(m, (MATRIX3{0, 0, 1, 1, 0, 0, 0, 1, 0}));
    // The axis is taken as given, not normalised.
    MATRIX3::FromAxes(m, {0, 2, 0}, {1, 0, 0});
    EXPECT_EQ(m.m21, 2.0);
    // Parallel inputs leave no perpendicular direction.
    MATRIX3::FromAxes(m, {0, 1, 0}, {0, 3, 0});
    EXPECT_TRUE(std::isnan(m.m00) && std::isnan(m.m11));
    EXPECT_EQ(m.m21, 1.0);
}

TEST(Matrix, EulerAnglesBackFromAMatrix) {
    struct Case {
        VECTOR3<double> angles;
        VECTOR3<double> want;
    };
    const double halfPi = 1.5707963267948966;
    for (const Case& c : std::initializer_list<Case>{
             {{0.3, -1.2, 2.0}, {0.3, -1.2, 2.0}},
             {{-0.7, 3.0, -0.1}, {-0.7, 3.0, -0.1}},
             {{0, 0, 0}, {0, 0, 0}},
         }) {
        const VECTOR3<double> back = MatrixToEulerAngles(MATRIX3::FromEulerAngles(c.angles));
        EXPECT_NEAR(back.x, c.want.x, 1e-12);
        EXPECT_NEAR(back.y, c.want.y, 1e-12);
        EXPECT_NEAR(back.z, c.want.z, 1e-12);
    }
    // At the poles y and z turn about the same axis: the whole turn comes back as y, z is 0.
    for (double x : {-halfPi, halfPi}) {
        const VECTOR3<double> pole = MatrixToEulerAngles(MATRIX3::FromEulerAngles({x, 0.5, 0}));
        EXPECT_EQ(pole.x, x);
        EXPECT_NEAR(pole.y, 0.5, 1e-12);
        EXPECT_EQ(pole.z, 0.0);
    }
}
