#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <future>

namespace {

TEST(Thread, IdsAreStablePerThreadAndDistinct) {
    const uint64_t mine = platform::CurrentThreadId();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(platform::CurrentThreadId(), mine);
    EXPECT_EQ(platform::QueryCurrentThreadId(), mine);
    const uint64_t other = std::async(std::launch::async, [] { return platform::CurrentThreadId(); }).get();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, mine);
}

TEST(Thread, LoweringOwnPriorityIsAllowed) {
    // Lowering needs no privilege; raising it back may be refused and is only best effort.
    EXPECT_TRUE(std::async(std::launch::async, [] {
                    return platform::SetCurrentThreadPriority(platform::EThreadPriority::Lowest) &&
                           platform::SetCurrentThreadPriority(platform::EThreadPriority::Background);
                }).get());
    EXPECT_GE(platform::HardwareThreadCount(), 1u);
}

} // namespace
