/*
 * Checks that packed versions keep their order and 64-bit values split into words.
 */
#include "core/ServerInfo.h"
#include "universe/ValueHelpers.h"

#include <gtest/gtest.h>

namespace {

TEST(ValueHelpers, VersionsAndWords) {
    // 6 * 2^18 + 2 * 2^11 + 11 = 1576971.
    EXPECT_EQ((VersionNumber_t{0, 0, 6, 2, 11}.ToUInt32()), 1576971u);
    EXPECT_LT((VersionNumber_t{0, 0, 6, 2, 11}.ToUInt32()), (VersionNumber_t{0, 0, 6, 3, 0}.ToUInt32()));
    EXPECT_EQ((VersionNumber_t{1, 0, 0, 0, 0}.ToUInt32()), 1u << 30);
    std::vector<uint32_t> words{9};
    // The high word goes first, behind the existing 9.
    AppendAsWords(words, (uint64_t(1) << 32) + 2);
    EXPECT_EQ(words, (std::vector<uint32_t>{9, 1, 2}));
}

}  // namespace
