#include "world/players/PlayerScriptMessages.h"

#include <gtest/gtest.h>

namespace {

// Calls taken in a row at `atMs` until one is refused (at most `limit`).
int TakeAll(PlayerScriptMessages_t& rate, int64_t atMs, uint32_t perSecond, int limit = 1000) {
    int taken = 0;
    while (taken < limit && rate.TakeCall(TIME::FromMilliseconds(atMs), perSecond))
        ++taken;
    return taken;
}

TEST(PlayerScriptMessages, ABurstOfTheRatePassesThenTheBucketRefillsWithTimeUpToOneSecond) {
    struct Step { int64_t atMs; int want; };
    PlayerScriptMessages_t rate;
    const Step steps[] = {
        {1000, 10}, // a fresh player has a whole second's worth
        {1000, 0},
        {1050, 0},  // half a call refilled
        {1100, 1},  // the other half
        {1350, 2},  // 0.25 s: two and a half; the half stays
        {1400, 1},
        {900, 0},   // an earlier time refills nothing and takes nothing back
        {9000, 10}, // a long quiet time fills it only up to one second's worth
    };
    for (const Step& s : steps)
        EXPECT_EQ(TakeAll(rate, s.atMs, 10), s.want) << s.atMs;
    // A rate of 0 is taken as 1 call a second.
    PlayerScriptMessages_t slow;
    EXPECT_EQ(TakeAll(slow, 0, 0), 1);
    EXPECT_EQ(TakeAll(slow, 999, 0), 0);
    EXPECT_EQ(TakeAll(slow, 1000, 0), 1);
}

} // namespace
