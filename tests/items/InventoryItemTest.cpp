/*
 * Checks inventory stacks: how they copy, move, assign, merge and split, when their listeners are
 * called, and how their raw bytes become typed records and return to bytes. Small builders write
 * numbers high byte first and assemble sample records, so a test can state the exact bytes it
 * feeds in and expects back. The bytes are the lasting form of a stack's extra data, and GetData
 * hands out the records parsed from them. A record changed without being written back is lost on a
 * copy, and new bytes make the old records void.
 */
#include <gtest/gtest.h>

#include "items/InstanceData.h"
#include "items/Item.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the top byte first, at shift 56, and ends with the lowest at shift 0, so 258 becomes six
// zero bytes, then 1 and 2. The shift has to be a signed type, because the loop ends when it drops
// below zero.
void PutU64(Bytes& b, uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8)
        b.push_back(uint8_t(v >> shift));
}
void PutU16(Bytes& b, uint16_t v) { b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)}); }
// The first list is taken by value, so the append works on its own copy and the caller's list
// stays as it was.
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// One type byte, 1, and an eight-byte value: nine bytes in all.
Bytes Durability(uint64_t v) {
    Bytes b{1};
    PutU64(b, v);
    return b;
}

// A definition whose destruction the test sees.
struct CountedItem final : ItemDefault {
    explicit CountedItem(int& destroyed_) : destroyed(destroyed_) {}
    ~CountedItem() override { ++destroyed; }
    // A reference, so the counter must outlive the last stack that shares this definition. The
    // test declares its counter before the stacks for that reason.
    int& destroyed;
};

TEST(InventoryStack, CopyCarriesBytesAndNeverTheCacheOrListeners) {
    int destroyed = 0;
    // Both stacks live on the heap so that the test can end each one at a chosen moment and look
    // at the destruction count in between.
    auto source = std::make_unique<InventoryItem_t>(7, Durability(40), 3, 5,
                                                    SharedPointer<const Item>(new CountedItem(destroyed)));
    int calls = 0;
    source->SetListener([&calls](InventoryItem_t&) { ++calls; });
    // This call parses the bytes, so the source has records that a copy could carry over by
    // mistake.
    ASSERT_EQ(source->GetData().size(), 1u);
    // A change to the parsed record that is not written back does not travel.
    static_cast<InventoryItemDurability&>(*source->GetData()[0]).durability = 1;

    auto copy = std::make_unique<InventoryItem_t>(*source);
    EXPECT_EQ(copy->id, 7u);
    EXPECT_EQ(copy->flags, 3);
    EXPECT_EQ(copy->count, 5);
    EXPECT_EQ(copy->data, source->data);
    EXPECT_FALSE(copy->HasListeners());
    EXPECT_TRUE(source->HasListeners());
    ASSERT_EQ(copy->GetData().size(), 1u);
    // The copy reads 40 from the bytes. A 1 here would mean that it had taken over the altered
    // record.
    EXPECT_EQ(static_cast<InventoryItemDurability&>(*copy->GetData()[0]).durability, 40u);
    // Index 1 is the first byte of the durability value, right after the type byte.
    copy->data[1] = 0xFF; // the copy owns its bytes
    EXPECT_EQ(source->data, Durability(40));

    // The definition is shared: it lives while either stack holds it; destroying calls no listener.
    source.reset();
    EXPECT_EQ(destroyed, 0);
    copy.reset();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(calls, 0);
}

TEST(InventoryStack, MoveTakesEverythingButTheListeners) {
    InventoryItem_t source(7, Durability(40), 3, 5, SharedPointer<const Item>(new ItemDefault));
    // Parses the bytes before the move, so that there are records as well as bytes to hand over.
    source.GetData();
    int calls = 0;
    source.SetListener([&calls](InventoryItem_t&) { ++calls; });
    InventoryItem_t moved(std::move(source));
    EXPECT_EQ(moved.id, 7u);
    EXPECT_EQ(moved.count, 5);
    EXPECT_EQ(moved.flags, 3);
    EXPECT_TRUE(moved.item);
    EXPECT_EQ(moved.GetData().size(), 1u);
    EXPECT_FALSE(moved.HasListeners());
    EXPECT_EQ(source.id, 0u);
    EXPECT_EQ(source.count, 0);
    EXPECT_EQ(source.flags, 0);
    EXPECT_TRUE(source.data.empty());
    EXPECT_FALSE(source.item);
    EXPECT_TRUE(source.GetData().empty());
    // Listeners belong to the stack object and not to its content, so the emptied source keeps its
    // own while the new stack starts without any.
    EXPECT_TRUE(source.HasListeners());
    EXPECT_EQ(calls, 0);

    // A count of 0 with an id is kept as it is by a copy and a move (only the constructor from
    // parts clears it).
    InventoryItem_t odd;
    odd.id = 9;
    InventoryItem_t copied(odd);
    InventoryItem_t taken(std::move(odd));
    EXPECT_EQ(copied.id, 9u);
    EXPECT_EQ(taken.id, 9u);
}

TEST(InventoryStack, AssignmentKeepsAndCallsTheTargetsListeners) {
    InventoryItem_t slot;
    std::vector<uint16_t> seen;
    // Records the count at the moment of the call, which shows that the new content is already in
    // place when the listener runs.
    slot.SetListener([&seen](InventoryItem_t& s) { seen.push_back(s.count); });
    InventoryItem_t value(4, {}, 0, 12, {});
    value.SetListener([](InventoryItem_t&) { FAIL() << "the source's listener travels"; });
    slot = value;
    InventoryItem_t other(4, {}, 0, 3, {});
    slot = std::move(other);
    EXPECT_EQ(other.count, 0);
    slot.MoveAssign(slot); // a self move keeps the content
    // The copy gives 12, the move gives 3, and the self move calls the listener again with the
    // unchanged 3.
    EXPECT_EQ(seen, (std::vector<uint16_t>{12, 3, 3}));
    EXPECT_EQ(slot.count, 3);
}

TEST(InventoryStack, ConstructionFromPartsClearsHalfStacks) {
    struct Case {
        uint64_t id;
        uint16_t count;
        uint64_t wantId;
        uint16_t wantCount;
        bool wantItem;
    };
    // A stack needs both an id and a count. If either is 0, the constructor clears the other and
    // lets go of the definition, so 5 with count 0 ends as 0 and 0.
    for (const Case& c : std::initializer_list<Case>{{5, 3, 5, 3, true}, {5, 0, 0, 0, false}, {0, 3, 0, 0, false}}) {
        InventoryItem_t s(c.id, {1}, 7, c.count, SharedPointer<const Item>(new ItemDefault));
        EXPECT_EQ(s.id, c.wantId) << c.id << "/" << c.count;
        EXPECT_EQ(s.count, c.wantCount) << c.id << "/" << c.count;
        EXPECT_EQ(bool(s.item), c.wantItem) << c.id << "/" << c.count;
        // Flags and bytes stay as given, even when the id and count were cleared.
        EXPECT_EQ(s.flags, 7);
        EXPECT_EQ(s.data, Bytes{1});
    }
}

TEST(InventoryStack, MergeMovesUpToTheMaximumAndCallsBothListeners) {
    // All stacks share this one definition, including the one with id 6, so what keeps that pair
    // from merging is the id and not the definition.
    const SharedPointer<const Item> def(new ItemDefault);
    struct Case {
        uint64_t intoId;
        uint16_t into, from, max;
        Bytes intoData, fromData;
        bool merged;
        uint16_t intoAfter, fromAfter;
    };
    // In the first case 1024 - 1000 = 24 items fit, and 50 - 24 = 26 stay behind. A partial move
    // still counts as merged.
    for (const Case& c : std::vector<Case>{
             {5, 1000, 50, 1024, {}, {}, true, 1024, 26},
             {5, 1024, 50, 1024, {}, {}, false, 1024, 50},  // full already
             {0, 0, 50, 1024, {}, {9}, true, 50, 0},        // into an empty stack, bytes included
             {5, 10, 5, 1024, {1}, {2}, false, 10, 5},      // other bytes
             {6, 10, 5, 1024, {}, {}, false, 10, 5},        // another item
         }) {
        InventoryItem_t into(c.intoId, c.intoData, 0, c.into, def);
        InventoryItem_t from(5, c.fromData, 0, c.from, def);
        int intoCalls = 0, fromCalls = 0;
        into.SetListener([&](InventoryItem_t&) { ++intoCalls; });
        from.SetListener([&](InventoryItem_t&) { ++fromCalls; });
        EXPECT_EQ(into.Merge(from, c.max), c.merged) << c.into << "+" << c.from;
        EXPECT_EQ(into.count, c.intoAfter) << c.into << "+" << c.from;
        EXPECT_EQ(from.count, c.fromAfter) << c.into << "+" << c.from;
        // A refused merge changes neither stack and calls nobody. An accepted one calls each side
        // once, also when items are left over.
        EXPECT_EQ(intoCalls, c.merged ? 1 : 0);
        EXPECT_EQ(fromCalls, c.merged ? 1 : 0);
        // Only the merge into the empty stack uses up its source. The target then holds the
        // source's bytes, and the source is left empty, without bytes or definition.
        if (c.merged && c.fromAfter == 0) {
            EXPECT_EQ(into.data, c.fromData);
            EXPECT_TRUE(from.IsEmpty());
            EXPECT_FALSE(from.item);
            EXPECT_TRUE(from.data.empty());
        }
    }
}

TEST(InventoryStack, SplitTakesItemsOffOrNothing) {
    const SharedPointer<const Item> def(new ItemDefault);
    struct Case {
        uint16_t n;
        uint16_t left, taken;
    };
    // Asking for 0 items or for more than the 10 present takes nothing. There is no partial split:
    // 11 leaves the stack at 10 and does not hand out the 10 it has.
    for (const Case& c : std::initializer_list<Case>{{0, 10, 0}, {11, 10, 0}, {4, 6, 4}, {10, 0, 10}}) {
        InventoryItem_t s(5, {1, 2}, 3, 10, def);
        int calls = 0;
        s.SetListener([&](InventoryItem_t&) { ++calls; });
        InventoryItem_t part = s.Split(c.n);
        EXPECT_EQ(s.count, c.left) << c.n;
        EXPECT_EQ(part.count, c.taken) << c.n;
        EXPECT_EQ(calls, c.taken ? 1 : 0) << c.n;
        EXPECT_FALSE(part.HasListeners());
        // The part taken off has the same bytes and flags as the stack it came from. For a refused
        // split only its count and its lack of listeners are checked.
        if (c.taken) {
            EXPECT_EQ(part.data, (Bytes{1, 2}));
            EXPECT_EQ(part.flags, 3);
        }
        // Taking all 10 leaves an empty stack that has given up its bytes too.
        if (c.left == 0) {
            EXPECT_TRUE(s.IsEmpty());
            EXPECT_TRUE(s.data.empty());
        }
    }
}

// Bytes, and what they read as: each record kind written back byte for byte.
Bytes QuestLong(uint8_t type, uint64_t quest, uint64_t source) {
    // A record is 1 + 8 + 8 = 17 bytes long for type 5. Type 6 adds a two-byte objective, always 2
    // here, and is 19 bytes long.
    Bytes b{type};
    PutU64(b, quest);
    PutU64(b, source);
    if (type == 6)
        PutU16(b, 2);
    return b;
}

// The layout of a stack inside another record: id, data length, data, flags, count. That is 20
// bytes plus the data, so an empty stack still takes 20.
Bytes StackRecord(uint64_t id, const Bytes& data, uint16_t flags, uint16_t count) {
    Bytes b;
    PutU64(b, id);
    PutU64(b, data.size());
    b.insert(b.end(), data.begin(), data.end());
    PutU16(b, flags);
    PutU16(b, count);
    return b;
}

Bytes Refund() {
    // Both counts come before the entries: first two names with their amounts, then one stack.
    // Each name has its length in front, and the empty name is a valid one with length 0.
    Bytes b{2};
    PutU64(b, 7300);  // deadline
    PutU64(b, 42);    // character
    PutU64(b, 2);     // amounts
    PutU64(b, 1);     // items
    PutU64(b, 0);     // "" → 40
    PutU64(b, 40);
    PutU64(b, 4);
    b.insert(b.end(), {'g', 'e', 'm', 's'});
    PutU64(b, 3);
    return Cat(b, StackRecord(77, Durability(5), 1, 2));
}

// The slot name ends with a zero byte and has no length in front, unlike the names in a refund.
// The stack follows directly after that zero.
Bytes Upgrade(const std::string& slot, const Bytes& stack) {
    Bytes b{4};
    b.insert(b.end(), slot.begin(), slot.end());
    b.push_back(0);
    return Cat(b, stack);
}

Bytes Dungeon() {
    Bytes b{7, 'D', 'e', 'e', 'p', 0};
    PutU16(b, 3);
    PutU16(b, 4);
    b.push_back(1);
    PutU64(b, ~uint64_t(0));
    PutU64(b, 12);
    return b;
}

TEST(InstanceData, EveryKindReadsAndWritesByteForByte) {
    // The short forms start with 0 and 3 and have no source id, yet their records report types 5
    // and 6. The first byte and GetType therefore differ for them.
    Bytes shortQuest{0};
    PutU64(shortQuest, 11);
    Bytes shortObjective{3};
    PutU64(shortObjective, 11);
    PutU16(shortObjective, 2);
    struct Case {
        const char* what;
        Bytes bytes;
        uint8_t type;
    };
    for (const Case& c : std::vector<Case>{{"durability", Durability(99), 1},
                                           {"quest short", shortQuest, 5},
                                           {"quest long", QuestLong(5, 11, 3), 5},
                                           {"objective short", shortObjective, 6},
                                           {"objective long", QuestLong(6, 11, 3), 6},
                                           {"refund", Refund(), 2},
                                           {"free upgrade", Upgrade("Hilt", StackRecord(0, {}, 0, 0)), 4},
                                           {"installed upgrade", Upgrade("Hilt", StackRecord(120, {1}, 0x8000, 1)), 4},
                                           {"dungeon", Dungeon(), 7}}) {
        const auto records = InventoryItem_t::DeserializeData(c.bytes);
        ASSERT_EQ(records.size(), 1u) << c.what;
        EXPECT_EQ(records[0]->GetType(), c.type) << c.what;
        // GetSize leaves out the type byte: 8 for a durability record of nine bytes.
        EXPECT_EQ(records[0]->GetSize() + 1, c.bytes.size()) << c.what;
        EXPECT_EQ(InventoryItem_t::SerializeData(records), c.bytes) << c.what;
    }
    // Several records in a row, and the fields as read.
    const auto all = InventoryItem_t::DeserializeData(Cat(Cat(Refund(), QuestLong(6, 11, 3)), Dungeon()));
    // The casts below rely on the order in which the records were joined: refund, objective,
    // dungeon. The check also stops the test before an index could run past the end.
    ASSERT_EQ(all.size(), 3u);
    const auto& refund = static_cast<const InventoryItemVendorRefund&>(*all[0]);
    EXPECT_EQ(refund.deadline, 7300u);
    EXPECT_EQ(refund.characterId, 42u);
    EXPECT_EQ(refund.priceAmounts, (std::map<std::string, uint64_t>{{"", 40}, {"gems", 3}}));
    ASSERT_EQ(refund.priceItems.size(), 1u);
    EXPECT_EQ(refund.priceItems[0].id, 77u);
    EXPECT_EQ(refund.priceItems[0].count, 2);
    EXPECT_EQ(refund.priceItems[0].data, Durability(5));
    const auto& objective = static_cast<const InventoryItemQuestIDAndObjective&>(*all[1]);
    EXPECT_EQ(objective.sourceId, 3u);
    EXPECT_EQ(objective.objective, 2);
    const auto& dungeon = static_cast<const InventoryItemHeroicDungeonAccess&>(*all[2]);
    EXPECT_EQ(dungeon.dungeon, "Deep");
    EXPECT_EQ(dungeon.firstId, ~uint64_t(0));
}

TEST(InstanceData, LongQuestFormsOfTheOwnQuestComeBackShort) {
    // A source id with all bits set means that the quest itself is the source. Such a record is
    // written in the short form, so 17 bytes come back as 9, with the type byte 5 turned into 0.
    const auto records = InventoryItem_t::DeserializeData(QuestLong(5, 11, ~uint64_t(0)));
    ASSERT_EQ(records.size(), 1u);
    Bytes want{0};
    PutU64(want, 11);
    EXPECT_EQ(InventoryItem_t::SerializeData(records), want);
}

TEST(InstanceData, UnknownKindsEndTheListAndDamageGivesNothing) {
    Bytes cutObjective = QuestLong(6, 11, 3);
    cutObjective.resize(17); // cut after the source id
    Bytes hugeRefund{2};
    PutU64(hugeRefund, 1);
    PutU64(hugeRefund, 1);
    PutU64(hugeRefund, ~uint64_t(0) >> 1); // amounts no bytes could hold
    PutU64(hugeRefund, 0);
    Bytes longName = Refund();
    // The type byte and four numbers fill 33 bytes, and the first name's length and amount take 16
    // more, so the second length lies at 49 to 56. Byte 50 is its second highest, which turns the
    // length 4 into a huge number.
    longName[50] = 0xFF; // the second name's length runs past the end
    Bytes unterminated{4, 'H', 'i'};
    Bytes longStack = Upgrade("Hilt", StackRecord(120, {1}, 0, 1));
    // Six bytes for the type, the name and its zero, eight for the id, then seven to reach the
    // lowest byte of the data length. The length goes from 1 to 200, with only five bytes after
    // it.
    longStack[6 + 8 + 7] = 200; // a stack data length past the end
    struct Case {
        const char* what;
        Bytes bytes;
        size_t records;
    };
    // Two outcomes are kept apart. An unknown type byte ends the reading and the records before it
    // stay, as in the type 9 case. A known record that is cut or has a wrong length voids the
    // whole list, even a good record before it.
    for (const Case& c : std::vector<Case>{{"empty", {}, 0},
                                           {"first byte 8", Cat({8}, Durability(1)), 0},
                                           {"type 9 after a record", Cat(Durability(3), {9, 1, 2}), 1},
                                           {"objective cut", cutObjective, 0},
                                           {"durability cut", {1, 0, 0}, 0},
                                           {"record, then a cut one", Cat(Durability(3), {1, 0}), 0},
                                           {"refund counts beyond the bytes", hugeRefund, 0},
                                           {"refund name beyond the bytes", longName, 0},
                                           {"upgrade name without zero", unterminated, 0},
                                           {"upgrade stack beyond the bytes", longStack, 0}}) {
        EXPECT_EQ(InventoryItem_t::DeserializeData(c.bytes).size(), c.records) << c.what;
        // A damaged stack keeps its bytes: nothing is rewritten from the empty parse.
        InventoryItem_t stack(5, c.bytes, 0, 1, {});
        stack.RemoveInvalidData({42, 0});
        // This covers the type 9 case as well: one record parses there, and the unread bytes 9, 1,
        // 2 must still be in the stack afterwards.
        EXPECT_EQ(stack.data, c.bytes) << c.what;
    }
}

TEST(InstanceData, ExpiredOrForeignRefundsAreDroppedFromTheBytes) {
    struct Case {
        uint64_t character, playTime;
        bool kept;
    };
    // The refund was built for character 42 with the deadline 7300. The deadline itself still
    // counts as in time and 7301 does not, while another character loses the refund even at play
    // time 0.
    for (const Case& c : std::initializer_list<Case>{{42, 7300, true}, {42, 7301, false}, {43, 0, false}}) {
        InventoryItem_t stack(5, Cat(Durability(8), Refund()), 0, 1, {});
        ASSERT_EQ(stack.GetData().size(), 2u);
        stack.RemoveInvalidData({c.character, c.playTime});
        // Only the refund is cut out. The durability record in front of it keeps its bytes.
        EXPECT_EQ(stack.data, c.kept ? Cat(Durability(8), Refund()) : Durability(8)) << c.character << "@" << c.playTime;
        EXPECT_EQ(stack.GetData().size(), c.kept ? 2u : 1u);
    }
}

TEST(InstanceData, NewBytesDropTheParsedRecords) {
    InventoryItem_t stack(5, Durability(8), 0, 1, {});
    // Parses once before the bytes change. If those records were kept, the last check would still
    // find one instead of two.
    ASSERT_EQ(stack.GetData().size(), 1u);
    Bytes replacement = Cat(Durability(1), Durability(2));
    stack.SetRawData(replacement);
    EXPECT_EQ(replacement, Durability(8)); // the caller gets the old bytes
    EXPECT_EQ(stack.GetData().size(), 2u);
}

} // namespace
