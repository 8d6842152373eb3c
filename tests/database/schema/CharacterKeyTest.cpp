/*
 * Checks that CreateRandomKey delivers distinct keys of eight 64-bit words, and that it reports a
 * failing source without leaving a partial key.
 */
#include "database/schema/CharacterKey.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(CharacterKey, KeysComeFromTheSystemRandomSource) {
    std::set<std::array<uint64_t, 8>> keys;
    for (int i = 0; i < 16; ++i) {
        std::array<uint64_t, 8> key{};
        ASSERT_TRUE(Database::CreateRandomKey(key));
        keys.insert(key);
    }
    EXPECT_EQ(keys.size(), 16u);
    EXPECT_EQ(keys.count(std::array<uint64_t, 8>{}), 0u);
}

TEST(CharacterKey, FailingRandomSourceFailsTheKey) {
    std::array<uint64_t, 8> key{1, 2, 3, 4, 5, 6, 7, 8};
    // Writes 32 of the 64 bytes and returns 0 for failure; neither these bytes nor the old words 1
    // to 8 may remain.
    auto failing = [](unsigned char* out, int count) {
        for (int i = 0; i < count / 2; ++i)
            out[i] = 0xAB;  // a source may have written part of the key before failing
        return 0;
    };
    EXPECT_FALSE(Database::CreateRandomKey(key, failing));
    EXPECT_EQ(key, (std::array<uint64_t, 8>{}));
}

}  // namespace
