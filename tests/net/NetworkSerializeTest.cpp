#include "net/NetworkSerialize.h"

#include <gtest/gtest.h>

#include "core/Vector.h"

namespace {

using Bytes = std::vector<uint8_t>;

template <class... T> Bytes Write(const T&... fields) {
    Bytes out(Network::FieldsSize(fields...));
    Network::Buffer_t end = Network::Serialize(Network::Buffer_t(out.data(), out.size()), fields...);
    EXPECT_EQ(end.remaining, 0u) << "size and writer disagree";
    return out;
}

struct Entry {
    uint64_t key = 0;
    std::string name;
    template <class F> auto Fields(F&& f) { return f(key, Network::Terminated{name}); }
};

} // namespace

TEST(NetworkSerialize, FieldKindsOnTheWire) {
    std::string empty;
    EXPECT_EQ(Write(Network::Terminated{empty}), (Bytes{0}));
    EXPECT_EQ(Write(Network::Implied{empty}), Bytes{});
    EXPECT_EQ(Write(Network::Counted{empty}), Bytes(8, 0));
    EXPECT_EQ(Write(Bytes{}), Bytes(8, 0));
    EXPECT_EQ(Write(1.0f), (Bytes{0x3F, 0x80, 0, 0}));
    EXPECT_EQ(Write(1.0), (Bytes{0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Write(VECTOR3<uint8_t>{1, 2, 3}, uint16_t(0x0102), true), (Bytes{1, 2, 3, 1, 2, 1}));
    std::string abc = "abc";
    EXPECT_EQ(Write(Network::Counted{abc}), (Bytes{0, 0, 0, 0, 0, 0, 0, 3, 'a', 'b', 'c'}));
    std::array<uint16_t, 2> units{0x0041, 0x0042};
    EXPECT_EQ(Write(Network::UnitsIfPresent<2>{&units}), (Bytes{0, 0x41, 0, 0x42}));
    // A missing unit array writes nothing but keeps its room: the next field stands behind it.
    Bytes room(6, 0xAA);
    Network::Serialize(Network::Buffer_t(room.data(), room.size()), Network::UnitsIfPresent<2>{nullptr},
                       uint16_t(7));
    EXPECT_EQ(room, (Bytes{0xAA, 0xAA, 0xAA, 0xAA, 0, 7}));
}

TEST(NetworkSerialize, TextsNeverCarryAZeroByte) {
    std::string name("ab\0cd", 5);
    // Written up to the zero: the terminator cannot end early on the receiving side.
    EXPECT_EQ(Write(Network::Terminated{name}), (Bytes{'a', 'b', 0}));
    EXPECT_EQ(Write(Network::Implied{name}), (Bytes{'a', 'b'}));
    EXPECT_EQ(Write(Network::Counted{name}), (Bytes{0, 0, 0, 0, 0, 0, 0, 2, 'a', 'b'}));

    // Readers of length-delimited texts cut at the first zero and consume the whole field.
    const Bytes implied{'x', 0, 'y'};
    std::string text;
    Network::CBuffer_t rest = Network::Deserialize(Network::CBuffer_t(implied), Network::Implied{text});
    EXPECT_EQ(text, "x");
    EXPECT_EQ(rest.remaining, 0u);
    const Bytes counted{0, 0, 0, 0, 0, 0, 0, 3, 'p', 0, 'q', 7};
    uint8_t after = 0;
    rest = Network::Deserialize(Network::CBuffer_t(counted), Network::Counted{text}, after);
    EXPECT_EQ(text, "p");
    EXPECT_EQ(after, 7);
}

TEST(NetworkSerialize, ShortSpansSkipFieldsWithoutStopping) {
    // A terminated string without a zero byte stays as it was and the span does not move.
    const Bytes noZero{'a', 'b', 'c'};
    std::string text = "old";
    Network::CBuffer_t rest = Network::Deserialize(Network::CBuffer_t(noZero), Network::Terminated{text});
    EXPECT_EQ(text, "old");
    EXPECT_EQ(rest.remaining, 3u);

    // A byte vector whose count exceeds the rest consumes only the count.
    const Bytes bigCount{0, 0, 0, 0, 0, 0, 0, 9, 1, 2};
    Bytes vec{5};
    rest = Network::Deserialize(Network::CBuffer_t(bigCount), vec);
    EXPECT_TRUE(vec.empty());
    EXPECT_EQ(rest.remaining, 2u);

    // A field that does not fit leaves its value; the next, shorter one is read in its place,
    // and the span says the payload was short even when it ends on its last byte.
    const Bytes three{0, 1, 2};
    uint32_t wide = 77;
    uint16_t narrow = 0;
    uint8_t last = 0;
    rest = Network::Deserialize(Network::CBuffer_t(three), wide, narrow, last);
    EXPECT_EQ(wide, 77u);
    EXPECT_EQ(narrow, 1u);
    EXPECT_EQ(last, 2u);
    EXPECT_EQ(rest.remaining, 0u);
    EXPECT_FALSE(rest.Ok());
    EXPECT_TRUE(Network::Deserialize(Network::CBuffer_t(three), narrow, last).Ok());
}

TEST(NetworkSerialize, CountedListsRoundTripAndRefuseImpossibleCounts) {
    std::vector<Entry> entries{{1, "one"}, {2, ""}};
    const Bytes wire = Write(Network::MakeCountedList<uint16_t>(entries));
    EXPECT_EQ(wire, (Bytes{0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 'o', 'n', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 2, 0}));
    std::vector<Entry> back;
    Network::CBuffer_t rest = Network::Deserialize(Network::CBuffer_t(wire), Network::MakeCountedList<uint16_t>(back));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].name, "one");
    EXPECT_EQ(back[1].key, 2u);
    EXPECT_EQ(rest.remaining, 0u);

    // Each entry takes at least 9 bytes: a count of 60000 over 20 bytes allocates nothing.
    Bytes lying{0xEA, 0x60};
    lying.resize(22, 0);
    back.clear();
    rest = Network::Deserialize(Network::CBuffer_t(lying), Network::MakeCountedList<uint16_t>(back));
    EXPECT_TRUE(back.empty());
    EXPECT_EQ(rest.remaining, 20u);

    // More records than a one-byte count can say: the count and the records stay in step.
    std::vector<Entry> many(300);
    const Bytes capped = Write(Network::MakeCountedList<uint8_t>(many));
    ASSERT_EQ(capped.size(), 1u + 255 * 9);
    EXPECT_EQ(capped[0], 255);
}
