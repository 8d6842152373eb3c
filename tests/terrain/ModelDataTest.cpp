// The extra data of placed models: text and loot record bodies, hostile bodies, the stored
// stacks of both file layouts and the stacks each character sees.
#include <gtest/gtest.h>

#include "items/Item.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainModel.h"
#include "terrain/TerrainRecords.h"
#include "tests/support/WireBytes.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/terrain/TestItem.h"

namespace model_data_test {
namespace {

// The buffer has exactly the size the record announces, so comparing the result with expected
// bytes also checks GetSerializedSize. A failed Serialize marks the test as failed but does not
// end it.
std::vector<uint8_t> Written(const AdditionalModelData_t& record) {
    std::vector<uint8_t> out(record.GetSerializedSize());
    EXPECT_TRUE(record.Serialize(out));
    return out;
}

// On the wire a stack takes 20 bytes plus its data: id and data length with 8 bytes each, then two
// 16-bit values, the count last.
InventoryItem_t Stack(uint64_t id, uint16_t count, std::vector<uint8_t> data = {}, uint16_t flags = 0) {
    InventoryItem_t s;
    s.id = id, s.count = count, s.flags = flags, s.data = std::move(data);
    return s;
}

} // namespace

TEST(ModelTextRecord, TextUpToItsZeroByteAndTheBodyKept) {
    struct Case {
        std::vector<uint8_t> body;
        uint8_t kind;
        std::string text;
    };
    // The first byte is the kind and the text runs to the zero byte or the end of the body. In the
    // first case the 9 behind the zero byte is no part of the text, yet it must reappear when the
    // record is written. An empty body reads as kind 0 and stays empty instead of gaining a kind
    // byte.
    for (const Case& c : std::initializer_list<Case>{
             {Wire().U8(2).Zero("Welcome").U8(9).bytes, 2, "Welcome"},
             {Wire().U8(1).Text("no end").bytes, 1, "no end"},
             {{}, 0, ""},
             {{5}, 5, ""},
         }) {
        AdditionalModelDataText_t text;
        text.Deserialize(c.body);
        EXPECT_EQ(text.kind, c.kind);
        EXPECT_EQ(text.text, c.text);
        EXPECT_EQ(Written(text), c.body) << "written back unchanged";
    }
}

TEST(ModelLootRecord, RoundTripOfEveryPartAndItsSize) {
    AdditionalModelDataLoot_t loot;
    EXPECT_EQ(Written(loot), std::vector<uint8_t>(40, 0)) << "five zero counts";
    // Each part gets different content, so that parts written in the wrong order or with the wrong
    // size cannot pass the checks below.
    loot.personalLoot[7] = {Stack(100, 3, {1, 2}), Stack(101, 1)};
    loot.groupLoot[9] = {{Stack(102, 2), AdditionalModelDataLoot_t::kAnyLooter}};
    loot.namedValues[7] = {{"gold", 12}};
    // The set of looters is left empty on purpose: it is not stored with the settings but derived
    // from looterGroups on reading.
    loot.groupSettings[9] = {{}, 1, 2, 7};
    loot.looterGroups = {{7, 9}, {8, 44}};
    const std::vector<uint8_t> bytes = Written(loot);
    // Personal loot takes key and stack count (16), then 20 + 2 and 20 bytes of stacks. A group
    // stack adds 8 bytes for its owner: 28. The named value is "gold" with its zero byte and an 8
    // byte number: 4 + 9. Each looter pair takes 16. Together with the 40 bytes of counts that is
    // 221.
    EXPECT_EQ(bytes.size(), 40u + (16 + 22 + 20) + (16 + 28) + (16 + 4 + 9) + 18 + 32);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 40),
              Wire().U64(1).U64(1).U64(1).U64(1).U64(2).bytes);

    AdditionalModelDataLoot_t read;
    read.Deserialize(bytes);
    // Equal bytes prove that nothing was lost, but not that values landed in the right fields; the
    // checks after this look at the fields themselves.
    EXPECT_EQ(Written(read), bytes);
    ASSERT_EQ(read.personalLoot[7].size(), 2u);
    EXPECT_EQ(read.personalLoot[7][0].data, (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(read.groupLoot[9][0].owner, AdditionalModelDataLoot_t::kAnyLooter);
    EXPECT_EQ(read.groupSettings[9].looters, (std::set<uint64_t>{7})) << "rebuilt from the looter groups";
    EXPECT_EQ(read.looterGroups.at(8), 44u) << "kept though its group has no settings";
    EXPECT_EQ(read.namedValues[7].at("gold"), 12u);
}

TEST(ModelLootRecord, HostileBodiesReadOnlyWhatTheBytesHold) {
    struct Case {
        const char* what;
        std::vector<uint8_t> body;
        size_t personalStacks; // stacks read for character 1
    };
    // One complete stack of 20 bytes without data. Cases that put it before the broken part expect
    // it to survive.
    const std::vector<uint8_t> oneStack = Wire().U64(5).U64(0).U16(0).U16(1).bytes;
    // Reading stops where the bytes end and keeps what was complete until then. With 2^62 stacks
    // announced and one present, one is kept; a second stack whose data length exceeds the rest is
    // dropped whole. A header shorter than 40 bytes gives an empty record.
    for (const Case& c : std::initializer_list<Case>{
             {"huge counts, nothing behind them", Wire().U64(~0ull).U64(~0ull).U64(~0ull).U64(~0ull).U64(~0ull).bytes, 0},
             {"a stack count beyond the bytes", Wire().U64(1).U64(0).U64(0).U64(0).U64(0).U64(1).U64(1ull << 62).Raw(oneStack).bytes, 1},
             {"a data length beyond the bytes", Wire().U64(1).U64(0).U64(0).U64(0).U64(0).U64(1).U64(2).Raw(oneStack).U64(6).U64(~0ull).U16(0).U16(1).bytes, 1},
             {"a header cut short", Wire().U64(1).U64(0).bytes, 0},
             {"a key without its end", Wire().U64(0).U64(0).U64(1).U64(0).U64(0).U64(1).U64(1).Text("gold").bytes, 0},
         }) {
        AdditionalModelDataLoot_t loot;
        loot.Deserialize(c.body);
        // Looked up with find, since operator[] would add an empty entry and change the size
        // measured below.
        auto own = loot.personalLoot.find(1);
        EXPECT_EQ(own == loot.personalLoot.end() ? 0 : own->second.size(), c.personalStacks) << c.what;
        EXPECT_TRUE(loot.groupLoot.empty()) << c.what;
        // Bounds what a body can make the record hold: the five counts plus no more than the bytes
        // that came in, whatever the counts claim.
        EXPECT_LE(Written(loot).size(), 40u + c.body.size()) << c.what;
    }
}

TEST(ModelLootRecord, WhoHasLootLeft) {
    AdditionalModelDataLoot_t loot;
    loot.looterGroups = {{1, 10}, {2, 10}, {3, 11}};
    loot.personalLoot[1] = {Stack(5, 1)};
    // A named value alone counts as loot, without a stack.
    loot.namedValues[3] = {{"x", 1}};
    loot.personalLoot[4] = {Stack(5, 1)}; // not a looter
    EXPECT_TRUE(loot.HasLootFor(1));
    // Character 2 shares group 10 with character 1, but personal loot of one member is no loot for
    // another.
    EXPECT_FALSE(loot.HasLootFor(2));
    EXPECT_TRUE(loot.HasLootFor(3));
    EXPECT_FALSE(loot.HasLootFor(4));
    loot.groupLoot[10] = {{Stack(6, 1), 2}};
    EXPECT_TRUE(loot.HasLootFor(2)) << "its group's loot";
    EXPECT_TRUE(loot.MayBeLootedBy(2));
}

TEST(ModelStoredItems, OldAndCurrentLayouts) {
    TerrainRecords::ModelDesc_t desc;
    // Version 4: stacks one after another; 41 bytes are two stacks and a byte left over.
    const std::vector<uint8_t> old = Wire().U64(5).U64(0).U16(3).U16(2).U64(6).U64(0).U16(0).U16(0).U8(1).bytes;
    // The byte left over does not make the parse fail.
    EXPECT_TRUE(desc.ParseAdditionalData(old, 4));
    ASSERT_EQ(desc.items.size(), 2u);
    EXPECT_EQ(desc.items[0].id, 5u);
    EXPECT_EQ(desc.items[0].count, 2u);
    EXPECT_EQ(desc.items[1].id, 0u) << "a stack of count 0 keeps no id";
    EXPECT_FALSE(desc.itemLists);
    // The current layout: counts first; a count beyond the bytes is refused, not looped on.
    EXPECT_TRUE(desc.ParseAdditionalData(Wire().U64(1).U64(1).U64(0).U64(0).U16(0).U16(4).U64(9).U64(0).bytes, 6));
    // The bytes are one stack and one list, then the stack with id 0 and count 4, then list key 9
    // with no stacks. The same desc is parsed again, so the stacks of the old layout must be
    // replaced, not extended.
    EXPECT_EQ(desc.items[0].count, 0u) << "id 0 keeps no count";
    ASSERT_TRUE(desc.itemLists);
    EXPECT_TRUE(desc.itemLists->at(9).empty());
    EXPECT_FALSE(desc.ParseAdditionalData(Wire().U64(1ull << 60).U64(0).bytes, 6));
    // A refused parse leaves no stacks of the previous one behind.
    EXPECT_TRUE(desc.items.empty());
}

// A generated model takes its saved state back as the chunk file wrote it: the stored stacks, the
// raw data with its records, and the state but for the orientation the placement gives.
TEST(ModelStoredItems, ASavedStateComesBackWholeOnAFreshPlacement) {
    TerrainRecords::ModelDesc_t played;
    // The empty second stack has to come back too, because a stack's position in the list is its
    // storage slot.
    played.items = {Stack(41, 20), Stack(0, 0)};
    TerrainRecords::ModelStateOverride_t saved;
    saved.extraData = played.SerializeAdditionalData();
    saved.rawData = Wire().U8(uint8_t(AdditionalModelData_t::kTypeText)).U64(3).Text("abc").bytes;
    // Each pair is the stored state and the state wanted. The fresh placement brings orientation
    // 0x1: it replaces the stored 0x2 in the first pair and the stored 0 in the second, while
    // 0x20, 0x4 and bit 36 are taken over.
    for (const auto& [stored, want] : std::initializer_list<std::pair<uint64_t, uint64_t>>{
             {0x20 | 0x4 | 0x2, 0x20 | 0x4 | 0x1}, {(1ull << 36) | 0x20 | 0x4, (1ull << 36) | 0x20 | 0x4 | 0x1}}) {
        TerrainRecords::ModelDesc_t placed(nullptr, nullptr, 0x1, TerrainRecords::ModelDesc_t::kSourceGenerated, {});
        saved.state = stored;
        placed.ApplyStoredState(saved, 6);
        // Neither stored state contains the raw data bit; it is set because raw data came along.
        EXPECT_EQ(placed.state, want | TerrainRecords::ModelDesc_t::kStateHasRawData) << stored;
        ASSERT_EQ(placed.items.size(), 2u);
        EXPECT_EQ(placed.items[0].id, 41u);
        EXPECT_EQ(placed.items[0].count, 20u);
        EXPECT_EQ(placed.rawData, saved.rawData);
        EXPECT_EQ(placed.additionalModelData.size(), 1u) << "the records follow the raw data";
    }
}

TEST(ModelStoredItems, WhatEachCharacterSees) {
    SharedPointer<Item> item = TestItem(900, Item::TypeModel);
    static_cast<ItemModel&>(*item).storageSlotCount = 3;
    TerrainRecords::ModelDesc_t shared;
    shared.item = item;
    shared.generatedItems = {Stack(5, 2)};
    // One generated stack and three slots: the list starts as the template and is filled up with
    // empty stacks to three.
    EXPECT_EQ(shared.GetLootFor(1).size(), 3u) << "the template, grown to the slot count";
    EXPECT_EQ(shared.GetLootFor(1)[0].id, 5u);

    TerrainRecords::ModelDesc_t personal = shared;
    // The copy was taken after GetLootFor had filled the shared list, so that list is cleared
    // before the per-character case starts.
    personal.items.clear();
    personal.state |= TerrainRecords::ModelDesc_t::kStateStorageLocked;
    // GetLootFor returns the stored list itself, so this write lasts. Character 2 still gets the
    // template's count of 2, and asking again for character 1 does not refill the stack.
    personal.GetLootFor(1)[0].count = 0;
    EXPECT_EQ(personal.GetLootFor(2)[0].count, 2u) << "each character its own copy";
    EXPECT_EQ(personal.GetLootFor(1)[0].count, 0u);
}

TEST(ModelExtraData, RecordsOfTheDataBytes) {
    std::vector<uint8_t> loot(40, 0);
    // Each record is a kind byte, an 8 byte body length and the body. The text body has 3 bytes:
    // its own kind 0, the letter and the zero byte. The last record has the unknown kind 7 and no
    // body.
    const std::vector<uint8_t> raw = Wire().U8(0).U64(3).U8(0).Zero("A").U8(1).U64(40).Raw(loot).U8(7).U64(0).bytes;
    TerrainRecords::ModelDesc_t desc({}, {}, 0, 0, raw);
    ASSERT_EQ(desc.additionalModelData.size(), 2u) << "an unknown kind ends the list";
    EXPECT_EQ(static_cast<AdditionalModelDataText_t&>(*desc.additionalModelData[0]).text, "A");
    EXPECT_EQ(desc.additionalModelData[1]->type, AdditionalModelData_t::kTypeLoot);
    EXPECT_TRUE(desc.state & TerrainRecords::ModelDesc_t::kStateHasRawData);
    TerrainRecords::ModelDesc_t unknown({}, {}, 0, 0, Wire().U8(7).U64(0).bytes);
    EXPECT_TRUE(unknown.additionalModelData.empty());
    EXPECT_EQ(unknown.rawData.size(), 9u) << "the bytes are kept";
}

TEST(ModelExtraData, RebuiltBytesFollowTheRecords) {
    std::vector<uint8_t> loot(40, 0);
    // A text without its zero byte and an empty loot record: written back exactly.
    const std::vector<uint8_t> raw = Wire().U8(0).U64(3).U8(2).Text("ab").U8(1).U64(40).Raw(loot).bytes;
    TerrainRecords::ModelDesc_t desc({}, {}, 0, 0, raw);
    desc.RebuildRawData();
    EXPECT_EQ(desc.rawData, raw);
    // A changed loot record is written with its new size; no records leave no bytes and bit 18 clear.
    static_cast<AdditionalModelDataLoot_t&>(*desc.additionalModelData[1]).looterGroups[5] = 9;
    // Editing a record leaves rawData as it was until this call. The new looter pair adds 16
    // bytes, so the length goes from 40 to 56 and the fifth count from 0 to 1.
    desc.RebuildRawData();
    EXPECT_EQ(desc.rawData, Wire().U8(0).U64(3).U8(2).Text("ab").U8(1).U64(56)
                                .U64(0).U64(0).U64(0).U64(0).U64(1).U64(5).U64(9).bytes);
    desc.additionalModelData.clear();
    desc.RebuildRawData();
    EXPECT_TRUE(desc.rawData.empty());
    EXPECT_FALSE(desc.state & TerrainRecords::ModelDesc_t::kStateHasRawData);
}

}  // namespace model_data_test
