#include "core/UniversePosition.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

constexpr uint64_t kAll = ~uint64_t(0);
constexpr double kStep = 0x1p-136; // one fixed-point step of a high-precision axis

TEST(Int256, AddAndSubtractCarryThroughAllWords) {
    EXPECT_EQ(Int256Add({0, 0, 0, kAll}, {0, 0, 0, 1}), (Int256_t{0, 0, 1, 0}));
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
    EXPECT_EQ(DoubleToInt256(0x1p200 + 0x1p150), (Int256_t{uint64_t(1) << 8, uint64_t(1) << 22, 0, 0}));
    EXPECT_EQ(DoubleToInt256(-0x1p64), (Int256_t{kAll, kAll, kAll, 0}));
    // Exact modulo 2^256.
    EXPECT_EQ(DoubleToInt256(0x1p256 + 0x1p210), (Int256_t{uint64_t(1) << 18, 0, 0, 0}));
    EXPECT_EQ(DoubleToInt256(std::numeric_limits<double>::infinity()), (Int256_t{}));
}

TEST(Int256, MultipliesByADoubleInQuadPrecision) {
    struct Case {
        Int256_t v;
        double t;
        Int256_t product;
    };
    const double inf = std::numeric_limits<double>::infinity();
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
    UniversePositionHighPrecision_t p = UniversePositionHighPrecision_t::FromVECTOR3({0.5 * kStep, -0.5 * kStep, 1.0});
    EXPECT_EQ(p.Axis(0), (Int256_t{0, 0, 0, 1}));
    EXPECT_EQ(p.Axis(1), (Int256_t{kAll, kAll, kAll, kAll}));
    EXPECT_EQ(p.Axis(2), (Int256_t{0, 1 << 8, 0, 0})) << "1 unit is 2^136 steps";
    EXPECT_EQ(p.ToVECTOR3(), (VECTOR3<double>{kStep, -kStep, 1.0}));
    const double inf = std::numeric_limits<double>::infinity();
    for (double bad : {std::nan(""), inf, -inf, 1e300}) {
        UniversePositionHighPrecision_t q = UniversePositionHighPrecision_t::FromVECTOR3({bad, 2.0, -3.0});
        EXPECT_EQ(q.ToVECTOR3(), (VECTOR3<double>{0.0, 2.0, -3.0})) << bad;
    }
}

TEST(UniversePositionHighPrecision, InterpolatesExactlyBetweenPositions) {
    using P = UniversePositionHighPrecision_t;
    P a = P::FromVECTOR3({1e9, -5, 0.25});
    P b = P::Add(a, P::FromVECTOR3({2, 4, 6}));
    EXPECT_EQ(P::Subtract(b, a), P::FromVECTOR3({2, 4, 6}));
    EXPECT_EQ(P::Interpolate(a, b, 0), a);
    EXPECT_EQ(P::Interpolate(a, b, 1), b);
    EXPECT_EQ(P::Interpolate(a, b, 0.5), P::Add(a, P::FromVECTOR3({1, 2, 3})));
    EXPECT_EQ(P::Interpolate(a, b, std::numeric_limits<double>::infinity()), a);
    EXPECT_EQ(P::Interpolate(a, b, std::nan("")), a);
}

} // namespace
