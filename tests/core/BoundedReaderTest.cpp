/*
 * Feeds BoundedReader short byte arrays and checks what it reads, where it stops and what it
 * reports. The first test runs a table of damaged records, each with its own reading steps, then
 * puts every failed reader through the same checks for sticky failure. The second reads one intact
 * record to its last byte.
 */
#include "core/BoundedReader.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

using ReaderBytes = std::vector<uint8_t>;

// Each read meets a record cut short: it fails, leaves its target alone, keeps the offset
// where the damage began and says what was read, and every read after it fails too.
TEST(BoundedReader, TheFirstDamageSticksAndIsReported) {
    struct Case {
        const char* name;
        ReaderBytes bytes;
        std::function<void(Network::BoundedReader&)> read;
        // Counted from the start of the record to where the failed item begins, not to where the
        // bytes run out.
        uint64_t offset;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"cut number", {0, 0, 0, 1, 0xAA, 0xBB},
         [](Network::BoundedReader& in) {
             // Numbers are big-endian: the first four bytes give 1, and the two left are too few
             // for another uint32_t.
             uint32_t a = 0, b = 7;
             in.Value(a, "a");
             EXPECT_EQ(a, 1u);
             EXPECT_FALSE(in.Value(b, "the second value"));
             EXPECT_EQ(b, 7u) << "a value that is not there whole is not read as zero";
         },
         4, "the second value runs past the end"},
        {"count beyond the bytes", {0, 0, 0, 0, 0, 0, 0, 3, 1, 2, 3, 4, 5},
         [](Network::BoundedReader& in) { uint64_t n = 0; EXPECT_FALSE(in.Count(n, 2, "pairs")); },
         8, "3 pairs cannot fit in the 5 bytes left"},
        {"byte run beyond the end", {1, 2, 3},
         [](Network::BoundedReader& in) {
             std::span<const uint8_t> view;
             EXPECT_FALSE(in.Bytes(4, view, "name bytes"));
             EXPECT_TRUE(view.empty());
         },
         0, "4 name bytes cannot fit in the 3 bytes left"},
        {"text without its zero", {'a', 0, 'b', 'c'},
         [](Network::BoundedReader& in) {
             std::string first, second = "kept";
             EXPECT_TRUE(in.Text(first));
             EXPECT_EQ(first, "a");
             // The first text took two bytes with its zero, so the damage starts at offset 2.
             EXPECT_FALSE(in.Text(second, "a host name"));
             EXPECT_EQ(second, "kept");
         },
         2, "a host name runs past the end"},
        {"counted byte list beyond the end", {0, 0, 0, 0, 0, 0, 0, 9, 1},
         [](Network::BoundedReader& in) {
             ReaderBytes list{5};
             // The count of 9 is read first, so the failure lies at offset 8, and the list keeps
             // its old content.
             in(list);
             EXPECT_EQ(list, ReaderBytes{5});
         },
         8, "9 bytes cannot fit in the 1 bytes left"},
        {"a nested record that ran short, though it ends on the last byte", {0, 1, 0, 0, 0, 2},
         [](Network::BoundedReader& in) {
             uint16_t v = 0;
             in.Value(v, "v");
             uint32_t a = 0, b = 0;
             // The inner ReadU32 uses up the last four bytes and the outer one finds none.
             // Reaching the end must not pass for success, and the offset stays at the start of
             // the nested record.
             in.Continue(Network::ReadU32(Network::ReadU32(in.Rest(), a), b), "a nested record is cut");
         },
         2, "a nested record is cut"},
        {"a nested record that may be empty but ran short", {0, 1, 0, 0, 0, 2},
         [](Network::BoundedReader& in) {
             uint16_t v = 0;
             in.Value(v, "v");
             uint64_t a = 0;
             // ReadU64 needs 8 bytes and gets 4.
             in.SkipTo(Network::ReadU64(in.Rest(), a), "a nested record is cut");
         },
         2, "a nested record is cut"},
        {"owner's own damage", {0, 1, 2, 3},
         [](Network::BoundedReader& in) {
             uint16_t v = 0;
             in.Value(v, "v");
             // Fail returns false, so a caller can report its own damage and leave in one
             // statement.
             EXPECT_FALSE(in.Fail("an unknown kind"));
         },
         2, "an unknown kind"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Network::BoundedReader in(c.bytes);
        c.read(in);
        ASSERT_FALSE(in.Ok());
        EXPECT_EQ(in.Failure().offset, c.offset);
        EXPECT_EQ(in.Failure().why, c.why);
        // Sticky: nothing behind the damage is read, even where bytes would remain, and the
        // first failure is the one kept.
        uint8_t later = 0x5A;
        EXPECT_FALSE(in.Value(later, "later"));
        EXPECT_EQ(later, 0x5A);
        // Even a request for zero bytes is refused after a failure.
        EXPECT_FALSE(in.Has(0));
        EXPECT_EQ(in.Remaining(), 0u);
        in.Fail("a later failure");
        EXPECT_EQ(in.Failure().why, c.why);
    }
}

TEST(BoundedReader, WholeRecordsReadToTheEnd) {
    // In order: a 2-byte number, "hi" with its zero, an 8-byte count of 2 with the bytes 7 and 8,
    // and 0xFF, which is -1 as int8_t; 16 bytes together.
    const ReaderBytes bytes{0x12, 0x34, 'h', 'i', 0, 0, 0, 0, 0, 0, 0, 0, 2, 7, 8, 0xFF};
    Network::BoundedReader in(bytes);
    uint16_t number = 0;
    std::string text;
    ReaderBytes list;
    int8_t last = 0;
    in(number)(text)(list)(last);
    EXPECT_TRUE(in.Ok());
    EXPECT_EQ(number, 0x1234);
    EXPECT_EQ(text, "hi");
    EXPECT_EQ(list, (ReaderBytes{7, 8}));
    EXPECT_EQ(last, -1);
    EXPECT_EQ(in.Offset(), bytes.size());
    EXPECT_EQ(in.Remaining(), 0u);
}

} // namespace
