/*
 * Checks 256-bit integer helpers and the two position types on fixed-point axes: 128-bit axes with
 * 256 steps to a unit, and 256-bit axes with 2^136 steps to a unit. Int256_t words run from most
 * to least significant, in two's complement. Many expected values are written as literal words, so
 * a carry, rounding or wrap in the wrong place shows as a differing bit instead of hiding in a
 * tolerance. Sector splits, quad vectors and location keys are tested on the same representation,
 * with round trips between forms.
 */
#include "core/UniversePosition.h"

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/UniverseQuad.h"

#include <gtest/gtest.h>

namespace {

constexpr uint64_t kAll = ~uint64_t(0);
constexpr double kStep = 0x1p-136; // one fixed-point step of a high-precision axis

TEST(Int256, AddAndSubtractCarryThroughAllWords) {
    EXPECT_EQ(Int256Add({0, 0, 0, kAll}, {0, 0, 0, 1}), (Int256_t{0, 0, 1, 0}));
    // The carry has to ripple through three full words: 2^192 - 1 plus 1 is 2^192, which is the
    // lowest bit of word 0.
    EXPECT_EQ(Int256Add({0, kAll, kAll, kAll}, {0, 0, 0, 1}), (Int256_t{1, 0, 0, 0}));
    EXPECT_EQ(Int256Add({kAll, kAll, kAll, kAll}, {0, 0, 0, 1}), (Int256_t{0, 0, 0, 0})) << "-1 + 1";
    EXPECT_EQ(Int256Subtract({0, 0, 0, 0}, {0, 0, 0, 1}), (Int256_t{kAll, kAll, kAll, kAll}));
    EXPECT_EQ(Int256Subtract({1, 0, 0, 0}, {0, 0, 0, 1}), (Int256_t{0, kAll, kAll, kAll}));
    EXPECT_EQ(Int256Subtract({5, 6, 7, 8}, {5, 6, 7, 8}), (Int256_t{0, 0, 0, 0}));
}

TEST(Int256, ConvertsToAndFromDoubles) {
    EXPECT_EQ(Int256ToDouble({kAll, kAll, kAll, kAll}), -1.0);
    EXPECT_EQ(Int256ToDouble({0, 0, 1, 0}), 0x1p64);
    EXPECT_EQ(Int256ToDouble({uint64_t(1) << 62, 0, 0, 0}), 0x1p254);
    EXPECT_EQ(Int256ToDouble({uint64_t(1) << 63, 0, 0, 0}), -0x1p255);
    EXPECT_EQ(DoubleToInt256(-1.0), (Int256_t{kAll, kAll, kAll, kAll}));
    // Word 0 holds bits 192 to 255 and word 1 bits 128 to 191, so 2^200 lands on bit 8 of the
    // first and 2^150 on bit 22 of the second.
    EXPECT_EQ(DoubleToInt256(0x1p200 + 0x1p150), (Int256_t{uint64_t(1) << 8, uint64_t(1) << 22, 0, 0}));
    EXPECT_EQ(DoubleToInt256(-0x1p64), (Int256_t{kAll, kAll, kAll, 0}));
    // Exact modulo 2^256.
    EXPECT_EQ(DoubleToInt256(0x1p256 + 0x1p210), (Int256_t{uint64_t(1) << 18, 0, 0, 0}));
    EXPECT_EQ(DoubleToInt256(std::numeric_limits<double>::infinity()), (Int256_t{}));

    // Read from the double's bits: the same words as its integral part taken in 32-bit pieces,
    // on doubles of every exponent and sign.
    const auto pieces256 = [](double x) {
        // An independent reference for DoubleToInt256: scaling by a power of two, truncating and
        // fmod add no rounding that could change a piece, so the words are the exact integral part
        // modulo 2^256.
        Int256_t v{};
        if (!std::isfinite(x))
            return v;
        for (int piece = 7; piece >= 0; --piece) {
            const double part = std::fmod(std::trunc(std::ldexp(std::fabs(x), -32 * piece)), 0x1p32);
            // Piece 7 is the upper half of word 0 and piece 0 the lower half of word 3; odd pieces
            // go in the upper 32 bits.
            v[size_t(3 - piece / 2)] |= (piece % 2 == 1) ? uint64_t(part) << 32 : uint64_t(part);
        }
        // The magnitude is truncated before the sign is applied, so -1.5 becomes 1 and then -1,
        // and -0.999 becomes 0.
        return x < 0 ? Int256Subtract(Int256_t{}, v) : v;
    };
    const auto pieces128 = [](double x) {
        unsigned __int128 v = 0;
        if (!std::isfinite(x))
            return __int128(0);
        for (int piece = 3; piece >= 0; --piece)
            v |= (unsigned __int128)uint64_t(std::fmod(std::trunc(std::ldexp(std::fabs(x), -32 * piece)), 0x1p32))
                 << (32 * piece);
        // Negation happens on the unsigned value, where it wraps by definition; a magnitude of
        // 2^127 has no positive signed counterpart to negate.
        return __int128(x < 0 ? 0 - v : v);
    };
    std::mt19937_64 random(20261219);
    std::vector<double> doubles{0.0, -0.0, 0.5, -0.999, 1.0, -1.5, 0x1p52 + 0.5, 0x1p53, 0x1p127, -0x1p128,
                                0x1p255, 0x1p256, -0x1p300, std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::quiet_NaN()};
    for (int i = 0; i < 100000; ++i) {
        // The top 53 random bits make a fraction in [0, 1), scaled by 2^-20 up to 2^319. That
        // reaches values that truncate to 0, values that fill every word, and values past 2^256
        // that must wrap.
        const double x = std::ldexp(double(random() >> 11) * 0x1p-53, int(random() % 340) - 20);
        doubles.push_back(i % 2 ? -x : x);
    }
    for (double x : doubles) {
        ASSERT_EQ(DoubleToInt256(x), pieces256(x)) << x;
        ASSERT_TRUE(DoubleToInt128(x) == pieces128(x)) << x;
    }
}

TEST(Int256, MultipliesByADoubleInQuadPrecision) {
    struct Case {
        Int256_t v;
        double t;
        Int256_t product;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // In the last case 2^190 + 2^100 times 2^70 is 2^260 + 2^170. The part above the range pins
    // word 0 to INT64_MAX, while 2^170 survives as bit 42 of word 1.
    const Case cases[] = {
        {{0, 0, 0, 3}, 0.5, {0, 0, 0, 2}},                  // 1.5: halves away from zero
        {{kAll, kAll, kAll, kAll - 2}, 0.5, {kAll, kAll, kAll, kAll - 1}}, // -1.5 gives -2
        {{0, 0, 0, 5}, 0.25, {0, 0, 0, 1}},
        {{0, 0, 0, 7}, -1, {kAll, kAll, kAll, kAll - 6}},
        // 2^200 + 1 needs 201 bits: the quad significand keeps 113 and the 1 is lost.
        {{uint64_t(1) << 8, 0, 0, 1}, 1, {uint64_t(1) << 8, 0, 0, 0}},
        // 2^100 + 1 fits 113 bits and survives.
        {{0, 0, uint64_t(1) << 36, 1}, 1, {0, 0, uint64_t(1) << 36, 1}},
        {{0, 0, 0, 9}, inf, {}},
        {{0, 0, 0, 9}, std::nan(""), {}},
        // Beyond the range: the most significant word saturates, the words below are the
        // product's own.
        {{uint64_t(1) << 62, 0, 0, 0}, 4, {uint64_t(INT64_MAX), 0, 0, 0}},
        {{uint64_t(1) << 62, 0, 0, 0}, -4, {uint64_t(INT64_MIN), 0, 0, 0}},
        {{0, uint64_t(1) << 62, uint64_t(1) << 36, 0}, 0x1p70, {uint64_t(INT64_MAX), uint64_t(1) << 42, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Int256MultiplyByDouble(c.v, c.t), c.product) << c.t << " " << c.v[0] << " " << c.v[3];
}

TEST(UniversePositionHighPrecision, FromVECTOR3RoundsHalvesAwayFromZeroAndDropsNonFiniteAxes) {
    // Half a step is an exact tie, so these two axes tell rounding away from zero (1 and -1) from
    // ties to even, which would give 0 for both.
    UniversePositionHighPrecision_t p = UniversePositionHighPrecision_t::FromVECTOR3({0.5 * kStep, -0.5 * kStep, 1.0});
    EXPECT_EQ(p.Axis(0), (Int256_t{0, 0, 0, 1}));
    EXPECT_EQ(p.Axis(1), (Int256_t{kAll, kAll, kAll, kAll}));
    EXPECT_EQ(p.Axis(2), (Int256_t{0, 1 << 8, 0, 0})) << "1 unit is 2^136 steps";
    EXPECT_EQ(p.ToVECTOR3(), (VECTOR3<double>{kStep, -kStep, 1.0}));
    const double inf = std::numeric_limits<double>::infinity();
    // 1e300 is finite, but times 2^136 it is about 1e341, beyond the largest double, and its axis
    // must read 0 like the others. The neighbouring axes must keep their values.
    for (double bad : {std::nan(""), inf, -inf, 1e300}) {
        UniversePositionHighPrecision_t q = UniversePositionHighPrecision_t::FromVECTOR3({bad, 2.0, -3.0});
        EXPECT_EQ(q.ToVECTOR3(), (VECTOR3<double>{0.0, 2.0, -3.0})) << bad;
    }
}

TEST(UniversePositionHighPrecision, InterpolatesExactlyBetweenPositions) {
    using P = UniversePositionHighPrecision_t;
    // The large 1e9 start next to small differences shows that the subtraction is done on the
    // fixed-point axes. The differences 2, 4 and 6 and their halves are whole numbers of steps, so
    // plain equality is enough.
    P a = P::FromVECTOR3({1e9, -5, 0.25});
    P b = P::Add(a, P::FromVECTOR3({2, 4, 6}));
    EXPECT_EQ(P::Subtract(b, a), P::FromVECTOR3({2, 4, 6}));
    EXPECT_EQ(P::Interpolate(a, b, 0), a);
    EXPECT_EQ(P::Interpolate(a, b, 1), b);
    EXPECT_EQ(P::Interpolate(a, b, 0.5), P::Add(a, P::FromVECTOR3({1, 2, 3})));
    // A factor that is not finite must leave the start position unchanged, not produce a position
    // full of garbage words.
    EXPECT_EQ(P::Interpolate(a, b, std::numeric_limits<double>::infinity()), a);
    EXPECT_EQ(P::Interpolate(a, b, std::nan("")), a);
}

// The high word is shifted as unsigned, so a set top bit simply becomes the sign of the result:
// MakeInt128(kAll, 0) is -2^64.
__int128 MakeInt128(uint64_t hi, uint64_t lo) { return __int128(((unsigned __int128)hi << 64) | lo); }

TEST(UniversePosition, SplitsIntoSectorAndOffsetAndRebuilds) {
    struct Case {
        __int128 axis;
        int64_t sector;
        uint64_t offset;
    };
    constexpr uint64_t kLow63 = 0x7FFFFFFFFFFFFFFF;
    // A sector spans 2^63 steps: the sector is the axis divided by 2^63 and rounded down, the
    // offset the low 63 bits. For example 5 · 2^64 + 7 is 10 · 2^63 + 7, giving sector 10 and
    // offset 7. Sector numbers are 64-bit, so the cases stay within -2^126 to 2^126 - 1, where the
    // split can be undone.
    const Case cases[] = {
        {0, 0, 0},
        {-1, -1, kLow63}, // one step below zero lies at the top of sector -1
        {MakeInt128(0, uint64_t(1) << 63), 1, 0},
        {MakeInt128(0, kLow63), 0, kLow63},
        {-MakeInt128(0, uint64_t(1) << 63), -1, 0},
        {MakeInt128((uint64_t(1) << 62) - 1, ~uint64_t(0)), INT64_MAX, kLow63}, // the last sector's top
        {MakeInt128(uint64_t(3) << 62, 0), INT64_MIN, 0},                       // the first sector
        {MakeInt128(5, 7), 10, 7},
    };
    for (const Case& c : cases) {
        // -axis - 1 flips every bit of the axis, so y gives a second, mirrored case for free: axis
        // 0 in sector 0 at offset 0 pairs with -1 in sector -1 at the top offset.
        UniversePosition_t p{c.axis, -c.axis - 1, c.axis};
        const VECTOR3<int64_t> sector = p.GetSectorCoordinates();
        const VECTOR3<uint64_t> offset = p.GetSectorOffset();
        EXPECT_EQ(sector.x, c.sector) << c.sector;
        EXPECT_EQ(offset.x, c.offset) << c.sector;
        EXPECT_EQ(sector.y, -1 - c.sector) << "the bitwise complement mirrors the sector";
        EXPECT_EQ(offset.y, kLow63 - c.offset);
        EXPECT_EQ(UniversePosition_t::FromSectorAndOffset(sector, offset), p) << c.sector;
        // The high-precision type must agree on the same split, since its axis is the 128-bit one
        // with 128 finer bits below it.
        EXPECT_EQ(UniversePositionHighPrecision_t::FromSectorAndOffset(sector, offset), p.ToHighPrecision());
        EXPECT_EQ(p.ToHighPrecision().GetSectorCoordinates(), sector);
        EXPECT_EQ(p.ToHighPrecision().GetSectorOffset(), offset);
    }
    // A cell is the top 7 bits of the 63-bit offset, so there are 128 to an axis: 2^56 - 1 is
    // still in cell 0, 2^56 starts cell 1 and the last offset lies in cell 127.
    EXPECT_EQ(GetSectorCell({0, (uint64_t(1) << 56) - 1, kLow63}), (VECTOR3<uint8_t>{0, 0, 127}));
    EXPECT_EQ(GetSectorCell({uint64_t(1) << 56, uint64_t(64) << 56, 0}), (VECTOR3<uint8_t>{1, 64, 0}));
}

TEST(UniversePosition, FromVECTOR3RoundsHalvesAwayFromZeroAndWrapsOutOfRange) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double in;
        __int128 axis;
    };
    // Inputs are in units and an axis counts 1/256 units, so 1.0 gives 256 and -2.5 / 256 is a tie
    // that goes to -3. Large finite values wrap, whereas NaN and the infinities give 0.
    const Case cases[] = {
        {0.5 / 256, 1},
        {-0.5 / 256, -1},
        {0.49 / 256, 0},
        {1.5 / 256, 2},
        {-2.5 / 256, -3},
        {1.0, 256},
        {-0x1p100, -MakeInt128(uint64_t(1) << 44, 0)},
        // 1e40 × 256 needs 141 bits: the axis keeps it modulo 2^128.
        {1e40, MakeInt128(0x29f1c35ca5000000, 0)},
        {-1e40, MakeInt128(0xd60e3ca35b000000, 0)},
        {1e300, 0}, // a multiple of 2^128
        {std::nan(""), 0},
        {inf, 0},
        {-inf, 0},
    };
    for (const Case& c : cases) {
        const UniversePosition_t p = UniversePosition_t::FromVECTOR3({c.in, 3.0, -0.25});
        EXPECT_TRUE(p.x == c.axis) << c.in;
        EXPECT_TRUE(p.y == 768 && p.z == -64) << "the other axes convert normally: " << c.in;
    }
}

TEST(UniversePosition, WrapsAndOrdersAsSigned128BitNumbers) {
    using P = UniversePosition_t;
    const __int128 kMax = MakeInt128(uint64_t(INT64_MAX), ~uint64_t(0));
    const P top{kMax, 0, 0}, one{1, 1, 1};
    EXPECT_TRUE(P::Add(top, one).x == MakeInt128(uint64_t(INT64_MIN), 0)) << "wraps modulo 2^128";
    EXPECT_TRUE(P::Subtract(P{MakeInt128(1, 0), 0, 0}, one).x == MakeInt128(0, ~uint64_t(0))) << "borrow";
    P sum = one;
    P::AddInPlace(sum, one);
    EXPECT_EQ(sum, (P{2, 2, 2}));
    // Ordering is by x, then y, then z, as signed numbers: the -1 in x wins here although y and z
    // are larger.
    EXPECT_TRUE(P::Less(P{-1, 5, 5}, P{0, 0, 0}));
    EXPECT_TRUE(P::Less(P{0, 0, -1}, P{0, 0, 0}));
    // y already decides (1 against 0), so the smaller z must not be looked at.
    EXPECT_FALSE(P::Less(P{0, 1, -9}, P{0, 0, 9}));
    EXPECT_FALSE(P::Less(one, one));
    // The result is in square units, not square steps: 768 and 256 · 4 steps are 3 and 4 units,
    // giving 9 + 16.
    EXPECT_EQ((P{3 * 256, 4 * 256, 0}).GetLengthSquared(), 25.0);
}

TEST(UniversePositionHighPrecision, ToUniversePositionFloorsAndToHighPrecisionIsExact) {
    using H = UniversePositionHighPrecision_t;
    H minusOneStep;
    minusOneStep.SetAxis(0, {kAll, kAll, kAll, kAll});           // -2^-136 units
    minusOneStep.SetAxis(1, {0, 0, 0, 1});                       // +2^-136 units
    minusOneStep.SetAxis(2, {0, 0, uint64_t(1) << 63, 0});       // half a 1/256 step
    // One 1/256 step is 2^128 fine steps, so the conversion keeps the two upper words. Dropping
    // the lower ones rounds down: the tiny negative value becomes -1, where truncation toward zero
    // would give 0, and half a step becomes 0.
    const UniversePosition_t floored = minusOneStep.ToUniversePosition();
    EXPECT_TRUE(floored.x == -1 && floored.y == 0 && floored.z == 0);
    EXPECT_EQ(minusOneStep.GetSectorCoordinates(), (VECTOR3<int64_t>{-1, 0, 0}));
    const UniversePosition_t p{MakeInt128(0x8000000000000001, 7), -12345, MakeInt128(3, 0)};
    EXPECT_EQ(p.ToHighPrecision().Axis(0), (Int256_t{0x8000000000000001, 7, 0, 0}));
    EXPECT_EQ(p.ToHighPrecision().ToUniversePosition(), p);
    EXPECT_EQ(H::FromVECTOR3({3, 4, 0}).GetLengthSquared(), 25.0);
    H a = H::FromVECTOR3({1, 2, 3});
    H::AddInPlace(a, H::FromVECTOR3({1, 1, 1}));
    EXPECT_EQ(H::Difference(a, H::FromVECTOR3({2, 3, 4})), H{});
}

// Each word is cut into three exact pieces that are added one by one: a value whose pieces
// round on the way gives a different double than one rounding of the whole value would.
TEST(UniversePosition, ConversionsToDoubleAddTheirPiecesInAFixedOrder) {
    // (2^53 + 1) · 2^64 + 2^63: the high word rounds to 2^53 first, then 2^63 is a quarter step.
    EXPECT_EQ(Int128ToDouble(MakeInt128((uint64_t(1) << 53) + 1, uint64_t(1) << 63)), 0x1p117);
    // The high word stands for -2^64 and the low word for 2^64 - 1, so the large parts must cancel
    // without losing the final -1.
    EXPECT_EQ(Int128ToDouble(-1), -1.0);
    EXPECT_EQ(Int128ToDouble(MakeInt128(uint64_t(INT64_MIN), 0)), -0x1p127);
    // 2^64 - 1 needs 64 significant bits and a double has 53, so it rounds up to 2^64.
    EXPECT_EQ(Int128ToDouble(MakeInt128(0, ~uint64_t(0))), 0x1p64);
    // 2^181 + 2^128 + 2^127: 2^128 is a tie that goes to even, then 2^127 a quarter step.
    EXPECT_EQ(Int256ToDouble({0, (uint64_t(1) << 53) + 1, uint64_t(1) << 63, 0}), 0x1p181);
    EXPECT_EQ(DoubleToInt128(-0x1p64), MakeInt128(kAll, 0));
    // 2^127 is one past the largest signed value and wraps onto the sign bit; 2^100 is bit 36 of
    // the high word.
    EXPECT_EQ(DoubleToInt128(0x1p127 + 0x1p100), MakeInt128((uint64_t(1) << 63) | (uint64_t(1) << 36), 0));
    EXPECT_EQ(DoubleToInt128(std::nan("")), 0);
}

TEST(UniversePosition, MultiplyFixed128ByDoubleRoundsAndSaturatesTheHighWord) {
    struct Case {
        __int128 v;
        double factor;
        __int128 product;
    };
    // In the saturating cases 2^126 times 4 is 2^128, so the high word would be 2^64 and is held
    // at INT64_MAX. The low word still comes from the rounded product, so the result is not simply
    // the largest 128-bit number.
    const Case cases[] = {
        {3, 0.5, 2},
        {-3, 0.5, -2},
        {5, 0.25, 1},
        {MakeInt128(1, 0), 0.5, MakeInt128(0, uint64_t(1) << 63)},
        {MakeInt128(uint64_t(1) << 62, uint64_t(1) << 38), 4, MakeInt128(uint64_t(INT64_MAX), uint64_t(1) << 40)}, // low word kept
        {MakeInt128(uint64_t(1) << 62, 3), 4, MakeInt128(uint64_t(INT64_MAX), 0)}, // 2^128 + 12 needs 129 bits
        {MakeInt128(uint64_t(1) << 62, 0), -4, MakeInt128(uint64_t(INT64_MIN), 0)},
        {7, std::numeric_limits<double>::infinity(), 0},
        {7, std::nan(""), 0},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(MultiplyFixed128ByDouble(c.v, c.factor) == c.product) << c.factor;
}

TEST(UniversePositionHighPrecision, QuadVectorsConvertBothWays) {
    using H = UniversePositionHighPrecision_t;
    H p;
    p.SetAxis(0, {0, 5, uint64_t(1) << 63, 0});
    p.SetAxis(1, {kAll, kAll, kAll, kAll});
    p.SetAxis(2, {kAll, kAll - 3, 0, 0});
    const QuadVector3_t q = ToQuadVector(p);
    EXPECT_EQ(q.y, boost::multiprecision::ldexp(Quad_t(-1), -136));
    EXPECT_EQ(q.z, Quad_t(-1) / 64) << "-4 · 2^128 steps of 2^-136 units";
    // The round trip is exact because these axes have few significant bits, well within the 113 of
    // a quad; a dense 256-bit axis would lose its low bits.
    EXPECT_EQ(FromQuadVector(q), p);
    // Halves away from zero; a non-finite axis gives 0 alone.
    const Quad_t halfStep = boost::multiprecision::ldexp(Quad_t(1), -137);
    const H r = FromQuadVector({halfStep, -halfStep, Quad_t(std::numeric_limits<double>::infinity())});
    EXPECT_EQ(r.Axis(0), (Int256_t{0, 0, 0, 1}));
    EXPECT_EQ(r.Axis(1), (Int256_t{kAll, kAll, kAll, kAll}));
    EXPECT_EQ(r.Axis(2), (Int256_t{}));
}

TEST(SpaceLocationKey, OnlyTheWholeKeyIsFreeSpace) {
    EXPECT_EQ(kFreeSpaceKey, (SpaceLocationKey{{INT64_MAX, INT64_MAX, INT64_MAX}, UINT64_MAX}));
    EXPECT_NE(kFreeSpaceKey, (SpaceLocationKey{{INT64_MAX, INT64_MAX, INT64_MAX}, 0}));
    EXPECT_EQ(CompareLocationKeys({{-1, 0, 0}, 5}, {{0, 0, 0}, 0}), -1) << "signed sectors first";
    // Read as signed, UINT64_MAX would be -1 and sort before 1; the sectors are equal here, so the
    // index alone decides.
    EXPECT_EQ(CompareLocationKeys({{0, 0, 0}, UINT64_MAX}, {{0, 0, 0}, 1}), 1) << "unsigned index";
    EXPECT_EQ(CompareLocationKeys({{1, 2, 3}, 4}, {{1, 2, 3}, 4}), 0);
}

} // namespace
