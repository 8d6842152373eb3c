#include "platform/Clock.h"

#include <gtest/gtest.h>

TEST(Clock, WallClockIsAfter2020) {
    // 2020-01-01 in 100-ns units since 1970.
    EXPECT_GT(platform::SystemTime100ns(), int64_t(1577836800) * 10000000);
    EXPECT_EQ(platform::QueryPerformanceFrequency(), 1000000000);
}
