#include "core/Matrix.h"

MATRIX3 MATRIX3::FromEulerAngles(const VECTOR3<double>& angles) {
    double sx = std::sin(angles.x), cx = std::cos(angles.x);
    double sy = std::sin(angles.y), cy = std::cos(angles.y);
    double sz = std::sin(angles.z), cz = std::cos(angles.z);
    MATRIX3 m;
    m.m00 = cy * cz + sx * sy * sz;
    m.m01 = sx * sy * cz - cy * sz;
    m.m02 = sy * cx;
    m.m10 = cx * sz;
    m.m11 = cx * cz;
    m.m12 = -sx;
    m.m20 = sx * cy * sz - sy * cz;
    m.m21 = sy * sz + sx * cy * cz;
    m.m22 = cy * cx;
    return m;
}

namespace {

// The single-precision constant 1e-6 as a double.
constexpr double kSnap = double(1e-6f);

double SnapToInteger(double v) {
    double nearest = std::round(v);
    return std::fabs(v - nearest) <= kSnap ? nearest : v;
}

} // namespace

MATRIX3 MATRIX3::FromAxisAngle(const VECTOR3<double>& axis, double angle) {
    double k = SnapToInteger(std::cos(angle));
    double s = SnapToInteger(std::sin(angle));
    double g = 1.0 - k;
    double x = axis.x, y = axis.y, z = axis.z;
    MATRIX3 m;
    m.m00 = x * x * g + k;
    m.m01 = y * x * g - z * s;
    m.m02 = y * s + x * z * g;
    m.m10 = z * s + x * y * g;
    m.m11 = y * y * g + k;
    m.m12 = y * z * g - x * s;
    m.m20 = x * z * g - y * s;
    m.m21 = x * s + y * z * g;
    m.m22 = z * z * g + k;
    return m;
}

VECTOR3<double> MATRIX3::Transform(const VECTOR3<double>& v) const {
    return {v.x * m00 + v.y * m01 + v.z * m02, v.x * m10 + v.y * m11 + v.z * m12, v.x * m20 + v.y * m21 + v.z * m22};
}

VECTOR3<double> MatrixToEulerAngles(const MATRIX3& m) {
    constexpr double kHalfPi = 1.5707963267948966;
    if (!(m.m12 < 1.0))
        return {-kHalfPi, std::atan2(-m.m01, m.m00), 0.0};
    if (m.m12 > -1.0)
        return {std::asin(-m.m12), std::atan2(m.m02, m.m22), std::atan2(m.m10, m.m11)};
    return {kHalfPi, -std::atan2(-m.m01, m.m00), 0.0};
}
