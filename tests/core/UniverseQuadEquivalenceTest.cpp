// The quad type is the compiler's binary128. Every result the space code takes from it must be
// the one the multiprecision type it replaced gave, bit for bit: each operation below runs on
// both, the old one through a copy of the former code, and the bits are compared.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/multiprecision/cpp_bin_float.hpp>
#include <boost/multiprecision/cpp_int.hpp>

#include "core/UniversePosition.h"
#include "core/UniverseQuad.h"

#include <gtest/gtest.h>

namespace {

namespace mp = boost::multiprecision;
using u128 = unsigned __int128;
using Old = mp::number<mp::cpp_bin_float<113, mp::digit_base_2, void, int16_t, -16382, 16383>, mp::et_off>;
using H = UniversePositionHighPrecision_t;

constexpr u128 kNaNBits = ~u128(0); // every NaN compares as this one pattern
constexpr u128 kMantissaMask = (u128(1) << 112) - 1;
constexpr uint64_t kAll = UINT64_MAX;

u128 Bits(const Quad_t& q) {
    if (mp::isnan(q))
        return kNaNBits;
    const __float128 value = q.backend().value();
    u128 bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// A finite non-zero old value is its 113-bit significand times 2^(exponent - 112), read here from
// its representation as the type's own conversions read it: the generic conversion to an
// integer took a quarter of the sweep's time under the sanitizers.
u128 Significand(const Old& q) {
    const auto& bits = q.backend().bits();
    using Limb = std::remove_cvref_t<decltype(*bits.limbs())>;
    if constexpr (sizeof(Limb) >= sizeof(u128)) {
        return u128(bits.limbs()[0]); // the whole significand in one word
    } else {
        u128 m = 0;
        for (unsigned i = bits.size(); i-- > 0;)
            m = (m << (8 * sizeof(Limb))) | bits.limbs()[i];
        return m;
    }
}
int ExponentOf(const Old& q) { return int(q.backend().exponent()); }

/// An integral finite old value as an integer.
mp::cpp_int IntegerOf(const Old& r) {
    if (r == 0)
        return 0;
    const u128 s = Significand(r);
    mp::cpp_int m = (mp::cpp_int(uint64_t(s >> 64)) << 64) | uint64_t(s);
    const int shift = ExponentOf(r) - 112;
    m = shift >= 0 ? mp::cpp_int(m << shift) : mp::cpp_int(m >> -shift);
    return mp::signbit(r) ? mp::cpp_int(-m) : m;
}

u128 Bits(const Old& q) {
    if (mp::isnan(q))
        return kNaNBits;
    const u128 sign = u128(mp::signbit(q) ? 1 : 0) << 127;
    if (mp::isinf(q))
        return sign | (u128(0x7FFF) << 112);
    if (q == 0)
        return sign;
    const u128 mantissa = Significand(q);
    const int biased = ExponentOf(q) + 16383;
    EXPECT_GE(biased, 1) << "the old type has no subnormals";
    return sign | (u128(biased) << 112) | (mantissa & kMantissaMask);
}

Quad_t NewFromBits(u128 bits) {
    __float128 value;
    std::memcpy(&value, &bits, sizeof value);
    return Quad_t(value);
}

// Normal or zero bit patterns only: the old type has no subnormals.
Old OldFromBits(u128 bits) {
    const bool negative = bits >> 127;
    const int biased = int(bits >> 112) & 0x7FFF;
    Old r;
    if (biased == 0x7FFF)
        r = (bits & kMantissaMask) ? std::numeric_limits<Old>::quiet_NaN() : std::numeric_limits<Old>::infinity();
    else if (biased == 0)
        r = 0;
    else {
        const u128 mantissa = (bits & kMantissaMask) | (u128(1) << 112);
        r = mp::ldexp(Old(uint64_t(mantissa >> 64)), 64) + Old(uint64_t(mantissa));
        r = mp::ldexp(r, biased - 16383 - 112);
    }
    return negative ? -r : r;
}

u128 FromParts(int exponent, u128 mantissa, bool negative) {
    return (u128(negative) << 127) | (u128(exponent + 16383) << 112) | (mantissa & kMantissaMask);
}

std::string Hex(u128 bits) {
    char text[40];
    std::snprintf(text, sizeof text, "%016llx%016llx", (unsigned long long)(bits >> 64), (unsigned long long)bits);
    return text;
}

#define EXPECT_SAME(newValue, oldValue) EXPECT_EQ(Hex(Bits(newValue)), Hex(Bits(oldValue)))

// ---- an exact referee, for where the two types disagree ----
// The old type misrounds some sums and products by one unit in the last place; where the bits
// differ, the exact value decides, and it must side with the new type.

struct Dyadic { // m · 2^e, exactly
    mp::cpp_int m;
    int e = 0;
};

Dyadic FromBits(u128 bits) { // finite values only
    const int biased = int(bits >> 112) & 0x7FFF;
    u128 mantissa = bits & kMantissaMask;
    if (biased != 0)
        mantissa |= u128(1) << 112;
    mp::cpp_int m = (mp::cpp_int(uint64_t(mantissa >> 64)) << 64) | uint64_t(mantissa);
    return {bits >> 127 ? mp::cpp_int(-m) : m, std::max(biased, 1) - 16383 - 112};
}

int Compare(const Dyadic& a, const Dyadic& b) {
    const int e = std::min(a.e, b.e);
    const mp::cpp_int x = a.m << (a.e - e), y = b.m << (b.e - e);
    return x < y ? -1 : x > y ? 1 : 0;
}

Dyadic Add(const Dyadic& a, const Dyadic& b) {
    const int e = std::min(a.e, b.e);
    return {(a.m << (a.e - e)) + (b.m << (b.e - e)), e};
}
Dyadic Negate(const Dyadic& a) { return {-a.m, a.e}; }
Dyadic Multiply(const Dyadic& a, const Dyadic& b) { return {a.m * b.m, a.e + b.e}; }

bool IsFiniteNonZero(u128 bits) { return ((bits >> 112) & 0x7FFF) != 0x7FFF && (bits << 1) != 0; }

// Whether `rounded` is the nearest quad value (ties to even) to an exact x, told by `above`:
// above(bound) is the sign of |x| − bound for a bound ≥ 0.
template <class Above> bool RoundedToNearest(u128 rounded, bool negative, const Above& above) {
    if (!IsFiniteNonZero(rounded) || bool(rounded >> 127) != negative)
        return false;
    const Dyadic r = FromBits(rounded & ~(u128(1) << 127));
    const bool binadeStart = r.m == mp::cpp_int(1) << 112;
    const Dyadic low = binadeStart ? Dyadic{4 * r.m - 1, r.e - 2} : Dyadic{2 * r.m - 1, r.e - 1};
    const Dyadic high{2 * r.m + 1, r.e - 1};
    const int fromLow = above(low), fromHigh = above(high);
    const bool even = (r.m & 1) == 0;
    return (fromLow > 0 || (fromLow == 0 && even)) && (fromHigh < 0 || (fromHigh == 0 && even));
}

bool SumRounded(u128 rounded, const Dyadic& exact) {
    return RoundedToNearest(rounded, exact.m < 0, [&](const Dyadic& bound) {
        return Compare(exact.m < 0 ? Negate(exact) : exact, bound);
    });
}

// Equal bits, or the old result misrounded and the new one the nearest value.
template <class Exact> void ExpectSameOrOldMisrounded(u128 fresh, u128 old, u128 a, u128 b, const Exact& exactCheck,
                                                      const char* what) {
    if (fresh == old)
        return;
    const bool newRight = IsFiniteNonZero(a) && IsFiniteNonZero(b) && exactCheck(fresh);
    const bool oldRight = IsFiniteNonZero(a) && IsFiniteNonZero(b) && exactCheck(old);
    EXPECT_TRUE(newRight && !oldRight) << what << ": new " << Hex(fresh) << ", old " << Hex(old);
}

// ---- the former code, on the old type, each rounding step checked ----

int oldMisroundings = 0;
bool checkSteps = false; // the exact check is slow: only a result that differs is worked again with it

// The old type's result r of an operation whose exact value is `exact`, moved to the nearest
// quad value where the old type missed it by one unit in the last place.
Old Nearest(const Old& r, const Dyadic& exact) {
    const u128 bits = Bits(r);
    if (!checkSteps || !IsFiniteNonZero(bits) || SumRounded(bits, exact))
        return r;
    ++oldMisroundings;
    for (u128 neighbour : {bits + 1, bits - 1})
        if (SumRounded(neighbour, exact))
            return OldFromBits(neighbour);
    ADD_FAILURE() << "the old type missed by more than one unit: " << Hex(bits);
    return r;
}

Dyadic Exact(const Old& q) { return IsFiniteNonZero(Bits(q)) ? FromBits(Bits(q)) : Dyadic{}; }
Old Sum(const Old& a, const Old& b) { return checkSteps ? Nearest(a + b, Add(Exact(a), Exact(b))) : a + b; }
Old Product(const Old& a, const Old& b) { return checkSteps ? Nearest(a * b, Multiply(Exact(a), Exact(b))) : a * b; }

template <class Real> Real Pieces(Real t, uint64_t word, bool signedTop, Real scale) {
    const Real top = signedTop ? Real(double(int64_t(word & 0xFFFFFF0000000000ull)))
                               : Real(double(word & 0xFFFFFF0000000000ull));
    t = Sum(t, top * scale); // each product exact: a power of two times at most 24 bits
    t = Sum(t, Real(double(word & 0xFFFFFF0000ull)) * scale);
    return Sum(t, Real(double(word & 0xFFFFull)) * scale);
}

Old OldToQuad(const Int256_t& w) {
    Old t = Pieces<Old>(Old(0), w[0], true, Old(1));
    t = mp::ldexp(t, 192);
    t = Pieces<Old>(t, w[1], false, mp::ldexp(Old(1), 128));
    t = Pieces<Old>(t, w[2], false, mp::ldexp(Old(1), 64));
    t = Pieces<Old>(t, w[3], false, Old(1));
    return mp::ldexp(t, -136);
}

mp::cpp_int ToInteger(const Int256_t& v) {
    mp::cpp_int n = 0;
    for (uint64_t word : v)
        n = (n << 64) | word;
    if (v[0] >> 63)
        n -= mp::cpp_int(1) << 256;
    return n;
}

Int256_t FromInteger(mp::cpp_int n) {
    const mp::cpp_int modulus = mp::cpp_int(1) << 256;
    n %= modulus;
    if (n < 0)
        n += modulus;
    Int256_t r{};
    for (int i = 3; i >= 0; --i) {
        r[size_t(i)] = static_cast<uint64_t>(n & kAll);
        n >>= 64;
    }
    return r;
}

Int256_t OldFromQuad(const Old& q) {
    if (!std::isfinite(q.convert_to<double>()))
        return {};
    return FromInteger(IntegerOf(mp::round(mp::ldexp(q, 136))));
}

Int256_t OldMultiplyByDouble(const Int256_t& v, double t) {
    const mp::cpp_int n0 = ToInteger(v);
    const Old product = Product(checkSteps ? Nearest(Old(n0), Dyadic{n0, 0}) : Old(n0), Old(t));
    if (!mp::isfinite(product))
        return Int256_t{};
    const mp::cpp_int n = IntegerOf(mp::round(product));
    const mp::cpp_int low192 = mp::cpp_int(1) << 192;
    mp::cpp_int low = n % low192;
    if (low < 0)
        low += low192;
    const mp::cpp_int high = (n - low) / low192;
    Int256_t r = FromInteger(low);
    r[0] = high > INT64_MAX ? uint64_t(INT64_MAX) : high < INT64_MIN ? uint64_t(INT64_MIN) : uint64_t(high.convert_to<int64_t>());
    return r;
}

__int128 OldMultiplyFixed128(__int128 v, double factor) {
    const uint64_t hiWord = uint64_t((u128)v >> 64), loWord = uint64_t(v);
    const Old value = mp::ldexp(Old(int64_t(hiWord)), 64) + Old(loWord);
    const Old product = mp::round(Product(value, Old(factor)));
    if (!mp::isfinite(product))
        return 0;
    const Old high = mp::floor(mp::ldexp(product, -64));
    const uint64_t low = (product - mp::ldexp(high, 64)).convert_to<uint64_t>();
    const uint64_t highWord = high > Old(INT64_MAX)   ? uint64_t(INT64_MAX)
                              : high < Old(INT64_MIN) ? uint64_t(INT64_MIN)
                                                      : uint64_t(high.convert_to<int64_t>());
    return __int128(((u128)highWord << 64) | low);
}

// ---- one comparison of everything a pair of values reaches ----

void CompareArithmetic(u128 a, u128 b) {
    const Quad_t na = NewFromBits(a), nb = NewFromBits(b);
    const Old oa = OldFromBits(a), ob = OldFromBits(b);
    SCOPED_TRACE(Hex(a) + " " + Hex(b));
    EXPECT_SAME(na, oa);
    const Dyadic da = IsFiniteNonZero(a) ? FromBits(a) : Dyadic{}, db = IsFiniteNonZero(b) ? FromBits(b) : Dyadic{};
    ExpectSameOrOldMisrounded(Bits(na + nb), Bits(oa + ob), a, b, [&](u128 r) { return SumRounded(r, Add(da, db)); }, "+");
    ExpectSameOrOldMisrounded(Bits(na - nb), Bits(oa - ob), a, b,
                              [&](u128 r) { return SumRounded(r, Add(da, Negate(db))); }, "-");
    ExpectSameOrOldMisrounded(Bits(na * nb), Bits(oa * ob), a, b,
                              [&](u128 r) { return SumRounded(r, Multiply(da, db)); }, "×");
    ExpectSameOrOldMisrounded(Bits(na / nb), Bits(oa / ob), a, b, [&](u128 r) {
        // |a / b| against a bound: |a| against bound · |b|.
        const Dyadic absA{abs(da.m), da.e}, absB{abs(db.m), db.e};
        return RoundedToNearest(r, (da.m < 0) != (db.m < 0),
                                [&](const Dyadic& bound) { return Compare(absA, Multiply(bound, absB)); });
    }, "÷");
    ExpectSameOrOldMisrounded(Bits(QuadSqrt(na)), Bits(mp::sqrt(oa)), a, a, [&](u128 r) {
        return da.m > 0 && RoundedToNearest(r, false, [&](const Dyadic& bound) { return Compare(da, Multiply(bound, bound)); });
    }, "√");
    EXPECT_SAME(mp::round(na), mp::round(oa));
    EXPECT_SAME(mp::floor(na), mp::floor(oa));
    EXPECT_EQ(na < nb, oa < ob);
    EXPECT_EQ(na == nb, oa == ob);
    const double nd = na.convert_to<double>(), od = oa.convert_to<double>();
    EXPECT_TRUE(std::memcmp(&nd, &od, sizeof nd) == 0 || (std::isnan(nd) && std::isnan(od))) << nd << " " << od;
    const float nf = na.convert_to<float>(), of = oa.convert_to<float>();
    EXPECT_TRUE(std::memcmp(&nf, &of, sizeof nf) == 0 || (std::isnan(nf) && std::isnan(of))) << nf << " " << of;
    H expected;
    expected.SetAxis(0, OldFromQuad(oa));
    expected.SetAxis(1, OldFromQuad(ob));
    expected.SetAxis(2, OldFromQuad(-oa));
    EXPECT_EQ(FromQuadVector({na, nb, -na}), expected);
}

void CompareDouble(double d) {
    SCOPED_TRACE(d);
    EXPECT_SAME(Quad_t(d), Old(d));
    const double nd = Quad_t(d).convert_to<double>(), od = Old(d).convert_to<double>();
    EXPECT_TRUE(std::memcmp(&nd, &od, sizeof nd) == 0 || (std::isnan(nd) && std::isnan(od))) << nd << " " << od;
    EXPECT_SAME(mp::round(mp::ldexp(Quad_t(d), 136)), mp::round(mp::ldexp(Old(d), 136)));
}

void CompareInt256(const Int256_t& w, double factor) {
    SCOPED_TRACE(std::to_string(w[0]) + " " + std::to_string(w[1]) + " " + std::to_string(w[2]) + " " +
                 std::to_string(w[3]) + " × " + std::to_string(factor));
    H p;
    p.SetAxis(0, w);
    p.SetAxis(1, Int256Subtract(Int256_t{}, w));
    p.SetAxis(2, {w[3], w[2], w[1], w[0]});
    const QuadVector3_t q = ToQuadVector(p);
    const __int128 fixed = __int128(((u128)w[1] << 64) | w[2]);
    auto same = [&] {
        const Quad_t* axes[3] = {&q.x, &q.y, &q.z};
        H back;
        bool equal = true;
        for (int axis = 0; axis < 3; ++axis) {
            const Old o = OldToQuad(p.Axis(axis));
            equal = equal && Bits(*axes[axis]) == Bits(o);
            back.SetAxis(axis, OldFromQuad(o));
        }
        return equal && FromQuadVector(q) == back && Int256MultiplyByDouble(w, factor) == OldMultiplyByDouble(w, factor) &&
               MultiplyFixed128ByDouble(fixed, factor) == OldMultiplyFixed128(fixed, factor);
    };
    if (same())
        return;
    checkSteps = true;
    EXPECT_TRUE(same()) << "differs from the old code with its misroundings mended";
    checkSteps = false;
}

TEST(QuadEquivalence, EdgeValuesGiveTheOldBits) {
    const double denormMin = std::numeric_limits<double>::denorm_min();
    for (double d : {0.0, -0.0, denormMin, -3 * denormMin, std::numeric_limits<double>::min() / 3,
                     std::numeric_limits<double>::min(), 0x1p53 - 1, 0x1p53, 0x1p112, 0.1, -2.5, 0.5, 1.5,
                     std::numeric_limits<double>::max(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()})
        CompareDouble(d);
    for (int64_t i : {int64_t(0), int64_t(1) << 53, (int64_t(1) << 53) + 1, (int64_t(1) << 53) - 1, INT64_MAX, INT64_MIN}) {
        EXPECT_SAME(Quad_t(i), Old(i));
        EXPECT_EQ(Quad_t(i).convert_to<int64_t>(), Old(i).convert_to<int64_t>());
        EXPECT_EQ(Quad_t(i).convert_to<double>(), Old(i).convert_to<double>()) << "2^53 + 1 ties to even";
    }

    const u128 one = FromParts(0, 0, false);
    const u128 cases[][2] = {
        {FromParts(112, 1, false), one},                        // 2^112 + 1: the last integer step
        {FromParts(113, 1, false), one},                        // 2^113 + 2: + 1 ties to even
        {FromParts(-1, 0, false), FromParts(-1, 0, true)},      // ±0.5: halves away from zero
        {FromParts(1, u128(1) << 111, true), one},              // -2.5 rounds to -3
        {FromParts(-1075, 0, false), one},                      // half the smallest double: to 0
        {FromParts(-1075, u128(1) << 111, false), one},         // 3 · 2^-1076: a double subnormal
        {FromParts(-1075, 1, true), one},                       // just over half of it: rounds up
        {FromParts(1023, kMantissaMask, false), one},           // beyond the largest double: ∞
        {FromParts(1023, kMantissaMask << 60 & kMantissaMask, false), one}, // the largest double
        {FromParts(16383, kMantissaMask, false), FromParts(1, 0, false)}, // overflow to ∞ in ×
        {FromParts(-8000, 7, false), FromParts(8000, 5, true)}, // underflow stays normal
        {0, FromParts(0, 0, true)},                             // 0 and -1: -0 in the products
        {u128(1) << 127, 0},                                    // -0 and 0: 0 / 0 is NaN
        {FromParts(0, 0x1234, false), FromParts(16384, 0, false)}, // ∞
        {FromParts(3, 0, true), FromParts(16384, 1, false)},    // a negative root and a NaN
    };
    for (const auto& c : cases)
        CompareArithmetic(c[0], c[1]);

    const uint64_t top = uint64_t(1) << 63;
    const Int256_t words[] = {
        {},
        {kAll, kAll, kAll, kAll},                    // -1
        {top, 0, 0, 0},                              // -2^255
        {top - 1, kAll, kAll, kAll},                 // 2^255 - 1: rounds in every piece sum
        {0, 0, 1, 0},
        {0, uint64_t(1) << 49, 0, 1},                // 2^177 + 1: below the last kept bit
        {0x123456789abcdefull, 0xfedcba9876543210ull, 0x0f0f0f0f0f0f0f0full, 0xf0f0f0f0f0f0f0f1ull},
        {kAll - 5, 0x8000000000000000ull, 0, 0x8000},
    };
    for (const Int256_t& w : words)
        for (double factor : {0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 1.0 / 3, 0x1p-200, 0x1p64, 0x1p200, -0x1p300,
                              std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
            CompareInt256(w, factor);
}

TEST(QuadEquivalence, VectorsAndFramesGiveTheOldBits) {
    std::mt19937_64 random(75);
    std::uniform_real_distribution<double> unit(-1, 1);
    for (int i = 0; i < 200; ++i) {
        const double a[3] = {unit(random) * 0x1p40, unit(random), unit(random) * 0x1p-30};
        const double b[3] = {unit(random), unit(random) * 1e6, unit(random)};
        const double v[3] = {unit(random) * 1e12, unit(random), unit(random) * 1e-9};
        const MATRIX3Quad m = MATRIX3Quad::FromAxes(QuadVector3_t::FromVECTOR3Double({a[0], a[1], a[2]}),
                                                    QuadVector3_t::FromVECTOR3Double({b[0], b[1], b[2]}));
        const QuadVector3_t out = MATRIX3Quad::Transform(m, QuadVector3_t::FromVECTOR3Double({v[0], v[1], v[2]}));
        // The same steps on the old type: b × a normalised, a × that, a; each row (r0·v.x + r1·v.y) + r2·v.z.
        const Old oa[3] = {Old(a[0]), Old(a[1]), Old(a[2])}, ob[3] = {Old(b[0]), Old(b[1]), Old(b[2])};
        Old r0[3] = {ob[1] * oa[2] - ob[2] * oa[1], ob[2] * oa[0] - ob[0] * oa[2], ob[0] * oa[1] - ob[1] * oa[0]};
        Old sum = r0[0] * r0[0];
        sum += r0[1] * r0[1];
        sum += r0[2] * r0[2];
        const Old length = mp::sqrt(sum);
        for (Old& c : r0)
            c = c / length;
        const Old r1[3] = {oa[1] * r0[2] - oa[2] * r0[1], oa[2] * r0[0] - oa[0] * r0[2], oa[0] * r0[1] - oa[1] * r0[0]};
        const Old* rows[3] = {r0, r1, oa};
        const Quad_t* got[3] = {&out.x, &out.y, &out.z};
        for (int r = 0; r < 3; ++r) {
            Old o = rows[r][0] * Old(v[0]) + rows[r][1] * Old(v[1]);
            o += rows[r][2] * Old(v[2]);
            EXPECT_SAME(*got[r], o) << "row " << r << " of case " << i;
        }
        EXPECT_SAME(m.rows[0].Length(), mp::sqrt(r0[0] * r0[0] + r0[1] * r0[1] + r0[2] * r0[2]));
    }
}

TEST(QuadEquivalence, ASeededSweepGivesTheOldBits) {
    std::mt19937_64 random(20261217);
    std::uniform_int_distribution<int> wide(-8000, 8000), near(-300, 300);
    std::uniform_real_distribution<double> factor(-4, 4);
    auto value = [&](int i) {
        const u128 mantissa = (u128(random()) << 64) | random();
        return FromParts(i % 4 == 0 ? wide(random) : near(random), mantissa, random() & 1);
    };
    oldMisroundings = 0;
    for (int i = 0; i < 100000; ++i) {
        const u128 a = value(i), b = value(i + 1);
        CompareArithmetic(a, b);
        Int256_t w{random(), random(), random(), random()};
        if (i % 3 == 0)
            w[0] = uint64_t(int64_t(w[0]) >> (random() % 64)); // smaller magnitudes too
        CompareInt256(w, i % 5 == 0 ? std::ldexp(factor(random), int(random() % 400) - 200) : factor(random));
        if (HasFailure())
            break; // one failing value says it; a hundred thousand would drown it
    }
    RecordProperty("old_type_misroundings", oldMisroundings);
}

// ToQuadVector sums each axis' twelve pieces on integers: its bits are those of the same sums
// taken in binary128 one rounded addition after another, on values chosen to round in every
// way (ties to even at every cut, carries into a new bit, sign changes, sparse and dense words).
TEST(QuadEquivalence, AnAxisSummedOnIntegersGivesTheBitsOfItsQuadSums) {
    const auto quadSum = [](const Int256_t& w) {
        constexpr uint64_t kTop = 0xFFFFFF0000000000ull, kMiddle = 0xFFFFFF0000ull, kLow = 0xFFFFull;
        Quad_t t = 0;
        for (int word = 0; word < 4; ++word) {
            const Quad_t scale = mp::ldexp(Quad_t(1), 192 - 64 * word);
            const double top = word == 0 ? double(int64_t(w[0] & kTop)) : double(w[word] & kTop);
            t += Quad_t(top) * scale;
            t += Quad_t(double(w[word] & kMiddle)) * scale;
            t += Quad_t(double(w[word] & kLow)) * scale;
        }
        return mp::ldexp(t, -136);
    };
    std::mt19937_64 random(20261219);
    std::vector<Int256_t> values{{0, 0, 0, 0},
                                 {kAll, kAll, kAll, kAll},
                                 {uint64_t(1) << 63, 0, 0, 0},
                                 {~(uint64_t(1) << 63), kAll, kAll, kAll},
                                 {0, 0, 1, 0},
                                 {kAll, kAll, kAll, 0}};
    for (int i = 0; i < 200000; ++i) {
        Int256_t w{random(), random(), random(), random()};
        switch (i % 6) {
        case 0: // a magnitude of 100 to 130 bits with a tie below its 113th bit
        case 1: {
            const int length = 100 + int(random() % 31), cut = std::max(1, length - 113);
            w = {0, 0, 0, 0};
            for (int b = 0; b < length; ++b)
                if (b == length - 1 || (b >= cut && (random() & 1)))
                    w[3 - b / 64] |= uint64_t(1) << (b % 64);
            if (i % 2 == 0)
                w[3 - (cut - 1) / 64] |= uint64_t(1) << ((cut - 1) % 64); // exactly half
            if (i % 12 < 6)
                w = Int256Subtract(Int256_t{}, w);
            break;
        }
        case 2: // sign-extended small values
            w[0] = w[1] = (w[2] >> 63) ? kAll : 0;
            break;
        case 3: // a few set bits anywhere
            w = {0, 0, 0, 0};
            for (int n = int(random() % 5); n >= 0; --n) {
                const int b = int(random() % 256);
                w[3 - b / 64] |= uint64_t(1) << (b % 64);
            }
            break;
        case 4: // runs of ones that carry when they round
            w = {0, 0, 0, 0};
            for (int b = int(random() % 200), end = b + 100 + int(random() % 40); b < std::min(end, 255); ++b)
                w[3 - b / 64] |= uint64_t(1) << (b % 64);
            break;
        default:
            break;
        }
        values.push_back(w);
    }
    for (const Int256_t& w : values) {
        H p;
        p.SetAxis(0, w);
        p.SetAxis(1, Int256Subtract(Int256_t{}, w));
        p.SetAxis(2, {w[3], w[2], w[1], w[0]});
        const QuadVector3_t q = ToQuadVector(p);
        const Quad_t* axes[3] = {&q.x, &q.y, &q.z};
        for (int axis = 0; axis < 3; ++axis)
            ASSERT_EQ(Bits(*axes[axis]), Bits(quadSum(p.Axis(axis))))
                << w[0] << " " << w[1] << " " << w[2] << " " << w[3] << ", axis " << axis;
    }
}

} // namespace
