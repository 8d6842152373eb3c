/*
 * Checks the texts that describe column types and name indexes. SignatureMatches compares stored
 * bytes with an expected text exactly, including case and blanks, but ignores what follows the
 * first zero byte. GetTypeSignature and GetIndexName build their texts from template arguments.
 */
#include "database/engine/TypeSignature.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(TypeSignature, StoredTextMustEqualTheExpectedTextUpToItsFirstZeroByte) {
    const std::string expected = "uint64_t std::array<uint64_t,8> std::string std::string";
    struct Case {
        std::string stored;
        bool accepted;
    };
    for (const Case& c : std::initializer_list<Case>{
             {expected, true},
             {expected + std::string("\0junk", 5), true},
             {expected + "x", false},
             {"uint64_t std::array<uint64_t, 8> std::string std::string", false},
             {"UINT64_T std::array<uint64_t,8> std::string std::string", false},
             {"uint64_t std::array<uint64_t,8> std::string", false},
             {"", false},
             {std::string("\0", 1) + expected, false},
         }) {
        // With a leading zero byte the stored text counts as empty, so the correct text behind it
        // does not help.
        EXPECT_EQ(Database::SignatureMatches(Bytes(c.stored), expected), c.accepted) << c.stored;
    }
}

TEST(TypeSignature, NestedTypesCloseWithoutBlanks) {
    // The extra parentheses keep the macro from splitting its arguments at the template's commas.
    EXPECT_EQ((Database::GetTypeSignature<std::vector<VECTOR2<VECTOR2<int64_t, int64_t>, uint64_t>>>()),
              "std::vector<VECTOR2<VECTOR2<int64_t,int64_t>,uint64_t>>");
    EXPECT_EQ((Database::GetTypeSignature<std::array<uint8_t, 64>, std::set<uint64_t>, float>()),
              "std::array<uint8_t,64> std::set<uint64_t> float");
}

TEST(TypeSignature, IndexNamesKeepTheColumnOrder) {
    EXPECT_EQ(Database::GetIndexName<19>(), "19");
    // The columns are not sorted: <1, 0> gives "1_0", a different name from "0_1".
    EXPECT_EQ((Database::GetIndexName<1, 0>()), "1_0");
    EXPECT_EQ((Database::GetIndexName<1, 2, 3, 4, 5, 7>()), "1_2_3_4_5_7");
}

}  // namespace
