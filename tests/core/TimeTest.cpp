/*
 * Checks that TIME, a signed count with 10,000 ticks to the millisecond, drops the fraction when
 * read in coarser units but rounds to the nearest tick when built from seconds.
 */
#include "core/Time.h"

#include <gtest/gtest.h>

TEST(Time, ConversionsTruncateTowardZero) {
    struct Case { int64_t ticks, ms, s; };
    for (const Case& c : std::initializer_list<Case>{
             {-15000, -1, 0}, {15000, 1, 0}, {-9999, 0, 0}, {25000000, 2500, 2}, {-25000000, -2500, -2}})
    {
        EXPECT_EQ(TIME(c.ticks).GetMilliseconds(), c.ms) << c.ticks;
        EXPECT_EQ(TIME(c.ticks).GetSeconds(), c.s) << c.ticks;
    }
    EXPECT_EQ(TIME::FromMilliseconds(3).ticks, 30000);
    EXPECT_EQ(TIME(int32_t(-5)).ticks, -5); // a 32-bit count is sign-extended
}

TEST(Time, NowIsMonotonic) {
    TIME a = TIME::Now();
    TIME b = TIME::Now();
    EXPECT_LE(a, b);
    EXPECT_GT(a.ticks, 0);
}

TEST(Time, FromSecondsRoundsToTheNearestTick) {
    struct Case {
        double seconds;
        int64_t ticks;
    };
    // At 10,000,000 ticks to the second, 0.00000005 is half a tick and goes away from zero to 1,
    // while 0.00000004 is 0.4 of a tick and gives 0.
    for (const Case& c : std::initializer_list<Case>{
             {1.5, 15000000}, {0.00000004, 0}, {0.00000005, 1}, {0.00000016, 2}, {-0.00000005, -1}, {-2.25, -22500000}})
        EXPECT_EQ(TIME::FromSeconds(c.seconds).ticks, c.ticks) << c.seconds;
}
