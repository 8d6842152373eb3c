#pragma once
// Space arithmetic in quad precision, for the few callers that need it (the movement checks, the
// course pieces, the hull and terrain bounds): kept out of core/UniversePosition.h so that its
// users do not compile Boost. Plain values without locks, safe on any thread.
#include <boost/multiprecision/float128.hpp>

#include "core/UniversePosition.h"
#include "core/Vector.h"

/// Binary floating point with a 113-bit significand and exponents from -16382 to 16383, rounding
/// to nearest: the compiler's IEEE binary128, whose every operation and conversion is correctly
/// rounded, far faster than a multiprecision type of the same size.
using Quad_t = boost::multiprecision::number<boost::multiprecision::float128_backend, boost::multiprecision::et_off>;

/// √q correctly rounded. Use this, not boost::multiprecision::sqrt: that one calls libquadmath's
/// sqrtq, which misses the nearest value in the last bit for some arguments (√0.5 among them).
inline Quad_t QuadSqrt(const Quad_t& q) { return Quad_t(__builtin_sqrtf128(q.backend().value())); }

/// The one quad vector: three quad components x, y, z. A type of its own name (a VECTOR3 of quad
/// values underneath) so that an interface (the terrain's) can take one without compiling Boost
/// where it is declared. Every operation rounds each component step by step, never fused.
struct QuadVector3_t : VECTOR3<Quad_t> {
    QuadVector3_t() = default;
    QuadVector3_t(const VECTOR3<Quad_t>& v) : VECTOR3<Quad_t>(v) {}
    QuadVector3_t(Quad_t x, Quad_t y, Quad_t z) : VECTOR3<Quad_t>{x, y, z} {}

    /// Each double converted exactly.
    static QuadVector3_t FromVECTOR3Double(const VECTOR3<double>& v);
    /// Each component to the nearest double: beyond the double range ±infinity, below it ±0,
    /// NaN stays NaN.
    VECTOR3<double> ToVECTOR3Double() const;
    VECTOR3<float> ToVECTOR3Float() const;

    QuadVector3_t& operator+=(const QuadVector3_t& w);
    QuadVector3_t& operator-=(const QuadVector3_t& w);
    friend QuadVector3_t operator+(QuadVector3_t v, const QuadVector3_t& w) { return v += w; }
    friend QuadVector3_t operator-(QuadVector3_t v, const QuadVector3_t& w) { return v -= w; }
    /// Each component times q (a double factor is converted exactly first); both orders agree.
    friend QuadVector3_t operator*(const QuadVector3_t& v, const Quad_t& q) { return {v.x * q, v.y * q, v.z * q}; }
    friend QuadVector3_t operator*(const Quad_t& q, const QuadVector3_t& v) { return v * q; }
    friend QuadVector3_t operator*(const QuadVector3_t& v, double s) { return v * Quad_t(s); }
    friend QuadVector3_t operator*(double s, const QuadVector3_t& v) { return v * Quad_t(s); }
    friend QuadVector3_t operator/(const QuadVector3_t& v, const Quad_t& q) { return {v.x / q, v.y / q, v.z / q}; }
    /// True when all three components compare equal; a NaN component anywhere gives false.
    friend bool operator==(const QuadVector3_t& v, const QuadVector3_t& w) {
        return v.x == w.x && v.y == w.y && v.z == w.z;
    }

    /// √(x·x + y·y + z·z) in quad precision.
    Quad_t Length() const;
    /// The vector over its length; a zero vector gives NaN components.
    QuadVector3_t NormalizedUnchecked() const;
    /// The vector over its length, unchanged when the length is exactly zero (a NaN length still
    /// divides, giving NaN components).
    QuadVector3_t Normalized() const;
    /// Each component of both vectors converted to double first, then summed in double: quad
    /// values beyond the double range give ±infinity or NaN.
    double Dot(const QuadVector3_t& w) const;
    /// This × w.
    QuadVector3_t Cross(const QuadVector3_t& w) const;
};

/// A 3×3 matrix of quad values stored as three rows, acting on column vectors: the quad
/// counterpart of MATRIX3, for ship hull frames. A plain value.
struct MATRIX3Quad {
    QuadVector3_t rows[3];

    /// Row 0 = (b × a) normalised (NaN when a and b are parallel), row 1 = a × row 0, row 2 = a
    /// itself (not normalised).
    static MATRIX3Quad FromAxes(const QuadVector3_t& a, const QuadVector3_t& b);
    /// M · v, each component summed as (r0·v.x + r1·v.y) + r2·v.z.
    static QuadVector3_t Transform(const MATRIX3Quad& m, const QuadVector3_t& v);
};

/// Per axis: an axis whose double value is NaN or infinite gives 0; otherwise value × 2^136 in
/// quad precision, rounded to the nearest integer (halves away from zero), modulo 2^256.
UniversePositionHighPrecision_t FromQuadVector(const QuadVector3_t& v);
/// Each axis converted by the same pieces and in the same order as Int256ToDouble, in quad
/// arithmetic, then × 2^-136.
QuadVector3_t ToQuadVector(const UniversePositionHighPrecision_t& p);
