#include "core/UniversePosition.h"

#include <cmath>
#include <cstring>

#include "core/UniverseQuad.h"

namespace {

namespace mp = boost::multiprecision;

using Quad = Quad_t;

constexpr uint64_t kTop24 = 0xFFFFFF0000000000ull;
constexpr uint64_t kMiddle24 = 0xFFFFFF0000ull;
constexpr uint64_t kLow16 = 0xFFFFull;

// The 256-bit integer rounded once to a quad value. Its top 128 significant bits convert with
// one correct rounding when every bit below them is folded into the lowest (a sticky bit): that
// bit lies below the rounding position, so it only breaks ties the way the dropped bits would.
Quad Int256ToQuad(const Int256_t& v) {
    const bool negative = v[0] >> 63;
    const Int256_t m = negative ? Int256Subtract(Int256_t{}, v) : v; // -2^255 stays, read unsigned
    const unsigned __int128 hi = ((unsigned __int128)m[0] << 64) | m[1];
    const unsigned __int128 lo = ((unsigned __int128)m[2] << 64) | m[3];
    unsigned __int128 top = lo;
    int shift = 0;
    if (hi != 0) {
        const uint64_t lead = hi >> 64 ? uint64_t(hi >> 64) : uint64_t(hi);
        shift = (hi >> 64 ? 128 : 64) - __builtin_clzll(lead);
        if (shift == 128) {
            top = hi | (lo != 0);
        } else {
            top = (hi << (128 - shift)) | (lo >> shift);
            top |= (lo << (128 - shift)) != 0;
        }
    }
    const Quad magnitude = mp::ldexp(Quad(static_cast<__float128>(top)), shift);
    return negative ? -magnitude : magnitude;
}

// A finite integral quad value modulo 2^256, as four words (two's complement).
Int256_t Int256FromIntegralQuad(const Quad& q) {
    const Quad magnitude = mp::fabs(q);
    Int256_t r{};
    if (magnitude < mp::ldexp(Quad(1), 127)) {
        const auto m = static_cast<unsigned __int128>(magnitude.backend().value());
        r[2] = uint64_t(m >> 64);
        r[3] = uint64_t(m);
    } else {
        // The 113 significant bits as an integer, shifted left into place; bits at 2^256 and
        // above drop out.
        int exponent = 0;
        mp::frexp(magnitude, &exponent);
        const int shift = exponent - 113;
        const auto m = static_cast<unsigned __int128>(mp::ldexp(magnitude, -shift).backend().value());
        const uint64_t pieces[2] = {uint64_t(m >> 64), uint64_t(m)};
        for (int i = 0; i < 2; ++i) {
            const int at = shift + 64 * (1 - i); // bit position of the piece's lowest bit
            const int word = 3 - at / 64, bit = at % 64;
            if (word >= 0)
                r[size_t(word)] |= pieces[i] << bit;
            if (bit != 0 && word - 1 >= 0)
                r[size_t(word - 1)] |= pieces[i] >> (64 - bit);
        }
    }
    return q < 0 ? Int256Subtract(Int256_t{}, r) : r;
}

// The three pieces of a word that convert to a double (or a quad) exactly: bits 40-63 (signed
// for the most significant word of a value), 16-39 and 0-15.
template <class Real>
Real SumWordPieces(Real t, uint64_t word, bool signedTop, Real scale) {
    const Real top = signedTop ? Real(double(int64_t(word & kTop24))) : Real(double(word & kTop24));
    t += top * scale;
    t += Real(double(word & kMiddle24)) * scale;
    t += Real(double(word & kLow16)) * scale;
    return t;
}

} // namespace

namespace {

/// The integral part of |x| as its 53-bit significand and the shift that places it: the value
/// is significand × 2^shift (shift may be negative: bits below the point are dropped). False
/// for NaN, infinities and magnitudes below 1.
bool IntegralBits(double x, uint64_t& significand, int& shift) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const int biased = int((bits >> 52) & 0x7FF);
    if (biased == 0x7FF || biased < 1023)
        return false; // not finite, or |x| < 1 (subnormals included)
    significand = (bits & ((uint64_t(1) << 52) - 1)) | (uint64_t(1) << 52);
    shift = biased - 1023 - 52;
    return true;
}

} // namespace

__int128 DoubleToInt128(double x) {
    // trunc(|x|) modulo 2^128, from the double's own bits.
    uint64_t significand = 0;
    int shift = 0;
    if (!IntegralBits(x, significand, shift))
        return 0;
    unsigned __int128 v = 0;
    if (shift < 0)
        v = significand >> -shift;
    else if (shift < 128)
        v = (unsigned __int128)significand << shift;
    return __int128(x < 0 ? 0 - v : v);
}

double Int128ToDouble(__int128 v) {
    const uint64_t hi = uint64_t((unsigned __int128)v >> 64), lo = uint64_t(v);
    double t = double(int64_t(hi & kTop24));
    t += double(hi & kMiddle24);
    t += double(hi & kLow16);
    t *= 0x1p64;
    t += double(lo & kTop24);
    t += double(lo & kMiddle24);
    t += double(lo & kLow16);
    return t;
}

__int128 MultiplyFixed128ByDouble(__int128 v, double factor) {
    // The value rounds once to 113 bits: its high word times 2^64 is exact, the sum rounds.
    const uint64_t hiWord = uint64_t((unsigned __int128)v >> 64), loWord = uint64_t(v);
    const Quad value = mp::ldexp(Quad(int64_t(hiWord)), 64) + Quad(loWord);
    const Quad product = mp::round(value * Quad(factor)); // halves away from zero
    if (!mp::isfinite(product))
        return 0;
    // floor(product / 2^64) and the exact remainder below 2^64.
    const Quad high = mp::floor(mp::ldexp(product, -64));
    const uint64_t low = (product - mp::ldexp(high, 64)).convert_to<uint64_t>();
    uint64_t highWord;
    if (high > Quad(INT64_MAX))
        highWord = uint64_t(INT64_MAX);
    else if (high < Quad(INT64_MIN))
        highWord = uint64_t(INT64_MIN);
    else
        highWord = uint64_t(high.convert_to<int64_t>());
    return __int128(((unsigned __int128)highWord << 64) | low);
}

UniversePosition_t UniversePosition_t::FromVECTOR3(const VECTOR3<double>& v) {
    // Scaling by 256 is exact; round() leaves NaN and infinities so, and they convert to 0.
    return {DoubleToInt128(std::round(v.x * 256.0)), DoubleToInt128(std::round(v.y * 256.0)),
            DoubleToInt128(std::round(v.z * 256.0))};
}

double UniversePosition_t::GetLengthSquared() const {
    const double ax = Int128ToDouble(x) * 0x1p-8, ay = Int128ToDouble(y) * 0x1p-8, az = Int128ToDouble(z) * 0x1p-8;
    double sum = ax * ax + ay * ay;
    return sum + az * az;
}

UniversePositionHighPrecision_t UniversePosition_t::ToHighPrecision() const {
    UniversePositionHighPrecision_t p;
    const __int128 axes[3] = {x, y, z};
    for (int axis = 0; axis < 3; ++axis) {
        const uint64_t hi = uint64_t((unsigned __int128)axes[axis] >> 64), lo = uint64_t(axes[axis]);
        p.SetAxis(axis, {hi, lo, 0, 0});
    }
    return p;
}

double Int256ToDouble(const Int256_t& v) {
    double t = SumWordPieces<double>(0.0, v[0], true, 1.0);
    t *= 0x1p192;
    t = SumWordPieces<double>(t, v[1], false, 0x1p128);
    t = SumWordPieces<double>(t, v[2], false, 0x1p64);
    return SumWordPieces<double>(t, v[3], false, 1.0);
}

Int256_t DoubleToInt256(double x) {
    // trunc(|x|) modulo 2^256, from the double's own bits.
    Int256_t v{};
    uint64_t significand = 0;
    int shift = 0;
    if (!IntegralBits(x, significand, shift))
        return v;
    if (shift < 0) {
        v[3] = significand >> -shift;
    } else if (shift < 256) {
        // The 53 bits start in word 3 - shift / 64 and may reach into the next one up.
        const int word = 3 - shift / 64, within = shift % 64;
        v[size_t(word)] = significand << within;
        if (within != 0 && word > 0)
            v[size_t(word - 1)] = significand >> (64 - within);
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
    const Quad product = mp::round(Int256ToQuad(v) * Quad(t)); // halves away from zero
    if (!mp::isfinite(product))
        return Int256_t{};
    // The low 192 bits as they are; the rest is the most significant word, saturated.
    Int256_t r = Int256FromIntegralQuad(product);
    const Quad high = mp::floor(mp::ldexp(product, -192));
    if (high > Quad(INT64_MAX))
        r[0] = uint64_t(INT64_MAX);
    else if (high < Quad(INT64_MIN))
        r[0] = uint64_t(INT64_MIN);
    else
        r[0] = uint64_t(high.convert_to<int64_t>());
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

UniversePositionHighPrecision_t UniversePositionHighPrecision_t::FromSectorAndOffset(const VECTOR3<int64_t>& sector,
                                                                                     const VECTOR3<uint64_t>& offset) {
    return UniversePosition_t::FromSectorAndOffset(sector, offset).ToHighPrecision();
}

UniversePosition_t UniversePositionHighPrecision_t::ToUniversePosition() const {
    auto axis = [this](size_t at) {
        return __int128(((unsigned __int128)words[at] << 64) | words[at + 1]);
    };
    return {axis(0), axis(4), axis(8)};
}

double UniversePositionHighPrecision_t::GetLengthSquared() const {
    const VECTOR3<double> v = ToVECTOR3();
    double sum = v.x * v.x + v.y * v.y;
    return sum + v.z * v.z;
}

UniversePositionHighPrecision_t FromQuadVector(const QuadVector3_t& v) {
    UniversePositionHighPrecision_t p;
    const Quad_t* axes[3] = {&v.x, &v.y, &v.z};
    for (int axis = 0; axis < 3; ++axis) {
        if (!std::isfinite(axes[axis]->convert_to<double>()))
            continue; // the axis stays 0
        p.SetAxis(axis, Int256FromIntegralQuad(mp::round(mp::ldexp(*axes[axis], 136))));
    }
    return p;
}

namespace {

/// A sum of the quad type's piece additions kept as the exact integer each rounded step gives:
/// a sign and a 256-bit magnitude, rounded after each addition to 113 significant bits, ties to
/// even, as the quad type's addition rounds. Every operand is an integer of at most 256 bits
/// and every sum stays below 2^256, so no step leaves the quad type's exact range (no overflow,
/// no subnormal), and the integer steps give the bits of the quad steps.
struct QuadPieceSum {
    bool negative = false;
    unsigned __int128 hi = 0, lo = 0; // the magnitude's bits 128-255 and 0-127

    static int BitLength(unsigned __int128 v) {
        const uint64_t top = uint64_t(v >> 64);
        return top ? 128 - __builtin_clzll(top) : (uint64_t(v) ? 64 - __builtin_clzll(uint64_t(v)) : 0);
    }
    int BitLength() const { return hi ? 128 + BitLength(hi) : BitLength(lo); }
    bool Bit(int n) const { return n >= 128 ? (hi >> (n - 128)) & 1 : (lo >> n) & 1; }
    // Whether any bit below n is set.
    bool AnyBelow(int n) const {
        if (n <= 0)
            return false;
        if (n >= 128)
            return lo != 0 || (n > 128 && (hi << (256 - n)) != 0);
        return (lo << (128 - n)) != 0;
    }
    void ClearBelow(int n) {
        if (n <= 0)
            return;
        if (n >= 128) {
            lo = 0;
            hi = n >= 256 ? 0 : hi >> (n - 128) << (n - 128);
        } else {
            lo = lo >> n << n;
        }
    }
    void AddMagnitude(unsigned __int128 h, unsigned __int128 l) {
        const unsigned __int128 sum = lo + l;
        hi += h + (sum < lo);
        lo = sum;
    }
    // this - other, magnitudes, with this >= other.
    void SubtractMagnitude(unsigned __int128 h, unsigned __int128 l) {
        hi -= h + (lo < l);
        lo -= l;
    }
    bool LessThan(unsigned __int128 h, unsigned __int128 l) const { return hi < h || (hi == h && lo < l); }

    /// Adds ±value × 2^shift (value below 2^64, shift 0, 64, 128 or 192), then rounds.
    void Add(bool valueNegative, uint64_t value, int shift) {
        if (value == 0)
            return; // x + 0 is x
        unsigned __int128 h = 0, l = 0;
        if (shift >= 128)
            h = (unsigned __int128)value << (shift - 128);
        else
            l = (unsigned __int128)value << shift;
        if (valueNegative == negative) {
            AddMagnitude(h, l);
        } else if (LessThan(h, l)) {
            const unsigned __int128 oh = hi, ol = lo;
            hi = h, lo = l;
            SubtractMagnitude(oh, ol);
            negative = valueNegative;
        } else {
            SubtractMagnitude(h, l);
            if (hi == 0 && lo == 0)
                negative = false; // x + (-x) is +0
        }
        const int length = BitLength();
        if (length <= 113)
            return;
        const int cut = length - 113;
        const bool half = Bit(cut - 1);
        const bool up = half && (AnyBelow(cut - 1) || Bit(cut));
        ClearBelow(cut);
        if (up) {
            const unsigned __int128 one = 1;
            if (cut >= 128)
                AddMagnitude(one << (cut - 128), 0);
            else
                AddMagnitude(0, one << cut);
        }
    }

    /// The value times 2^scale as the quad type (exact: at most 113 significant bits).
    Quad_t ToQuad(int scale) const {
        const int length = BitLength();
        const int shift = length > 113 ? length - 113 : 0;
        unsigned __int128 mantissa;
        if (shift == 0)
            mantissa = lo;
        else if (shift >= 128)
            mantissa = hi >> (shift - 128);
        else
            mantissa = (hi << (128 - shift)) | (lo >> shift);
        if (mantissa == 0)
            return Quad_t(0);
        // Written as binary128 bits: the exponent is far inside the normal range, so the value
        // is its significand (the leading 1 implied) and a biased exponent.
        const unsigned __int128 one = 1;
        const int bits = BitLength(mantissa);
        unsigned __int128 word = (mantissa << (113 - bits)) & ((one << 112) - 1);
        word |= (unsigned __int128)(uint32_t(bits - 1 + shift + scale + 16383)) << 112;
        if (negative)
            word |= one << 127;
        __float128 value;
        std::memcpy(&value, &word, sizeof value);
        return Quad_t(value);
    }
};

} // namespace

QuadVector3_t ToQuadVector(const UniversePositionHighPrecision_t& p) {
    // The sum of each word's three pieces (the top one of the top word signed), most significant
    // first, rounded after each addition: done on integers, since the pieces and the sums are.
    Quad_t axes[3];
    for (int axis = 0; axis < 3; ++axis) {
        const Int256_t w = p.Axis(axis);
        QuadPieceSum t;
        for (int word = 0; word < 4; ++word) {
            const int shift = 192 - 64 * word;
            const uint64_t top = w[word] & kTop24;
            if (word == 0 && int64_t(top) < 0)
                t.Add(true, uint64_t(0) - top, shift);
            else
                t.Add(false, top, shift);
            t.Add(false, w[word] & kMiddle24, shift);
            t.Add(false, w[word] & kLow16, shift);
        }
        axes[axis] = t.ToQuad(-136);
    }
    return {axes[0], axes[1], axes[2]};
}
