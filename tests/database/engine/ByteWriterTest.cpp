/*
 * Checks that values written through ByteWriter_t become big-endian bytes and that
 * Network::ReadValues turns such bytes back into values. The first two tests look at the writer
 * alone: its bytes, its position and its failure flag. The third writes a series of values, reads
 * them into variables of the same types in the same order, then feeds in short inputs by hand. The
 * bytes carry no type names, so writer and reader must agree on the order of the values.
 */
#include "database/engine/ByteWriter.h"

#include <gtest/gtest.h>

#include "tests/support/HexBytes.h"

namespace {

TEST(ByteWriter, AppendsBigEndianValuesAndTexts) {
    struct Case {
        void (*write)(ByteWriter_t&);
        const char* hex;
    };
    for (const Case& c : std::initializer_list<Case>{
             {[](ByteWriter_t& w) { w.WriteUInt64(1); }, "00 00 00 00 00 00 00 01"},
             {[](ByteWriter_t& w) { w.Write(uint16_t{0x1234}); }, "12 34"},
             {[](ByteWriter_t& w) { w.Write(std::string("abc")); }, "61 62 63 00"},
             {[](ByteWriter_t& w) { w.Write(std::string()); }, "00"},
             {[](ByteWriter_t& w) { w.WriteByteVector({}); }, "00 00 00 00 00 00 00 00"},
             {[](ByteWriter_t& w) { w.Write(uint32_t{7}, true, uint16_t{2}, uint8_t{9}); },
              "00 00 00 07 01 00 02 09"},
             {[](ByteWriter_t& w) { w.Write(1.0); }, "3F F0 00 00 00 00 00 00"},
         }) {
        ByteWriter_t writer;
        c.write(writer);
        // Both sides pass through ToHex, so the blanks in the expected text do not count.
        EXPECT_EQ(ToHex(writer.data), ToHex(Hex(c.hex)));
        EXPECT_EQ(writer.position, writer.data.size());
        EXPECT_FALSE(writer.HasFailed());
    }

    ByteWriter_t six;
    six.Write(uint32_t{1}, uint32_t{2}, uint32_t{3}, uint32_t{4}, uint32_t{5}, uint32_t{6});
    EXPECT_EQ(six.data.size(), 24u);
    EXPECT_EQ(six.position, 24u);
}

TEST(ByteWriter, RefusesTextWithZeroByte) {
    ByteWriter_t writer;
    // The length 3 is given because a plain literal would end at its zero byte. One bad text makes
    // the whole call return false.
    EXPECT_FALSE(writer.Write(uint8_t{1}, std::string("a\0b", 3), uint8_t{2}));
    EXPECT_TRUE(writer.HasFailed());
    // A later good write returns true, yet the failure stays set, so HasFailed can be asked once
    // after a series of writes.
    EXPECT_TRUE(writer.Write(uint8_t{3}));
    EXPECT_TRUE(writer.HasFailed());
}

TEST(ReadValues, ReadsBackWhatTheWriterWroteAndSkipsMissingValues) {
    ByteWriter_t writer;
    std::array<uint64_t, 8> key{1, 2, 3, 4, 5, 6, 7, 8};
    writer.Write(uint8_t{3}, uint64_t{77}, std::string("Rover"), key, std::vector<uint8_t>{9, 8}, false);

    uint8_t bag = 0;
    uint64_t id = 0;
    std::string name;
    std::array<uint64_t, 8> readKey{};
    std::vector<uint8_t> data;
    bool flag = true;
    Network::CBuffer_t rest = Network::ReadValues(Network::CBuffer_t(writer.data), bag, id, name, readKey, data, flag);
    EXPECT_EQ(rest.remaining, 0u);
    EXPECT_EQ(bag, 3);
    EXPECT_EQ(id, 77u);
    EXPECT_EQ(name, "Rover");
    EXPECT_EQ(readKey, key);
    EXPECT_EQ(data, (std::vector<uint8_t>{9, 8}));
    EXPECT_FALSE(flag);

    // A uint32 cannot come from 3 bytes; the uint16 after it reads the first two of them.
    uint32_t wide = 5;
    uint16_t narrow = 0;
    rest = Network::ReadValues(Network::CBuffer_t(Hex("12 34 56")), wide, narrow);
    EXPECT_EQ(wide, 5u);
    EXPECT_EQ(narrow, 0x1234);
    EXPECT_EQ(rest.remaining, 1u);

    // A text without a zero byte leaves text and span; a bool with no byte left becomes false.
    std::string text = "kept";
    bool present = true;
    rest = Network::ReadValues(Network::CBuffer_t(Hex("61 62")), text, present);
    EXPECT_EQ(text, "kept");
    EXPECT_TRUE(present);  // the byte 61 was there
    // present is still true from the read before, so the false below can come only from this call.
    rest = Network::ReadValues(Network::CBuffer_t(Hex("")), present);
    EXPECT_FALSE(present);

    // A byte-vector count beyond the bytes that remain: nothing appended, span after the count.
    std::vector<uint8_t> bytes;
    // Ten bytes: the count takes 8 and asks for 5, but only 2 remain.
    rest = Network::ReadValues(Network::CBuffer_t(Hex("00 00 00 00 00 00 00 05 01 02")), bytes);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(rest.remaining, 2u);
}

}  // namespace
