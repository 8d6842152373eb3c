#pragma once
// Space arithmetic in quad precision, for the few callers that need it (the movement checks and
// the course pieces): kept out of core/UniversePosition.h so that its users do not compile Boost.
#include <boost/multiprecision/cpp_bin_float.hpp>

#include "core/UniversePosition.h"
#include "core/Vector.h"

/// Binary floating point with a 113-bit significand and exponents from -16382 to 16383, rounding
/// to nearest.
using Quad_t = boost::multiprecision::number<
    boost::multiprecision::cpp_bin_float<113, boost::multiprecision::digit_base_2, void, int16_t, -16382, 16383>,
    boost::multiprecision::et_off>;

/// A vector of quad values under a name of its own, so that an interface (the terrain's) can
/// take one without compiling Boost where it is declared.
struct QuadVector3_t : VECTOR3<Quad_t> {
    QuadVector3_t() = default;
    QuadVector3_t(const VECTOR3<Quad_t>& v) : VECTOR3<Quad_t>(v) {}
    QuadVector3_t(Quad_t x, Quad_t y, Quad_t z) : VECTOR3<Quad_t>{x, y, z} {}
};

/// Per axis: an axis whose double value is NaN or infinite gives 0; otherwise value × 2^136 in
/// quad precision, rounded to the nearest integer (halves away from zero), modulo 2^256.
UniversePositionHighPrecision_t FromQuadVector(const VECTOR3<Quad_t>& v);
/// Each axis converted by the same pieces and in the same order as Int256ToDouble, in quad
/// arithmetic, then × 2^-136.
VECTOR3<Quad_t> ToQuadVector(const UniversePositionHighPrecision_t& p);
