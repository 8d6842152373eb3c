/*
 * Checks that moving a ring that wraps past its end keeps the slot positions and resets the
 * source.
 */
#include <gtest/gtest.h>

#include "world/characters/TargetRing.h"

TEST(TargetRing, MoveKeepsSlotsAndEmptiesTheSource) {
    TargetRing_t source, target;
    source.start = 60;
    source.count = 10;
    // With 64 slots, i = 0 to 3 land in slots 60 to 63 and i = 4 to 9 in 0 to 5.
    for (uint64_t i = 0; i < 10; ++i)
        source.entries[(60 + i) % 64] = {i, i + 100, i + 200};
    TargetRing_t::Move(target, source);
    EXPECT_EQ(target.start, 60u);
    EXPECT_EQ(target.count, 10u);
    EXPECT_EQ(target.entries[63], (TargetRing_t::Entry{3, 103, 203}));
    EXPECT_EQ(target.entries[0], (TargetRing_t::Entry{4, 104, 204}));
    EXPECT_EQ(target.entries[5], (TargetRing_t::Entry{9, 109, 209}));
    EXPECT_EQ(target.entries[6], TargetRing_t::Entry{}) << "slots outside the live part are untouched";
    EXPECT_EQ(source.start, 0u);
    EXPECT_EQ(source.count, 0u);
}
