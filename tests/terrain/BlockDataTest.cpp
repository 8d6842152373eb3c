/*
 * Checks the accessors of packed 32-bit cell values against literal tables. A row gives an input
 * word and the expected field, flag or rewritten word, and a failure prints the input in hex. The
 * rows pick words with neighbouring bits set, so that a mask one bit too wide or a wrong shift
 * shows up.
 */
#include <gtest/gtest.h>

#include "terrain/BlockData.h"

namespace block_data_test {
using namespace TerrainBlock;

namespace {

// For the yes-or-no accessors `want` is 0 or 1 and is compared as `want != 0`.
struct Case {
    uint32_t value;
    uint32_t want;
};

} // namespace

TEST(BlockData, LiquidAccessors) {
    // Bit 12 wins over bit 9: 0x1200 has both and gives 0x1000.
    for (const Case& c : std::initializer_list<Case>{{0x40000000, 0}, {0x40000200, 0x200}, {0x40001000, 0x1000},
                                                     {0x40001200, 0x1000}, {0x40001FFF, 0x1000}})
        EXPECT_EQ(GetLiquidFlow(c.value), c.want) << std::hex << c.value;
    // Amount counts bit 11 as one more unit on top of the level.
    for (const Case& c : std::initializer_list<Case>{{0x40000000, 1}, {0x400001E0, 16}, {0x400009E0, 17},
                                                     {0x40000800, 2}, {0x40000060, 4}})
        EXPECT_EQ(GetLiquidAmount(c.value), c.want) << std::hex << c.value;
    // The level is bits 5 to 8 plus one and leaves bit 11 out: 0x9E0 gives 16 here but 17 as an
    // amount.
    for (const Case& c : std::initializer_list<Case>{{0x40000000, 1}, {0x400001E0, 16}, {0x400009E0, 16}})
        EXPECT_EQ(GetLevel(c.value), c.want) << std::hex << c.value;
    // A liquid with bits 9 and 12 both set does not flow; with one or neither it does.
    for (const Case& c : std::initializer_list<Case>{{0x40000000, 1}, {0x40001200, 0}, {0x40000200, 1},
                                                     {0x40001000, 1}, {0x20000000, 0}, {0x20000200, 0}})
        EXPECT_EQ(IsFlowingLiquid(c.value), c.want != 0) << std::hex << c.value;
    EXPECT_TRUE(GetLiquidBit10(0x40000400));
    EXPECT_FALSE(GetLiquidBit10(0x40000BFF));
}

TEST(BlockData, CoverLevels) {
    // Level 16 is a full cover and 15 a partial one; the same level bits on another kind don't
    // count.
    for (const Case& c : std::initializer_list<Case>{{0xA00001E0, 0}, {0xA00001C0, 1}, {0xA0000000, 1},
                                                     {0x200001C0, 0}, {0x400001C0, 0}})
        EXPECT_EQ(IsPartialCover(c.value), c.want != 0) << std::hex << c.value;

    struct SetCase {
        uint32_t value;
        uint32_t level;
        uint32_t want;
    };
    // Only bits 5 to 8 may change: level 9 stores 8, so 0xFFFFFFFF becomes 0xFFFFFF1F.
    for (const SetCase& c : std::initializer_list<SetCase>{
             {0xA0000000, 16, 0xA00001E0}, {0xA00001FF, 1, 0xA000001F}, {0xFFFFFFFF, 9, 0xFFFFFF1F}}) {
        uint32_t v = c.value;
        SetLevel(&v, c.level);
        EXPECT_EQ(v, c.want) << std::hex << c.value << " level " << std::dec << c.level;
    }
    EXPECT_EQ(GetLowBits(0x200003FF), 31u);
}

TEST(BlockData, AssignmentKeepsModelAndStickyFlags) {
    struct AssignCase {
        uint32_t old;
        uint32_t assigned;
        uint32_t want;
    };
    for (const AssignCase& c : std::initializer_list<AssignCase>{
             {0x18000005, 0, 0x18000000},          // the new value's other bits are all taken
             {0, 0x18000003, 0x00000003},          // the new value's flags never come in
             {0x08000000, 0x50000007, 0x48000007}, // each flag keeps its own old state
             {0x10000000, 0x2000ABCD, 0x3000ABCD}})
    {
        uint32_t v = c.old;
        AssignKeepingFlags(&v, c.assigned);
        EXPECT_EQ(v, c.want) << std::hex << c.old << " <- " << c.assigned;
    }
}

TEST(BlockData, ColumnHeightOfAnchors) {
    // The height is bits 20 to 27 plus one, so 0x805 at the top gives 5 + 1 = 6. Both rows that
    // give 0 have the top bit clear.
    for (const Case& c : std::initializer_list<Case>{{0x80000000, 1}, {0x8FF00000, 256}, {0x80500002, 6},
                                                     {0x7FF00000, 0}, {0x00010203, 0}})
        EXPECT_EQ(GetColumnHeight(c.value), c.want) << std::hex << c.value;
}

}  // namespace block_data_test
