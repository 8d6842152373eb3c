#include "core/NameKey.h"

#include <gtest/gtest.h>

namespace {

TEST(NameKey, KeepsTextAndLowersIt) {
    NameKey_t key("\xC3\x84" "BC Rover ");
    EXPECT_EQ(key.text, "\xC3\x84" "BC Rover ");
    EXPECT_EQ(key.lower, "\xC3\xA4" "bc rover ") << "lower-cased, not trimmed";
    key.Assign("XY");
    EXPECT_EQ(key.lower, "xy") << "a new text refreshes the lower-case form";
}

}  // namespace
