#include "core/UniverseQuad.h"

QuadVector3_t QuadVector3_t::FromVECTOR3Double(const VECTOR3<double>& v) { return {Quad_t(v.x), Quad_t(v.y), Quad_t(v.z)}; }

VECTOR3<double> QuadVector3_t::ToVECTOR3Double() const {
    return {x.convert_to<double>(), y.convert_to<double>(), z.convert_to<double>()};
}

VECTOR3<float> QuadVector3_t::ToVECTOR3Float() const {
    return {x.convert_to<float>(), y.convert_to<float>(), z.convert_to<float>()};
}

QuadVector3_t& QuadVector3_t::operator+=(const QuadVector3_t& w) {
    x += w.x;
    y += w.y;
    z += w.z;
    return *this;
}

QuadVector3_t& QuadVector3_t::operator-=(const QuadVector3_t& w) {
    x -= w.x;
    y -= w.y;
    z -= w.z;
    return *this;
}

Quad_t QuadVector3_t::Length() const {
    Quad_t sum = x * x;
    sum += y * y;
    sum += z * z;
    return QuadSqrt(sum);
}

QuadVector3_t QuadVector3_t::NormalizedUnchecked() const { return *this / Length(); }

QuadVector3_t QuadVector3_t::Normalized() const {
    const Quad_t length = Length();
    if (length == 0)
        return *this;
    return *this / length;
}

double QuadVector3_t::Dot(const QuadVector3_t& w) const {
    const VECTOR3<double> a = ToVECTOR3Double();
    const VECTOR3<double> b = w.ToVECTOR3Double();
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

QuadVector3_t QuadVector3_t::Cross(const QuadVector3_t& w) const {
    return {y * w.z - z * w.y, z * w.x - x * w.z, x * w.y - y * w.x};
}

MATRIX3Quad MATRIX3Quad::FromAxes(const QuadVector3_t& a, const QuadVector3_t& b) {
    MATRIX3Quad m;
    m.rows[0] = b.Cross(a).NormalizedUnchecked();
    m.rows[1] = a.Cross(m.rows[0]);
    m.rows[2] = a;
    return m;
}

QuadVector3_t MATRIX3Quad::Transform(const MATRIX3Quad& m, const QuadVector3_t& v) {
    Quad_t out[3];
    for (int r = 0; r < 3; ++r) {
        const QuadVector3_t& row = m.rows[r];
        out[r] = row.x * v.x + row.y * v.y;
        out[r] += row.z * v.z;
    }
    return {out[0], out[1], out[2]};
}
