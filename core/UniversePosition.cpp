#include "core/UniversePosition.h"

#include <cmath>

#include <boost/multiprecision/cpp_bin_float.hpp>
#include <boost/multiprecision/cpp_int.hpp>

namespace {

namespace mp = boost::multiprecision;

// Binary floating point with a 113-bit significand and exponents from -16382 to 16383.
using Quad = mp::number<mp::cpp_bin_float<113, mp::digit_base_2, void, int16_t, -16382, 16383>, mp::et_off>;

constexpr uint64_t kTop24 = 0xFFFFFF0000000000ull;
constexpr uint64_t kMiddle24 = 0xFFFFFF0000ull;
constexpr uint64_t kLow16 = 0xFFFFull;

mp::cpp_int ToInteger(const Int256_t& v) {
    mp::cpp_int n = 0;
    for (uint64_t word : v)
        n = (n << 64) | word;
    if (v[0] >> 63)
        n -= mp::cpp_int(1) << 256;
    return n;
}

} // namespace

double Int256ToDouble(const Int256_t& v) {
    double t = double(int64_t(v[0] & kTop24));
    t += double(v[0] & kMiddle24);
    t += double(v[0] & kLow16);
    t *= 0x1p192;
    const double scale[4] = {0, 0x1p128, 0x1p64, 1};
    for (int i = 1; i < 4; ++i) {
        t += double(v[size_t(i)] & kTop24) * scale[i];
        t += double(v[size_t(i)] & kMiddle24) * scale[i];
        t += double(v[size_t(i)] & kLow16) * scale[i];
    }
    return t;
}

Int256_t DoubleToInt256(double x) {
    Int256_t v{};
    if (!std::isfinite(x))
        return v;
    double magnitude = std::fabs(x);
    // Eight 32-bit pieces from 2^224 down to 2^0; every step is exact for an integral double.
    for (int piece = 7; piece >= 0; --piece) {
        double part = std::fmod(std::trunc(std::ldexp(magnitude, -32 * piece)), 0x1p32);
        uint64_t bits = uint64_t(part);
        size_t word = size_t(3 - piece / 2);
        v[word] |= (piece % 2 == 1) ? bits << 32 : bits;
    }
    if (x < 0)
        v = Int256Subtract(Int256_t{}, v);
    return v;
}

Int256_t Int256Add(const Int256_t& a, const Int256_t& b) {
    Int256_t r{};
    uint64_t carry = 0;
    for (int i = 3; i >= 0; --i) {
        unsigned __int128 sum = (unsigned __int128)a[size_t(i)] + b[size_t(i)] + carry;
        r[size_t(i)] = uint64_t(sum);
        carry = uint64_t(sum >> 64);
    }
    return r;
}

Int256_t Int256Subtract(const Int256_t& a, const Int256_t& b) {
    Int256_t r{};
    uint64_t borrow = 0;
    for (int i = 3; i >= 0; --i) {
        uint64_t x = a[size_t(i)], y = b[size_t(i)];
        r[size_t(i)] = x - y - borrow;
        borrow = (x < y || (x == y && borrow)) ? 1 : 0;
    }
    return r;
}

Int256_t Int256MultiplyByDouble(const Int256_t& v, double t) {
    Quad product = Quad(ToInteger(v)) * Quad(t);
    if (!mp::isfinite(product))
        return Int256_t{};
    mp::cpp_int n = mp::round(product).convert_to<mp::cpp_int>(); // halves away from zero
    // The low 192 bits as they are; the rest is the most significant word, saturated.
    const mp::cpp_int low192 = mp::cpp_int(1) << 192;
    mp::cpp_int low = n % low192;
    if (low < 0)
        low += low192;
    mp::cpp_int high = (n - low) / low192;
    Int256_t r{};
    if (high > INT64_MAX)
        r[0] = uint64_t(INT64_MAX);
    else if (high < INT64_MIN)
        r[0] = uint64_t(INT64_MIN);
    else
        r[0] = uint64_t(high.convert_to<int64_t>());
    for (int i = 3; i >= 1; --i) {
        r[size_t(i)] = mp::cpp_int(low & UINT64_MAX).convert_to<uint64_t>();
        low >>= 64;
    }
    return r;
}

Int256_t UniversePositionHighPrecision_t::Axis(int axis) const {
    size_t at = size_t(axis) * 4;
    return {words[at], words[at + 1], words[at + 2], words[at + 3]};
}

void UniversePositionHighPrecision_t::SetAxis(int axis, const Int256_t& value) {
    for (size_t i = 0; i < 4; ++i)
        words[size_t(axis) * 4 + i] = value[i];
}

UniversePositionHighPrecision_t UniversePositionHighPrecision_t::FromVECTOR3(const VECTOR3<double>& v) {
    UniversePositionHighPrecision_t p;
    const double axes[3] = {v.x, v.y, v.z};
    for (int axis = 0; axis < 3; ++axis) {
        double scaled = std::round(axes[axis] * 0x1p136); // NaN and infinities stay so and give 0
        p.SetAxis(axis, DoubleToInt256(scaled));
    }
    return p;
}

VECTOR3<double> UniversePositionHighPrecision_t::ToVECTOR3() const {
    return {Int256ToDouble(Axis(0)) * 0x1p-136, Int256ToDouble(Axis(1)) * 0x1p-136, Int256ToDouble(Axis(2)) * 0x1p-136};
}

UniversePositionHighPrecision_t UniversePositionHighPrecision_t::Add(const UniversePositionHighPrecision_t& a,
                                                                     const UniversePositionHighPrecision_t& b) {
    UniversePositionHighPrecision_t r;
    for (int axis = 0; axis < 3; ++axis)
        r.SetAxis(axis, Int256Add(a.Axis(axis), b.Axis(axis)));
    return r;
}

UniversePositionHighPrecision_t UniversePositionHighPrecision_t::Subtract(const UniversePositionHighPrecision_t& a,
                                                                          const UniversePositionHighPrecision_t& b) {
    UniversePositionHighPrecision_t r;
    for (int axis = 0; axis < 3; ++axis)
        r.SetAxis(axis, Int256Subtract(a.Axis(axis), b.Axis(axis)));
    return r;
}

UniversePositionHighPrecision_t UniversePositionHighPrecision_t::Interpolate(const UniversePositionHighPrecision_t& a,
                                                                             const UniversePositionHighPrecision_t& b,
                                                                             double t) {
    UniversePositionHighPrecision_t r;
    for (int axis = 0; axis < 3; ++axis) {
        Int256_t step = Int256MultiplyByDouble(Int256Subtract(b.Axis(axis), a.Axis(axis)), t);
        r.SetAxis(axis, Int256Add(a.Axis(axis), step));
    }
    return r;
}
