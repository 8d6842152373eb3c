/*
 * Builds 3x3 rotation matrices from Euler angles, an axis with an angle, or two directions, and
 * applies, inverts, multiplies and decomposes them. Vectors are columns: each result component is
 * one matrix row dotted with the vector, and the other functions follow that convention. Angles
 * are in radians.
 */
#include "core/Matrix.h"

// Equals Ry * Rx * Rz, so a vector turns about z first, then x, then y. MatrixToEulerAngles relies
// on this order, notably on m12 being -sin(x) alone.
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

// Removes rounding residue: cos(pi/2) comes out near 6e-17 and becomes 0, so quarter turns give
// exact entries.
double SnapToInteger(double v) {
    double nearest = std::round(v);
    return std::fabs(v - nearest) <= kSnap ? nearest : v;
}

} // namespace

// `axis` must have unit length, as it is not normalised here. A quarter turn about (0,0,1) has k =
// 0 and s = 1 and takes (1,0,0) to (0,1,0).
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

VECTOR3<float> MATRIX3::TransformFloat(const MATRIX3& m, const VECTOR3<float>& v) {
    return m.Transform(v.ToDouble()).ToFloat();
}

// The rows become c = reference x axis (normalised), axis x c, and axis, so a unit `axis` is
// transformed to (0,0,1). The two inputs must not be parallel: c would have length 0 and the
// division would give not-a-number.
MATRIX3& MATRIX3::FromAxes(MATRIX3& out, const VECTOR3<double>& axis, const VECTOR3<double>& reference) {
    const VECTOR3<double> a = axis, b = reference;
    VECTOR3<double> c{b.y * a.z - b.z * a.y, b.z * a.x - b.x * a.z, b.x * a.y - b.y * a.x};
    const double length = c.GetLength();
    c = {c.x / length, c.y / length, c.z / length};
    out.m00 = c.x;
    out.m01 = c.y;
    out.m02 = c.z;
    out.m10 = a.y * c.z - a.z * c.y;
    out.m11 = a.z * c.x - a.x * c.z;
    out.m12 = a.x * c.y - a.y * c.x;
    out.m20 = a.x;
    out.m21 = a.y;
    out.m22 = a.z;
    return out;
}

MATRIX3& MATRIX3::Inverse(MATRIX3& out, const MATRIX3& source) {
    // The copy lets `out` be the same object as `source`.
    const MATRIX3 m = source;
    const double c00 = m.m11 * m.m22 - m.m12 * m.m21;
    const double c01 = m.m12 * m.m20 - m.m10 * m.m22;
    const double c02 = m.m10 * m.m21 - m.m11 * m.m20;
    // The first-row cofactors also give the determinant, which must not be 0.
    const double r = 1.0 / (m.m00 * c00 + m.m01 * c01 + m.m02 * c02);
    out.m00 = c00 * r;
    out.m01 = (m.m02 * m.m21 - m.m01 * m.m22) * r;
    out.m02 = (m.m01 * m.m12 - m.m02 * m.m11) * r;
    out.m10 = c01 * r;
    out.m11 = (m.m00 * m.m22 - m.m02 * m.m20) * r;
    out.m12 = (m.m02 * m.m10 - m.m00 * m.m12) * r;
    out.m20 = c02 * r;
    out.m21 = (m.m01 * m.m20 - m.m00 * m.m21) * r;
    out.m22 = (m.m00 * m.m11 - m.m01 * m.m10) * r;
    return out;
}

// The product applies `right` first, then `left`; both are copied, so `out` may be either one.
MATRIX3& MATRIX3::Multiply(MATRIX3& out, const MATRIX3& left, const MATRIX3& right) {
    const MATRIX3 a = left, b = right;
    auto entry = [](double ai0, double ai1, double ai2, double b0j, double b1j, double b2j) {
        return ai0 * b0j + ai1 * b1j + ai2 * b2j;
    };
    out.m00 = entry(a.m00, a.m01, a.m02, b.m00, b.m10, b.m20);
    out.m01 = entry(a.m00, a.m01, a.m02, b.m01, b.m11, b.m21);
    out.m02 = entry(a.m00, a.m01, a.m02, b.m02, b.m12, b.m22);
    out.m10 = entry(a.m10, a.m11, a.m12, b.m00, b.m10, b.m20);
    out.m11 = entry(a.m10, a.m11, a.m12, b.m01, b.m11, b.m21);
    out.m12 = entry(a.m10, a.m11, a.m12, b.m02, b.m12, b.m22);
    out.m20 = entry(a.m20, a.m21, a.m22, b.m00, b.m10, b.m20);
    out.m21 = entry(a.m20, a.m21, a.m22, b.m01, b.m11, b.m21);
    out.m22 = entry(a.m20, a.m21, a.m22, b.m02, b.m12, b.m22);
    return out;
}

VECTOR3<double> MatrixToEulerAngles(const MATRIX3& m) {
    constexpr double kHalfPi = 1.5707963267948966;
    // At x = -pi/2 only y + z can be recovered, so y takes the sum and z is 0. Values rounded past
    // 1 also land here, keeping them out of asin.
    if (!(m.m12 < 1.0))
        return {-kHalfPi, std::atan2(-m.m01, m.m00), 0.0};
    if (m.m12 > -1.0)
        return {std::asin(-m.m12), std::atan2(m.m02, m.m22), std::atan2(m.m10, m.m11)};
    // At x = pi/2 the entries hold only y - z, which is returned as y.
    return {kHalfPi, -std::atan2(-m.m01, m.m00), 0.0};
}
