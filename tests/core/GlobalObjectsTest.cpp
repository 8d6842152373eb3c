#include "core/GlobalObjects.h"

#include <gtest/gtest.h>

TEST(GlobalObjects, StripeEntriesComeFromTheLowBitsOfTheKey) {
    using namespace GlobalLocks;
    EXPECT_EQ(PlayerLockIndex(0x85), 128u + 5);
    EXPECT_EQ(PlayerInventoryLockIndex(0x85), 5u);
    EXPECT_EQ(PlayerLockIndex(0xFFFFFFFF), 255u);
    EXPECT_EQ(Stripe128(0x1FF), 0x7Fu);
    EXPECT_EQ(Stripe64(0x41), 1u);
    EXPECT_EQ(SectorLockIndex(1, 2, 3), 16u + 8 + 3);
    EXPECT_EQ(SectorLockIndex(-1, -1, -1), 63u) << "negative coordinates use their low bits too";
    EXPECT_EQ(SectorLockIndex(4, 8, 12), 0u);

    // Objects whose keys share the low bits share one lock.
    EXPECT_EQ(&players[PlayerLockIndex(3)], &players[PlayerLockIndex(3 + 128)]);
    ASSERT_EQ(parties[Stripe64(70)].Lock(0), kLockAcquired);
    parties[Stripe64(6)].Unlock();
}
