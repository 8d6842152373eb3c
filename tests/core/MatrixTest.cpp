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
