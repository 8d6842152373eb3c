/*
 * Pins the byte layout that ColumnCodec gives to column types and the way rows are put together
 * from it. Encode and Decode run one value through Size, Write and Read, and ExpectCodec uses both
 * to check a value against its bytes in each direction. Later tests go through EncodeRow,
 * SerializeRow and DeserializeRow, with rows that fit and with input or buffers that are too
 * short. Reads and writes return the span that is left, so the tests follow progress by its
 * remaining bytes.
 */
#include "database/engine/ColumnCodec.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/HexBytes.h"

namespace {

using Database::ColumnCodec;

enum class EState : uint8_t { Idle = 0, Last = 0xFF };
// Four bytes wide but stored through a one-byte wrapper, so 0x1FF is written as FF. That loses the
// upper bits, which is why this case is only encoded and not read back.
enum class EWide : uint32_t { Zero = 0 };

// The buffer is exactly as large as Size says. If Size were too small, Write would run out of
// room; if too large, bytes would remain, so the check on rest ties the two together.
template <typename T>
std::string Encode(const T& value) {
    std::vector<uint8_t> bytes(ColumnCodec<T>::Size(value));
    Network::Buffer_t rest = ColumnCodec<T>::Write(Network::Buffer_t(bytes), value);
    EXPECT_EQ(rest.remaining, 0u);
    return ToHex(bytes);
}

// Without restOut the input must be used up completely. Callers that pass cut input give restOut
// and judge the remaining bytes themselves.
template <typename T>
T Decode(const std::vector<uint8_t>& bytes, uint64_t* restOut = nullptr) {
    T value{};
    Network::CBuffer_t rest = ColumnCodec<T>::Read(Network::CBuffer_t(bytes), value);
    if (restOut)
        *restOut = rest.remaining;
    else
        EXPECT_EQ(rest.remaining, 0u);
    return value;
}

template <typename T>
void ExpectCodec(const T& value, std::string_view hex) {
    SCOPED_TRACE(std::string(hex));
    EXPECT_EQ(Encode(value), ToHex(Hex(hex)));
    EXPECT_EQ(Decode<T>(Hex(hex)), value);
}

TEST(ColumnCodec, EachColumnTypeEncodesBigEndianAndReadsBack) {
    ExpectCodec(uint8_t{0xAB}, "AB");
    ExpectCodec(uint16_t{0x1234}, "12 34");
    ExpectCodec(uint32_t{300}, "00 00 01 2C");
    ExpectCodec(uint64_t{4096}, "00 00 00 00 00 00 10 00");
    // Signed values are stored in two's complement: -2 becomes 2^64 - 2.
    ExpectCodec(int64_t{-2}, "FF FF FF FF FF FF FF FE");
    ExpectCodec(int64_t{INT64_MIN}, "80 00 00 00 00 00 00 00");
    ExpectCodec(1.5f, "3F C0 00 00");
    // -0.0 compares equal to 0.0, so the read-back check cannot see the sign; the leading 80 in
    // the bytes does.
    ExpectCodec(-0.0, "80 00 00 00 00 00 00 00");
    ExpectCodec(VECTOR3<double, double, double>{1.0, -2.0, 0.5},
                "3F F0 00 00 00 00 00 00  C0 00 00 00 00 00 00 00  3F E0 00 00 00 00 00 00");
    ExpectCodec(VECTOR3<int64_t, int64_t, int64_t>{-1, 0, 1},
                "FF FF FF FF FF FF FF FF  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 01");
    ExpectCodec(VECTOR3<uint8_t, uint8_t, uint8_t>{1, 2, 3}, "01 02 03");
    ExpectCodec(std::string(), "00");
    ExpectCodec(std::string("abc"), "61 62 63 00");
    ExpectCodec(std::string("\xC3\xA9"), "C3 A9 00");
    ExpectCodec(std::vector<uint8_t>{}, "00 00 00 00 00 00 00 00");
    ExpectCodec(std::vector<uint8_t>{0xAA, 0xBB}, "00 00 00 00 00 00 00 02 AA BB");
    ExpectCodec(std::set<uint64_t>{}, "00 00 00 00 00 00 00 00");
    // The count is of elements, not bytes, and a set is written in ascending order: {5, 3} gives
    // 2, 3, 5.
    ExpectCodec(std::set<uint64_t>{5, 3},
                "00 00 00 00 00 00 00 02  00 00 00 00 00 00 00 03  00 00 00 00 00 00 00 05");
    ExpectCodec(std::vector<VECTOR3<uint8_t, uint64_t, uint8_t>>{{1, 2, 3}},
                "00 00 00 00 00 00 00 01  01 00 00 00 00 00 00 00 02 03");
    // A vector keeps its order, so 7 stays before 1. Elements are packed without padding, 9 bytes
    // each, which makes 8 + 2 * 9 = 26 bytes.
    ExpectCodec(std::vector<VECTOR2<uint64_t, uint8_t>>{{7, 9}, {1, 2}},
                "00 00 00 00 00 00 00 02  00 00 00 00 00 00 00 07 09  00 00 00 00 00 00 00 01 02");
    ExpectCodec(std::vector<VECTOR2<uint8_t, uint64_t>>{{9, 7}}, "00 00 00 00 00 00 00 01  09 00 00 00 00 00 00 00 07");
    ExpectCodec(std::vector<VECTOR2<VECTOR2<int64_t, int64_t>, uint64_t>>{{{-1, 2}, 3}},
                "00 00 00 00 00 00 00 01  FF FF FF FF FF FF FF FF  00 00 00 00 00 00 00 02  "
                "00 00 00 00 00 00 00 03");
    ExpectCodec(Network::EnumWrapper<uint8_t, EState>(EState::Last), "FF");
    // A wider enumeration keeps only its low byte.
    EXPECT_EQ(Encode(Network::EnumWrapper<uint8_t, EWide>(static_cast<EWide>(0x1FF))), "FF");
    // The length of an array is part of its type, so no count is stored: 8 * 8 = 64 bytes.
    ExpectCodec(std::array<uint64_t, 8>{1, 2, 3, 4, 5, 6, 7, 0xFFFFFFFFFFFFFFFF},
                "00 00 00 00 00 00 00 01  00 00 00 00 00 00 00 02  00 00 00 00 00 00 00 03  "
                "00 00 00 00 00 00 00 04  00 00 00 00 00 00 00 05  00 00 00 00 00 00 00 06  "
                "00 00 00 00 00 00 00 07  FF FF FF FF FF FF FF FF");
    std::array<uint8_t, 64> hash{};
    hash[0] = 0x11;
    hash[63] = 0x22;
    // 11, then 62 zero bytes as 124 digits, then 22: 64 bytes in all.
    EXPECT_EQ(Encode(hash), ToHex(Hex("11" + std::string(62 * 2, '0') + "22")));
}

TEST(ColumnCodec, CaseInsensitiveNameStoresItsTextAndRefoldsOnReading) {
    CaseInsensitiveString name("Ab");
    EXPECT_EQ(Encode(name), "41 62 00");
    // Only the text is stored, with its case. The lower-case key is not in the bytes and is made
    // again when the name is read.
    CaseInsensitiveString read = Decode<CaseInsensitiveString>(Hex("41 62 00"));
    EXPECT_EQ(read.GetText(), "Ab");
    EXPECT_EQ(read.GetKey(), "ab");
}

TEST(ColumnCodec, RowsMatchTheWorkedExamples) {
    using WeaponExperience = std::tuple<uint64_t, std::string, uint8_t, uint32_t, uint16_t, uint16_t>;
    using InventoryItem = std::tuple<uint64_t, uint8_t, uint8_t, uint64_t, std::vector<uint8_t>, uint16_t, uint16_t>;
    using Currency = std::tuple<uint64_t, std::string, uint64_t>;

    std::vector<uint8_t> payload;
    ASSERT_TRUE(Database::EncodeRow(WeaponExperience{7, "abc", 2, 300, 5, 1}, payload));
    EXPECT_EQ(ToHex(payload), ToHex(Hex("00 00 00 00 00 00 00 07  61 62 63 00  02  00 00 01 2C  00 05  00 01")));
    WeaponExperience experience{};
    EXPECT_EQ(Database::DeserializeRow(Network::CBuffer_t(payload), experience).remaining, 0u);
    EXPECT_EQ(experience, (WeaponExperience{7, "abc", 2, 300, 5, 1}));

    // The same payload is used again and must then hold this row alone, so EncodeRow replaces the
    // contents rather than appending to them.
    ASSERT_TRUE(Database::EncodeRow(InventoryItem{7, 1, 2, 4096, {0xAA, 0xBB}, 3, 1}, payload));
    EXPECT_EQ(ToHex(payload), ToHex(Hex("00 00 00 00 00 00 00 07 01 02 00 00 00 00 00 00 10 00 "
                                        "00 00 00 00 00 00 00 02 AA BB 00 03 00 01")));

    // 8 + 1 + 8: an empty text still takes its zero byte.
    EXPECT_EQ(Database::GetRowSize(Currency{1, "", 2}), 17u);
}

TEST(ColumnCodec, ShortPayloadsLeaveMissingValuesAndSkipOnlyWhatDoesNotFit) {
    // Cut in the middle of the last column: it keeps its value, the bytes stay unread.
    {
        // The 99 shows that the column was left alone; a zero could not be told from a failed read
        // that cleared it.
        std::tuple<uint64_t, uint64_t> row{0, 99};
        Network::CBuffer_t rest =
            Database::DeserializeRow(Network::CBuffer_t(Hex("00 00 00 00 00 00 00 05 00 00 00 01")), row);
        EXPECT_EQ(row, (std::tuple<uint64_t, uint64_t>{5, 99}));
        EXPECT_EQ(rest.remaining, 4u);
    }
    // A count of 2^40 with 20 bytes behind it: consumed, nothing added, next columns follow it.
    {
        std::tuple<std::vector<uint8_t>, std::set<uint64_t>, uint64_t, uint64_t> row{};
        // Each of the two counts uses up its own 8 bytes, the uint64 then reads 2A as 42, and AB
        // CD is left over.
        auto bytes = Hex("00 00 01 00 00 00 00 00  00 00 01 00 00 00 00 00  00 00 00 00 00 00 00 2A  AB CD");
        Network::CBuffer_t rest = Database::DeserializeRow(Network::CBuffer_t(bytes), row);
        EXPECT_TRUE(std::get<0>(row).empty());
        EXPECT_TRUE(std::get<1>(row).empty());
        EXPECT_EQ(std::get<2>(row), 42u);
        EXPECT_EQ(rest.remaining, 2u);
    }
    {
        std::tuple<std::vector<VECTOR2<uint64_t, uint8_t>>, uint32_t> row{};
        // The largest count a uint64 can hold, with 4 bytes behind it: no pair is added, and the
        // next column reads 7 right after the count.
        auto bytes = Hex("FF FF FF FF FF FF FF FF  00 00 00 07");
        Database::DeserializeRow(Network::CBuffer_t(bytes), row);
        EXPECT_TRUE(std::get<0>(row).empty());
        EXPECT_EQ(std::get<1>(row), 7u);
    }
    // Spare bytes after the last column are returned.
    {
        std::tuple<uint16_t> row{};
        EXPECT_EQ(Database::DeserializeRow(Network::CBuffer_t(Hex("00 01 EE EE EE")), row).remaining, 3u);
        EXPECT_EQ(std::get<0>(row), 1u);
    }
    // A text without its zero byte is not read; the next column reads from the text's bytes.
    {
        std::tuple<std::string, uint8_t> row{"old", 0};
        Database::DeserializeRow(Network::CBuffer_t(Hex("61 62")), row);
        EXPECT_EQ(std::get<0>(row), "old");
        EXPECT_EQ(std::get<1>(row), 0x61);
    }
    // An enumeration whose byte is missing keeps its value.
    {
        std::tuple<uint8_t, Network::EnumWrapper<uint8_t, EState>> row{0, EState::Last};
        Database::DeserializeRow(Network::CBuffer_t(Hex("05")), row);
        EXPECT_EQ(static_cast<EState>(std::get<1>(row)), EState::Last);
    }
    // Set elements: duplicates collapse, a cut element is not inserted.
    {
        std::set<uint64_t> set;
        uint64_t rest = 0;
        // The count is of stored elements, not of those the set ends up with: three are read, two
        // are kept.
        set = Decode<std::set<uint64_t>>(Hex("00 00 00 00 00 00 00 03  00 00 00 00 00 00 00 05  "
                                             "00 00 00 00 00 00 00 05  00 00 00 00 00 00 00 03"));
        EXPECT_EQ(set, (std::set<uint64_t>{3, 5}));
        // Unlike the count of 2^40 above, this one does not stop the reading at once: the whole
        // element 5 is inserted, and the 4 bytes of the cut one stay unread.
        set = Decode<std::set<uint64_t>>(Hex("00 00 00 00 00 00 00 02  00 00 00 00 00 00 00 05  00 00 00 09"), &rest);
        EXPECT_EQ(set, (std::set<uint64_t>{5}));
        EXPECT_EQ(rest, 4u);
    }
}

TEST(ColumnCodec, WritingIntoAShortSpanSkipsOnlyTheValuesThatDoNotFit) {
    // 8 for the number, 6 + 1 for the text and its zero byte, 1 for the last column.
    std::tuple<uint64_t, std::string, uint8_t> row{1, "abcdef", 0x7F};
    ASSERT_EQ(Database::GetRowSize(row), 16u);

    // The filler EE makes untouched bytes visible. After the number 4 bytes are left, the text
    // needs 7, so 7F lands at index 8 and 3 bytes remain.
    std::vector<uint8_t> shortBuffer(12, 0xEE);
    Network::Buffer_t rest = Database::SerializeRow(Network::Buffer_t(shortBuffer), row);
    EXPECT_EQ(rest.remaining, 3u);  // the text is skipped whole, the byte after it still fits
    EXPECT_EQ(ToHex(shortBuffer), ToHex(Hex("00 00 00 00 00 00 00 01 7F EE EE EE")));

    std::vector<uint8_t> exact(16);
    EXPECT_EQ(Database::SerializeRow(Network::Buffer_t(exact), row).remaining, 0u);

    // Byte vectors are cut partway, one byte at a time.
    std::vector<uint8_t> cut(10);
    // The count is written as 3 although only two of the bytes still fit behind it.
    EXPECT_EQ(ColumnCodec<std::vector<uint8_t>>::Write(Network::Buffer_t(cut), {1, 2, 3}).remaining, 0u);
    EXPECT_EQ(ToHex(cut), ToHex(Hex("00 00 00 00 00 00 00 03 01 02")));
}

TEST(ColumnCodec, TextWithZeroByteIsRefused) {
    const std::string forged("ship\0name", 9);
    // A zero byte ends a stored text, so this one would read back as "ship" and the following
    // column would start at "name".
    EXPECT_FALSE(Database::IsStorableText(forged));
    EXPECT_TRUE(Database::IsStorableText("ship name"));

    std::vector<uint8_t> buffer(16);
    Network::Buffer_t span(buffer);
    // The 16 bytes would hold this text, so it is refused for its zero byte and not for lack of
    // room; the span comes back unmoved.
    EXPECT_EQ(ColumnCodec<std::string>::Write(span, forged).remaining, span.remaining);

    std::vector<uint8_t> payload{1, 2, 3};
    EXPECT_FALSE(Database::EncodeRow(std::tuple<uint64_t, std::string, std::vector<uint8_t>>{1, forged, {}}, payload));
    // The three bytes from before are gone too: after a refusal the caller holds neither an old
    // row nor half of a new one.
    EXPECT_TRUE(payload.empty());
    EXPECT_FALSE(Database::EncodeRow(std::tuple<CaseInsensitiveString>{CaseInsensitiveString(forged)}, payload));
    EXPECT_TRUE(Database::EncodeRow(std::tuple<uint64_t, std::string>{1, "ship"}, payload));
}

}  // namespace
