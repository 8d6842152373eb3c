#include "core/MathHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <set>

TEST(MathHelpers, PositiveModulo) {
    struct Case { int64_t a, b, want; };
    for (const Case& c : std::initializer_list<Case>{
             {-1, 64, 63}, {64, 64, 0}, {-64, 64, 0}, {-65, 64, 63}, {130, 64, 2}, {0, 1, 0},
             {INT64_MIN, 3, 1}, {INT64_MAX, 10, 7}})
        EXPECT_EQ(PositiveModulo(c.a, c.b), c.want) << c.a << " mod " << c.b;
}

TEST(MathHelpers, BinomialCoefficientIsExact) {
    struct Case { uint64_t n, k, want; };
    for (const Case& c : std::initializer_list<Case>{
             {5, 7, 1}, // k > n gives 1, not 0
             {5, 2, 10}, {0, 0, 1}, {10, 0, 1}, {10, 10, 1}, {52, 5, 2598960},
             // The plain product (m+1)..n overflows 64 bits long before these results do.
             {67, 33, 14226520737620288370ull},
             {67, 34, 14226520737620288370ull},
             {66, 33, 7219428434016265740ull},
             {100, 98, 4950},
             {4294967296ull, 2, 9223372034707292160ull},
             {68, 34, UINT64_MAX}, // 28453041475240576740 does not fit: saturates
             {1000, 500, UINT64_MAX}})
        EXPECT_EQ(BinomialCoefficient(c.n, c.k), c.want) << c.n << " over " << c.k;
}

// The far end of the range is where a hand-written (a + b - 1) / b wraps to a small number.
TEST(MathHelpers, DivideRoundUp) {
    constexpr uint64_t kHalf = uint64_t(1) << 63;
    struct Case { uint64_t a, b, want; };
    for (const Case& c : std::initializer_list<Case>{
             {10, 5, 2}, {11, 5, 3}, {0, 5, 0}, {1, 1, 1}, {4, 5, 1}, {0, UINT64_MAX, 0},
             {1, UINT64_MAX, 1}, {UINT64_MAX, 1, UINT64_MAX}, {UINT64_MAX, 2, kHalf},
             {UINT64_MAX - 1, UINT64_MAX, 1}, {UINT64_MAX, UINT64_MAX, 1}, {kHalf + 1, kHalf, 2},
             {kHalf, kHalf, 1}})
        EXPECT_EQ(DivideRoundUp(c.a, c.b), c.want) << c.a << " / " << c.b;
}

TEST(MathHelpers, Clamp) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { double value, min, max, want; };
    for (const Case& c : std::initializer_list<Case>{
             {5, 0, 10, 5}, {-1, 0, 10, 0}, {11, 0, 10, 10}, {nan, 0, 10, 0},
             {nan, 3, 3, 3}, {nan, 5, 1, 1}, {7, 5, 1, 1}})
        EXPECT_EQ(Clamp(c.value, c.min, c.max), c.want) << c.value << " in " << c.min << ".." << c.max;
}

TEST(MathHelpers, FastSin) {
    EXPECT_EQ(FastSin(1.5707963267948966), 1.0);
    EXPECT_EQ(FastSin(4.71238898038469), -1.0);
    EXPECT_NEAR(FastSin(0.0), 0.0, 1e-15);
    EXPECT_NEAR(FastSin(3.141592653589793), 0.0, 1e-15);
    double worst = 0;
    for (int i = 0; i < 100000; ++i) {
        double x = 6.283185307179586 * i / 100000;
        worst = std::max(worst, std::abs(FastSin(x) - std::sin(x)));
    }
    EXPECT_LT(worst, 0.011);
    EXPECT_GT(worst, 0.001) << "a cubic cannot be this close; the wrong branch is being used";
}

TEST(MathHelpers, SetsIntersect) {
    using S = std::set<uint64_t>;
    struct Case { S a, b; bool want; };
    for (const Case& c : std::initializer_list<Case>{
             {{}, {}, false}, {{1}, {}, false}, {{1, 3, 5}, {2, 4, 6}, false},
             {{1, 3, 5}, {0, 5}, true}, {{UINT64_MAX}, {0, UINT64_MAX}, true}, {{7}, {7}, true},
             {{1, 2, 3, 100}, {50, 99, 101}, false}})
    {
        EXPECT_EQ(SetsIntersect(c.a, c.b), c.want);
        EXPECT_EQ(SetsIntersect(c.b, c.a), c.want);
    }
}

TEST(MathHelpers, TruncateToInt64) {
    struct Case { double x; int64_t want; };
    for (const Case& c : std::initializer_list<Case>{
             {2.9, 2}, {-2.9, -2}, {-0.5, 0}, {-9223372036854775808.0, INT64_MIN},
             {9223372036854775808.0, INT64_MIN}, {std::numeric_limits<double>::quiet_NaN(), INT64_MIN},
             {-1e300, INT64_MIN}})
        EXPECT_EQ(TruncateToInt64(c.x), c.want) << c.x;
}

TEST(MathHelpers, ClampInt) {
    for (auto [v, want] : {std::pair{0, 1}, {300, 255}, {17, 17}, {1, 1}, {255, 255}})
        EXPECT_EQ(ClampInt(v, 1, 255), want) << v;
    EXPECT_EQ(ClampInt(5, 10, 3), 3) << "min(max(v, lo), hi): hi wins";
}
