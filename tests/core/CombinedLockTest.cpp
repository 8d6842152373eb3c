#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/CombinedLock.h"

TEST(CombinedLock, RelocksAllOrNothing) {
    MUTEX first, second;
    std::vector<std::unique_ptr<Lockable>> members;
    members.push_back(std::make_unique<LOCK>(first));
    members.push_back(std::make_unique<LOCK>(second));
    CombinedLock combined(std::move(members));
    ASSERT_TRUE(combined.IsHeld());
    combined.Unlock();
    EXPECT_EQ(first.GetRecursionCount(), 0u);
    EXPECT_EQ(second.GetRecursionCount(), 0u);

    std::atomic<bool> taken{false}, release{false};
    std::thread other([&] {
        second.Lock();
        taken = true;
        while (!release)
            std::this_thread::yield();
        second.Unlock();
    });
    while (!taken)
        std::this_thread::yield();
    EXPECT_FALSE(combined.Relock(0));
    EXPECT_FALSE(combined.IsHeld());
    EXPECT_EQ(first.GetRecursionCount(), 0u); // the first member was let go again
    release = true;
    other.join();
    EXPECT_TRUE(combined.Relock(kLockInfinite));
    EXPECT_EQ(first.GetRecursionCount(), 1u);
    EXPECT_EQ(second.GetRecursionCount(), 1u);
}
