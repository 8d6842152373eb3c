#include "core/ByteWriter.h"
#include "core/NetworkBuffer.h"

#include "tests/support/HexBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <tuple>

using namespace Network;

namespace {

// Runs a writer into a span of `room` bytes; returns what was written, or "unchanged" when the
// span came back as given.
std::vector<uint8_t> Encode(const std::function<Buffer_t(Buffer_t)>& write, size_t room = 64) {
    std::vector<uint8_t> buf(room, 0xEE);
    Buffer_t in(buf);
    Buffer_t out = write(in);
    EXPECT_EQ(out.cursor - in.cursor, int64_t(in.remaining - out.remaining));
    buf.resize(in.remaining - out.remaining);
    return buf;
}

struct Point { double x, y, z; };
struct Cell { int64_t x, y, z; };
enum class ERank : uint8_t { Member = 1, Leader = 2 };

} // namespace

TEST(NetworkBuffer, BigEndianEncodings) {
    struct Case { const char* what; std::function<Buffer_t(Buffer_t)> write; const char* hex; };
    std::u16string one = u"A";
    for (const Case& c : std::vector<Case>{
             {"u8", [](Buffer_t b) { return WriteU8(b, 0xAB); }, "ab"},
             {"u16", [](Buffer_t b) { return WriteU16(b, 0x1234); }, "12 34"},
             {"u32", [](Buffer_t b) { return WriteU32(b, 0x01020304); }, "01 02 03 04"},
             {"u64", [](Buffer_t b) { return WriteU64(b, 0x0102030405060708); }, "01 02 03 04 05 06 07 08"},
             {"i16", [](Buffer_t b) { return WriteI16(b, -2); }, "ff fe"},
             {"i32", [](Buffer_t b) { return WriteI32(b, -1); }, "ff ff ff ff"},
             {"i64", [](Buffer_t b) { return WriteI64(b, INT64_MIN); }, "80 00 00 00 00 00 00 00"},
             {"float", [](Buffer_t b) { return WriteFloat(b, 1.0f); }, "3f 80 00 00"},
             {"double", [](Buffer_t b) { return WriteDouble(b, 1.0); }, "3f f0 00 00 00 00 00 00"},
             {"double -0", [](Buffer_t b) { return WriteDouble(b, -0.0); }, "80 00 00 00 00 00 00 00"},
             {"terminated bytes", [](Buffer_t b) { return WriteBytes(b, "abc", 4); }, "61 62 63 00"},
             {"string", [](Buffer_t b) { return WriteString(b, "abc"); }, "61 62 63 00"},
             {"empty string", [](Buffer_t b) { return WriteString(b, ""); }, "00"},
             {"trailing string", [](Buffer_t b) { return WriteTrailingString(b, "ab"); }, "61 62"},
             {"wstring counted", [](Buffer_t b) { return WriteWString(b, u"AB", 2); }, "00 41 00 42"},
             {"wstring terminated", [&](Buffer_t b) { return WriteWString(b, one.c_str(), -1); }, "00 41 00 00"},
             {"wstring high unit", [](Buffer_t b) { return WriteWString(b, u"\u20AC", 1); }, "20 ac"},
             {"byte vector", [](Buffer_t b) { return WriteByteVector(b, {7, 8, 9}); }, "00 00 00 00 00 00 00 03 07 08 09"},
             {"empty byte vector", [](Buffer_t b) { return WriteByteVector(b, {}); }, "00 00 00 00 00 00 00 00"},
             {"u32 vector", [](Buffer_t b) { return WriteU32Vector(b, {1, 0xA0B0C0D0}); }, "00 00 00 00 00 00 00 02 00 00 00 01 a0 b0 c0 d0"},
             {"vector3 of doubles", [](Buffer_t b) { return WriteVector3(b, Point{1.0, -2.0, 0.0}); },
              "3f f0 00 00 00 00 00 00 c0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
             {"enum wrapper", [](Buffer_t b) { return Write(b, EnumWrapper<uint8_t, ERank>(ERank::Leader)); }, "02"},
             {"enum wrapper u16", [](Buffer_t b) { return Write(b, EnumWrapper<uint16_t, ERank>(ERank::Member)); }, "00 01"},
             {"u64 and two u16", [](Buffer_t b) { return WriteEach(b, uint64_t(1), uint16_t(2), int16_t(-1)); },
              "00 00 00 00 00 00 00 01 00 02 ff ff"},
         })
        EXPECT_EQ(Encode(c.write), Hex(c.hex)) << c.what;
}

TEST(NetworkBuffer, WritersLeaveAShortSpanUnchanged) {
    struct Case { const char* what; std::function<Buffer_t(Buffer_t)> write; size_t room; };
    for (const Case& c : std::vector<Case>{
             {"u16", [](Buffer_t b) { return WriteU16(b, 1); }, 1},
             {"u32", [](Buffer_t b) { return WriteU32(b, 1); }, 3},
             {"double", [](Buffer_t b) { return WriteDouble(b, 1); }, 7},
             {"bytes", [](Buffer_t b) { return WriteBytes(b, "abcd", 4); }, 3},
             {"null bytes", [](Buffer_t b) { return WriteBytes(b, nullptr, 2); }, 8},
             {"string without room for its zero", [](Buffer_t b) { return WriteString(b, "abc"); }, 3},
             {"wstring", [](Buffer_t b) { return WriteWString(b, u"AB", 2); }, 3},
             {"null wstring", [](Buffer_t b) { return WriteWString(b, nullptr, -1); }, 8},
             {"u8 into nothing", [](Buffer_t b) { return WriteU8(b, 1); }, 0},
         })
    {
        std::vector<uint8_t> buf(c.room, 0xEE);
        Buffer_t in(buf);
        Buffer_t out = c.write(in);
        EXPECT_EQ(out.cursor, in.cursor) << c.what;
        EXPECT_EQ(out.remaining, in.remaining) << c.what;
        EXPECT_EQ(buf, std::vector<uint8_t>(c.room, 0xEE)) << c.what;
    }
}

TEST(NetworkBuffer, ReadersTakeBigEndianValuesOrNothing) {
    std::vector<uint8_t> bytes = Hex("01 02 03 04 05 06 07 08 09");
    struct Case { size_t room; uint64_t want8, want16, want32, want64; };
    for (const Case& c : std::initializer_list<Case>{
             {9, 0x01, 0x0102, 0x01020304, 0x0102030405060708},
             {3, 0x01, 0x0102, 0xAA, 0xAA},
             {0, 0xAA, 0xAA, 0xAA, 0xAA},
         })
    {
        CBuffer_t span(bytes.data(), c.room);
        uint8_t v8 = 0xAA;
        uint16_t v16 = 0xAA;
        uint32_t v32 = 0xAA;
        uint64_t v64 = 0xAA;
        EXPECT_EQ(ReadU8(span, v8).remaining, c.room >= 1 ? c.room - 1 : c.room);
        EXPECT_EQ(ReadU16(span, v16).remaining, c.room >= 2 ? c.room - 2 : c.room);
        EXPECT_EQ(ReadU32(span, v32).remaining, c.room >= 4 ? c.room - 4 : c.room);
        EXPECT_EQ(ReadU64(span, v64).remaining, c.room >= 8 ? c.room - 8 : c.room);
        EXPECT_EQ(v8, c.want8);
        EXPECT_EQ(v16, c.want16);
        EXPECT_EQ(v32, c.want32);
        EXPECT_EQ(v64, c.want64);
    }

    std::vector<uint8_t> neg = Hex("ff fe ff ff ff fd");
    int16_t s16 = 0;
    int32_t s32 = 0;
    CBuffer_t rest = ReadI32(ReadI16(CBuffer_t(neg), s16), s32);
    EXPECT_EQ(s16, -2);
    EXPECT_EQ(s32, -3);
    EXPECT_EQ(rest.remaining, 0u);

    // A composite reads what fits: x and y of 24 bytes from a 16-byte span.
    std::vector<uint8_t> cell = Hex("00 00 00 00 00 00 00 01 ff ff ff ff ff ff ff ff");
    Cell c{9, 9, 9};
    CBuffer_t after = ReadVector3(CBuffer_t(cell), c);
    EXPECT_EQ(c.x, 1);
    EXPECT_EQ(c.y, -1);
    EXPECT_EQ(c.z, 9);
    EXPECT_EQ(after.remaining, 0u);
}

TEST(NetworkBuffer, FloatsAndDoublesKeepTheirBits) {
    const uint32_t quietNaN = 0x7FC12345, signalingNaN = 0x7F800001;
    const uint64_t nanDouble = 0xFFF8000000000ABCull;
    for (float f : {0.0f, -0.0f, 1.5f, -3.25e-20f, std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::denorm_min(), std::bit_cast<float>(quietNaN), std::bit_cast<float>(signalingNaN)}) {
        uint8_t buf[4];
        WriteFloat(Buffer_t(buf, 4), f);
        float back = 7.0f;
        ReadFloat(CBuffer_t(buf, 4), back);
        EXPECT_EQ(std::bit_cast<uint32_t>(back), std::bit_cast<uint32_t>(f));
    }
    for (double d : {0.0, -0.0, 1e300, -2.5, std::numeric_limits<double>::denorm_min(), std::bit_cast<double>(nanDouble)}) {
        uint8_t buf[8];
        WriteDouble(Buffer_t(buf, 8), d);
        double back = 7.0;
        ReadDouble(CBuffer_t(buf, 8), back);
        EXPECT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(d));
    }
    uint8_t buf[4] = {0x3f, 0x80, 0, 0};
    double untouched = 2.0;
    EXPECT_EQ(ReadDouble(CBuffer_t(buf, 4), untouched).remaining, 4u);
    EXPECT_EQ(untouched, 2.0);
}

TEST(NetworkBuffer, Strings) {
    struct Case { const char* hex; int64_t length; bool read; std::string text; uint64_t left; };
    for (const Case& c : std::initializer_list<Case>{
             {"61 62 00 63", -1, true, "ab", 1},
             {"61 62 63", -1, false, "", 3},       // no zero byte inside the span
             {"00", -1, true, "", 0},
             {"", -1, false, "", 0},
             {"61 62 63", 3, true, "abc", 0},     // the last field, without terminator
             {"61 62 63", 2, true, "ab", 1},
             {"61 62 63", 4, false, "", 3},
             {"61 00 63", 3, true, std::string("a\0c", 3), 0},
             {"61 62", 0, true, "", 2},
         })
    {
        std::vector<uint8_t> bytes = Hex(c.hex);
        std::string text = "old";
        CBuffer_t out = ReadString(CBuffer_t(bytes), text, c.length);
        EXPECT_EQ(text, c.read ? c.text : "old") << c.hex << " " << c.length;
        EXPECT_EQ(out.remaining, c.left) << c.hex << " " << c.length;
    }
    std::vector<uint8_t> tail = Hex("68 69");
    std::string text;
    EXPECT_EQ(ReadTrailingString(CBuffer_t(tail), text).remaining, 0u);
    EXPECT_EQ(text, "hi");
}

TEST(NetworkBuffer, WideStrings) {
    struct Case { const char* hex; int64_t count; bool read; std::u16string text; uint64_t left; };
    for (const Case& c : std::initializer_list<Case>{
             {"00 41 00 42", 2, true, u"AB", 0},
             {"00 41 00 42", 3, false, u"", 4},
             {"00 41 00 00 00 43", -1, true, u"A", 2},
             {"00 41 01 00 00 00", -1, true, u"A\u0100", 0},  // only a whole zero unit ends it
             {"00 41 00 42 00", -1, false, u"", 5},           // zero unit not inside the span
             {"20 ac", 1, true, u"\u20AC", 0},
             {"00 41", INT64_MAX, false, u"", 2},             // count far beyond the span
         })
    {
        std::vector<uint8_t> bytes = Hex(c.hex);
        std::u16string text = u"old";
        CBuffer_t out = ReadWString(CBuffer_t(bytes), text, c.count);
        EXPECT_EQ(text, c.read ? c.text : u"old") << c.hex;
        EXPECT_EQ(out.remaining, c.left) << c.hex;
    }
}

TEST(NetworkBuffer, VectorCountsAreCheckedBeforeAllocating) {
    struct Case { const char* hex; std::vector<uint8_t> bytes; uint64_t left; };
    for (const Case& c : std::initializer_list<Case>{
             {"00 00 00 00 00 00 00 02 05 06 07", {1, 5, 6}, 1},
             {"00 00 00 00 00 00 00 00", {1}, 0},
             {"00 00 00 00 00 00 00 04 05 06", {1}, 2},          // count larger than the rest: only the count is consumed
             {"ff ff ff ff ff ff ff ff 05", {1}, 1},
             {"00 00 00 02", {1}, 4},                            // not even a count
         })
    {
        std::vector<uint8_t> in = Hex(c.hex);
        std::vector<uint8_t> out{1};
        EXPECT_EQ(ReadByteVector(CBuffer_t(in), out).remaining, c.left) << c.hex;
        EXPECT_EQ(out, c.bytes) << c.hex;
    }
    std::vector<uint8_t> in = Hex("10 00 00 00 00 00 00 00 00 00 00 01");
    std::vector<uint32_t> values;
    EXPECT_EQ(ReadU32Vector(CBuffer_t(in), values).remaining, 4u);
    EXPECT_TRUE(values.empty());
    in = Hex("00 00 00 00 00 00 00 01 00 00 00 2a");
    EXPECT_EQ(ReadU32Vector(CBuffer_t(in), values).remaining, 0u);
    EXPECT_EQ(values, std::vector<uint32_t>{42});
}

TEST(NetworkBuffer, SkipMovesTheSpanItself) {
    uint8_t bytes[4] = {};
    CBuffer_t span(bytes, 4);
    EXPECT_EQ(span.Skip(3).remaining, 1u);
    EXPECT_EQ(span.cursor, bytes + 3);
    EXPECT_TRUE(span.Ok());
    CBuffer_t shortOne(bytes, 4);
    EXPECT_EQ(shortOne.Skip(5).remaining, 4u);
    EXPECT_EQ(shortOne.remaining, 4u);
    EXPECT_FALSE(shortOne.Ok());
    EXPECT_EQ(shortOne.Skip(3).remaining, 4u) << "a failed span skips nothing more";
}

// The rule every reader keeps: the first value that does not fit fails the span, and nothing is
// read from a failed span, however small, so a record that ran short never reads as whole.
TEST(NetworkBuffer, AFailedReadSticks) {
    struct Case {
        const char* what;
        const char* hex;
        std::function<CBuffer_t(CBuffer_t, uint32_t&)> reads; // the u32 is the value read last
        bool ok;
        uint64_t left;
        uint32_t last;
    };
    uint64_t u64 = 0;
    std::string text;
    std::vector<uint8_t> bytes;
    std::u16string units;
    double real = 0;
    const std::initializer_list<Case> cases{
        {"a u64 over four bytes, then a u32", "00 00 00 07",
         [&](CBuffer_t b, uint32_t& v) { return ReadU32(ReadU64(b, u64), v); }, false, 4, 99},
        {"two u32 over four bytes end at 0 but fail", "00 00 00 07",
         [&](CBuffer_t b, uint32_t& v) { return ReadU32(ReadU32(b, v), v); }, false, 0, 7},
        {"a text without its zero byte", "61 62 00 00 00 05",
         [&](CBuffer_t b, uint32_t& v) { return ReadU32(ReadString(b, text, 7), v); }, false, 6, 99},
        {"a terminated text with no zero", "61 62 63 64",
         [&](CBuffer_t b, uint32_t& v) { return ReadU32(ReadString(b, text, -1), v); }, false, 4, 99},
        {"a byte list longer than the rest", "00 00 00 00 00 00 00 09 00 00 00 05",
         [&](CBuffer_t b, uint32_t& v) { return ReadU32(ReadByteVector(b, bytes), v); }, false, 4, 99},
        {"UTF-16 units past the end", "00 41 00 00 00 05",
         [&](CBuffer_t b, uint32_t& v) { return ReadU32(ReadWString(b, units, 4), v); }, false, 6, 99},
        {"a skip past the end", "00 00 00 05",
         [&](CBuffer_t b, uint32_t& v) { return ReadU32(b.Skip(5), v); }, false, 4, 99},
        {"a double over four bytes, then raw bytes", "00 00 00 05",
         [&](CBuffer_t b, uint32_t& v) { return ReadBytes(ReadDouble(b, real), &v, 4); }, false, 4, 99},
        {"a field the caller refused", "00 00 00 05",
         [&](CBuffer_t b, uint32_t& v) { return ReadU32(b.Fail(), v); }, false, 4, 99},
        {"a whole record", "00 00 00 00 00 00 00 01 61 00 00 00 00 05",
         [&](CBuffer_t b, uint32_t& v) { return ReadU32(ReadString(ReadU64(b, u64), text, -1), v); }, true, 0, 5},
        {"an empty text and list take their place", "00 00 00 00 00 00 00 00 00 00 00 05",
         [&](CBuffer_t b, uint32_t& v) { return ReadU32(ReadByteVector(ReadString(b, text, 0), bytes), v); }, true,
         0, 5},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> in = Hex(c.hex);
        uint32_t last = 99;
        const CBuffer_t out = c.reads(CBuffer_t(in), last);
        EXPECT_EQ(out.Ok(), c.ok) << c.what;
        EXPECT_EQ(out.remaining, c.left) << c.what;
        EXPECT_EQ(last, c.last) << c.what;
    }
}

TEST(NetworkBuffer, EnumWrapperRoundTrip) {
    EnumWrapper<uint8_t, ERank> rank;
    EXPECT_EQ(rank.value, 0);
    rank = ERank::Leader;
    EXPECT_EQ(ERank(rank), ERank::Leader);
    static_assert(sizeof(rank) == 1);
    EXPECT_LT((EnumWrapper<uint8_t, ERank>(ERank::Member)), rank);

    std::vector<uint8_t> out;
    ByteWriter(out).Put(rank).Put(EnumWrapper<uint32_t, ERank>(ERank::Member));
    EXPECT_EQ(out, Hex("02 00 00 00 01"));
    EnumWrapper<uint8_t, ERank> a;
    EnumWrapper<uint32_t, ERank> b;
    EXPECT_EQ(ReadEach(CBuffer_t(out), a, b).remaining, 0u);
    EXPECT_EQ(ERank(a), ERank::Leader);
    EXPECT_EQ(ERank(b), ERank::Member);
}

TEST(NetworkBuffer, ByteWriterAppendsBigEndian) {
    std::vector<uint8_t> v;
    const std::vector<uint8_t> abc{0x61, 0x62, 0x63};
    ByteWriter(v).ByteVector(abc);
    EXPECT_EQ(v, Hex("00 00 00 00 00 00 00 03 61 62 63"));

    std::vector<uint8_t> w;
    ByteWriter writer(w);
    writer.Put(uint8_t(1)).Put(uint16_t(0x0203)).Put(uint32_t(0x04050607)).Put(uint64_t(8));
    writer.Put(1.0f).Put(1.0).Put(int16_t(-2)).Put(true).Text("hi").Bytes("xy", 2);
    EXPECT_EQ(writer.Size(), w.size());
    EXPECT_EQ(w, Hex("01 02 03 04 05 06 07 00 00 00 00 00 00 00 08 3f 80 00 00 3f f0 00 00 00 00 00 00 "
                     "ff fe 01 68 69 00 78 79"));

    // The writer appends behind what the vector held.
    std::vector<uint8_t> pre(2, 0xEE);
    ByteWriter(pre).Put(uint16_t(0x0102));
    EXPECT_EQ(pre, Hex("ee ee 01 02"));
}

TEST(NetworkBuffer, PairAccessorsTakeWhatFitsOneValueAtATime) {
    std::vector<uint8_t> ten = Hex("00 00 00 07 01 02 03 04 05 06");
    uint32_t first = 0;
    uint64_t second = 99;
    Network::CBuffer_t rest = Network::ReadU32U64BE(Network::CBuffer_t(ten), first, second);
    EXPECT_EQ(first, 7u);
    EXPECT_EQ(second, 99u) << "the u64 does not fit and stays";
    EXPECT_EQ(rest.remaining, 6u);

    std::vector<uint8_t> twelve(12, 0xEE);
    Network::Buffer_t left = Network::WriteU64PairBE(Network::Buffer_t(twelve), 0x0102030405060708, 9);
    EXPECT_EQ(left.remaining, 4u);
    EXPECT_EQ(twelve, Hex("01 02 03 04 05 06 07 08 EE EE EE EE"));
    uint64_t a = 0, b = 0;
    std::vector<uint8_t> sixteen = Hex("00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 02");
    EXPECT_EQ(Network::ReadU64PairBE(Network::CBuffer_t(sixteen), a, b).remaining, 0u);
    EXPECT_EQ(std::pair(a, b), std::pair(uint64_t(1), uint64_t(2)));
}

TEST(NetworkBuffer, HeaderPairReadsEachValueThatFits) {
    struct Case { const char* hex; uint32_t first, second; uint64_t left; };
    for (const Case& c : std::initializer_list<Case>{{"00 00 00 07 00 00 00 02 ff", 7, 2, 1},
                                                     {"00 00 00 07 00 00", 7, 99, 2},
                                                     {"00 00 00", 99, 99, 3}}) {
        std::vector<uint8_t> bytes = Hex(c.hex);
        uint32_t first = 99, second = 99;
        EXPECT_EQ(ReadU32PairBE(CBuffer_t(bytes), first, second).remaining, c.left) << c.hex;
        EXPECT_EQ(std::pair(first, second), std::pair(c.first, c.second)) << c.hex;
    }
}

TEST(NetworkBuffer, QuestStepRecord) {
    auto write = [](Buffer_t b) { return WriteU64ThreeU16BE(b, 0x0102030405060708, 0x0A0B, 0x0C0D, 0x0E0F); };
    EXPECT_EQ(Encode(write), Hex("01 02 03 04 05 06 07 08 0a 0b 0c 0d 0e 0f"));
    // One byte short of the last u16: it is left out, the byte behind the others untouched.
    std::vector<uint8_t> thirteen(13, 0xEE);
    EXPECT_EQ(WriteU64ThreeU16BE(Buffer_t(thirteen), 1, 2, 3, 4).remaining, 1u);
    EXPECT_EQ(thirteen, Hex("00 00 00 00 00 00 00 01 00 02 00 03 ee"));
}

TEST(NetworkBuffer, NpcRecordLayoutAndShortRoom) {
    // Every field distinct, so that a field out of place reads back wrong.
    const std::u16string text = u"Ab";
    const std::array<uint64_t, 6> afterText{11, 12, 13, 14, 15, 16};
    const Point firstVector{1.5, -2.0, 3.25}, secondVector{-4.5, 5.0, 1e300};
    const std::array<uint64_t, 2> afterVectors{21, 22};
    const std::array<uint8_t, 4> bytes{0xB1, 0xB2, 0xB3, 0xB4};
    const std::array<uint64_t, 7> afterBytes{31, 32, 33, 34, 35, 36, 37};
    const std::array<uint32_t, 3> words{41, 42, 43};
    const std::array<uint64_t, 6> last{51, 52, 53, 54, 55, UINT64_MAX};
    auto write = [&](Buffer_t b) {
        return WriteNpcRecordBE(b, 0x0102030405060708, text, afterText, 0xCAFEF00D, firstVector, secondVector,
                                afterVectors, bytes, afterBytes, words, last);
    };
    const size_t size = 8 + 2 * 3 + 6 * 8 + 4 + 6 * 8 + 2 * 8 + 4 + 7 * 8 + 3 * 4 + 6 * 8;

    std::vector<uint8_t> whole(size, 0xEE);
    ASSERT_EQ(write(Buffer_t(whole)).remaining, 0u);
    EXPECT_EQ(std::vector<uint8_t>(whole.begin(), whole.begin() + 14), Hex("01 02 03 04 05 06 07 08 00 41 00 62 00 00"));
    uint64_t first = 0;
    std::u16string readText;
    std::array<uint64_t, 6> readAfterText{}, readLast{};
    uint32_t single = 0;
    Point readFirstVector{}, readSecondVector{};
    std::array<uint64_t, 2> readAfterVectors{};
    std::array<uint8_t, 4> readBytes{};
    std::array<uint64_t, 7> readAfterBytes{};
    std::array<uint32_t, 3> readWords{};
    CBuffer_t in = ReadU64(CBuffer_t(whole), first);
    in = ReadWString(in, readText, -1);
    auto readAll = [&in](auto& group) {
        for (auto& v : group)
            in = Read(in, v);
    };
    readAll(readAfterText);
    in = ReadVector3(ReadU32(in, single), readFirstVector);
    in = ReadVector3(in, readSecondVector);
    readAll(readAfterVectors);
    readAll(readBytes);
    readAll(readAfterBytes);
    readAll(readWords);
    readAll(readLast);
    EXPECT_EQ(in.remaining, 0u);
    EXPECT_EQ(first, 0x0102030405060708u);
    EXPECT_EQ(readText, text);
    EXPECT_EQ(readAfterText, afterText);
    EXPECT_EQ(single, 0xCAFEF00Du);
    EXPECT_EQ(std::tie(readFirstVector.x, readFirstVector.y, readFirstVector.z),
              std::tie(firstVector.x, firstVector.y, firstVector.z));
    EXPECT_EQ(std::tie(readSecondVector.x, readSecondVector.y, readSecondVector.z),
              std::tie(secondVector.x, secondVector.y, secondVector.z));
    EXPECT_EQ(readAfterVectors, afterVectors);
    EXPECT_EQ(readBytes, bytes);
    EXPECT_EQ(readAfterBytes, afterBytes);
    EXPECT_EQ(readWords, words);
    EXPECT_EQ(readLast, last);

    // Room for the first field only: it is written and nothing after it.
    std::vector<uint8_t> behind(size, 0xEE);
    EXPECT_EQ(write(Buffer_t(behind.data(), 8)).remaining, 0u);
    EXPECT_EQ(std::vector<uint8_t>(behind.begin(), behind.begin() + 8), Hex("01 02 03 04 05 06 07 08"));
    EXPECT_EQ(std::count(behind.begin() + 8, behind.end(), 0xEE), int64_t(size - 8));
    // One byte short: the last u64 is left out and the span shows it.
    std::vector<uint8_t> shortOne(size - 1, 0xEE);
    EXPECT_EQ(write(Buffer_t(shortOne)).remaining, 7u);
    EXPECT_TRUE(std::equal(shortOne.begin(), shortOne.end() - 7, whole.begin()));
    EXPECT_EQ(std::vector<uint8_t>(shortOne.end() - 7, shortOne.end()), std::vector<uint8_t>(7, 0xEE));
}
