/*
 * Reads loot tables and loot lists from XML text and checks what the parsers keep, then generates
 * drops from seeded generators and compares them with fixed results. A successful drop takes two
 * draws, one for the amount and one for the table entry, and a heroic dungeon record takes a
 * third. Tables live in a shared registry that the tests fill through their DefinitionData_f
 * before they look one up.
 */
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "items/InstanceData.h"
#include "items/InventoryItem.h"
#include "items/Item.h"
#include "tests/world/npcs/definitions/DefinitionTestSupport.h"

namespace {

// An odd factor, so no product with a nonzero 64-bit number wraps to 0, a state an xorshift
// generator never leaves. Products wrap at 64 bits: kGolden * 2 is 0x3C6EF372FE94F82A.
constexpr uint64_t kGolden = 0x9E3779B97F4A7C15;

// The table the rolls below draw from: a plain item for every level, a weapon of levels 5 to 10,
// and a plank from level 11 on with a large amount factor.
constexpr const char* kMixedTable = R"(
  <table ID="Mixed" DropByWeaponType="yes">
    <item ID="40" Flags="0x11234"/>
    <item ID="100" Flags="7" MinLevel="5" MaxLevel="10" ProbabilityFactor="2"/>
    <item ID="41" MinLevel="11" AmountFactor="1000" ForcePersonalLoot="1"/>
    <item ID="0" MinLevel="1"/>
    <note ID="40"/>
  </table>)";

// Parses the root element of `xml` as a loot list. The check is an EXPECT because gtest's ASSERT
// macros need a function that returns void. The document is gone once this returns, so the list
// must not point into it.
LootList_t ParseLoot(const char* xml) {
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(xml));
    return LootTable::ParseLootList(document.first_child());
}

// The weapon callback leaves the generator alone, so it adds no draw to the states checked below,
// and 0xBEEF differs from every Flags value in the tables, so its result can't be mistaken for an
// entry's flags.
uint16_t WeaponFlags(const Item&, XOrShift_RNG_64&) { return 0xBEEF; }

TEST(LootTable, LoaderReadsEntriesAndKeepsTheFirstTableOfAnId) {
    DefinitionData_f data;
    // The second "Mixed" has a single entry, so the count of 3 below also shows that it neither
    // replaced nor extended the first.
    ASSERT_TRUE(data.LoadLootTables(std::string(kMixedTable) + R"(
      <table ID="Mixed"><item ID="41"/></table>
      <table><item ID="40"/></table>
      <other ID="Other" DropByWeaponType=""><item ID="40" MinLevel="" Data="HeroicDungeonAccess" Data="Second"/></other>)"));
    SharedPointer<const LootTable> mixed = LootTable::GetLootTable("Mixed");
    ASSERT_TRUE(mixed);
    EXPECT_TRUE(mixed->dropByWeaponType);
    ASSERT_EQ(mixed->entries.size(), 3u) << "an entry with ID 0 and other children are not entries";
    const LootTable::Entry_t& plain = mixed->entries[0];
    EXPECT_EQ(plain.itemID, 40u);
    EXPECT_EQ(plain.flags, 0x1234) << "the low 16 bits";
    EXPECT_EQ(plain.minLevel, 0u);
    EXPECT_EQ(plain.maxLevel, UINT32_MAX);
    EXPECT_EQ(plain.probabilityFactor, 1.0);
    EXPECT_EQ(plain.amountFactor, 1);
    EXPECT_EQ(mixed->entries[1].probabilityFactor, 2.0);
    EXPECT_EQ(mixed->entries[2].amountFactor, 1000);
    EXPECT_TRUE(mixed->entries[2].forcePersonalLoot);

    SharedPointer<const LootTable> other = LootTable::GetLootTable("Other");
    ASSERT_TRUE(other) << "any element name is a table";
    EXPECT_FALSE(other->dropByWeaponType);
    EXPECT_EQ(other->entries[0].minLevel, 0u) << "an empty attribute reads as 0";
    EXPECT_EQ(other->entries[0].data, std::vector<std::string>{"Second"}) << "each Data replaces the list";
    // The file also held a table without an ID, yet nothing can be found under the empty name.
    EXPECT_FALSE(LootTable::GetLootTable(""));
    EXPECT_FALSE(LootTable::GetLootTable("Nope"));
}

TEST(LootTable, MissingOrBrokenFileRegistersNothing) {
    DefinitionData_f data;
    EXPECT_FALSE(LootTable::Initialize(data.Folder()));
    // Both elements stay open, so the parse fails as a whole and table A is not registered,
    // although its start tag is well formed.
    data.Put("loottables.xml", "<lootTables><table ID=\"A\">");
    EXPECT_FALSE(LootTable::Initialize(data.Folder()));
    EXPECT_FALSE(LootTable::GetLootTable("A"));
}

TEST(LootTable, LootListsKeepAcceptedAmountsAndDropTheRest) {
    DefinitionData_f data;
    ASSERT_TRUE(data.LoadLootTables(kMixedTable));
    // Of item 41's four amounts, Num 0 and Probability 0 are dropped, and 65537 keeps its low 16
    // bits: 65537 - 65536 = 1. Item 40 is left without an amount and goes too, as do the unknown
    // table, ID 0 and the foreign element, which leaves two.
    LootList_t list = ParseLoot(R"(<loot>
        <item ID="41" Flags="3"><a Num="2" Probability="0.5"/><b Num="0" Probability="1"/>
                                <c Num="4" Probability="0"/><d Num="65537" Probability="0.25"/></item>
        <lootTable ID="Mixed"><n Num="1" Probability="1"/></lootTable>
        <lootTable ID="Unknown"><n Num="1" Probability="1"/></lootTable>
        <item ID="0"><n Num="1" Probability="1"/></item>
        <item ID="40"><n Num="0" Probability="1"/></item>
        <junk ID="40"><n Num="1" Probability="1"/></junk>
      </loot>)");
    ASSERT_EQ(list.size(), 2u);
    // A loot item is wrapped in a one-entry table of its own, so items and table references can be
    // rolled the same way.
    const LootTable& single = *list[0].first;
    ASSERT_EQ(single.entries.size(), 1u);
    EXPECT_EQ(single.entries[0].itemID, 41u);
    EXPECT_EQ(single.entries[0].flags, 3);
    EXPECT_EQ(single.entries[0].minLevel, 1u) << "a loot item drops from level 1 on";
    EXPECT_EQ(list[0].second, (LootTable::Amounts_t{{2, 0.5}, {1, 0.25}})) << "Num keeps 16 bits";
    EXPECT_EQ(list[1].first, LootTable::GetLootTable("Mixed"));
    EXPECT_EQ(list[1].second, (LootTable::Amounts_t{{1, 1.0}}));

    // The item loader's reader answers an empty list as none.
    LootListReader reader;
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(R"(<a><loot><lootTable ID="Unknown"><n Num="1" Probability="1"/></lootTable></loot>
                                        <loot><lootTable ID="Mixed"><n Num="1" Probability="1"/></lootTable></loot></a>)"));
    // The unknown table leaves this list empty, which the reader reports as a null pointer, so the
    // pointer is what to test and not the size.
    EXPECT_FALSE(reader.ParseLootList(document.first_child().first_child()));
    std::shared_ptr<const LootList_t> read = reader.ParseLootList(document.first_child().last_child());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), 1u);
}

TEST(LootTable, GenerateLootFromFixedGeneratorStates) {
    DefinitionData_f data;
    ASSERT_TRUE(data.LoadLootTables(kMixedTable));
    // The temporary pointer ends with this statement. The reference stays good only while the
    // registry holds the table, so nothing may reload the tables during the loop.
    const LootTable& table = *LootTable::GetLootTable("Mixed");
    // u below 0.5 gives 1, u from there to 0.75 gives 2, and the remaining quarter gives nothing.
    const LootTable::Amounts_t halfAndQuarter{{1, 0.5}, {2, 0.25}};
    const LootTable::Amounts_t hundred{{100, 1.0}};
    // Expected values follow the written-down draws: u = state * 2^-64 walked against the
    // amounts, then r = u' * (sum of the candidates' factors) walked against the candidates.
    struct Case {
        uint64_t seed;
        const LootTable::Amounts_t* amounts;
        uint32_t level;
        bool dropped;
        uint64_t item;
        uint16_t count;
        uint16_t flags;
        bool personal;
        uint64_t stateAfter; // 0: not checked
    };
    // In the second row the last state is about 0.796 * 2^64. At level 10 the factors are 1 for
    // item 40 and 2 for item 100, so r = 0.796 * 3 = 2.39 lies past 1 and picks item 100. In the
    // fourth row 0.111 * 3 = 0.33 picks item 40. At level 20 item 41 is a candidate in place of
    // item 100 and the sum is 2.
    const Case cases[] = {
        {kGolden * 1, &halfAndQuarter, 10, false, 0, 0, 0, false, 0}, // u = 0.86: nothing drops
        {kGolden * 2, &halfAndQuarter, 10, true, 100, 2, 0xBEEF, false, 0xcbe1dd7204dcc0ec}, // weapon: callback flags
        {kGolden * 2, &halfAndQuarter, 20, true, 41, 2000, 0, true, 0},
        {kGolden * 5, &halfAndQuarter, 10, true, 40, 2, 0x1234, false, 0x1c59458f94ced3cc},
        {kGolden * 4, &hundred, 20, true, 41, 65535, 0, true, 0x95c7bae409bb81d9}, // 100 x 1000 saturates
        {kGolden * 4, &halfAndQuarter, 10, true, 100, 1, 0xBEEF, false, 0},
    };
    for (const Case& c : cases) {
        XOrShift_RNG_64 rng(c.seed);
        InventoryItem_t stack;
        SharedPointer<const Item> item;
        bool personal = false;
        const bool dropped =
            table.GenerateLoot(rng, *c.amounts, stack, item, c.level, c.level, WeaponFlags, personal);
        SCOPED_TRACE(testing::Message() << std::hex << c.seed << std::dec << " level " << c.level);
        ASSERT_EQ(dropped, c.dropped);
        if (c.stateAfter) {
            EXPECT_EQ(rng.GetState(), c.stateAfter) << "two draws";
        }
        if (!dropped) {
            EXPECT_TRUE(stack.IsEmpty());
            continue;
        }
        EXPECT_EQ(stack.id, c.item);
        EXPECT_EQ(stack.count, c.count);
        EXPECT_EQ(stack.flags, c.flags);
        EXPECT_TRUE(stack.data.empty());
        EXPECT_EQ(stack.item, item);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->id, c.item);
        EXPECT_EQ(personal, c.personal);
    }
}

TEST(LootTable, GenerateLootLevelFilterAndFailures) {
    DefinitionData_f data;
    ASSERT_TRUE(data.LoadLootTables(R"(
      <table ID="Exact"><item ID="40" MinLevel="10" MaxLevel="10"/><item ID="41" MinLevel="11"/></table>
      <table ID="Ghost"><item ID="999"/></table>)"));
    const LootTable::Amounts_t always{{1, 1.0}};
    // Each roll starts a fresh generator from the same seed, so results differ only by table and
    // level range. The first draw from this seed is 0.86, below the probability of 1.0, so an
    // amount is always found.
    auto roll = [&](const LootTable& table, uint32_t low, uint32_t high, InventoryItem_t& stack,
                    SharedPointer<const Item>& item) {
        XOrShift_RNG_64 rng(kGolden);
        bool personal = false;
        return table.GenerateLoot(rng, always, stack, item, low, high, WeaponFlags, personal);
    };
    const LootTable& exact = *LootTable::GetLootTable("Exact");
    InventoryItem_t stack;
    SharedPointer<const Item> item;
    ASSERT_TRUE(roll(exact, 10, 10, stack, item));
    EXPECT_EQ(stack.id, 40u) << "10..10 takes MinLevel 10 MaxLevel 10, not MinLevel 11";
    ASSERT_TRUE(roll(exact, 50, 50, stack, item));
    EXPECT_EQ(stack.id, 41u) << "no MaxLevel: every level from MinLevel up";
    const InventoryItem_t before = stack;
    // Levels 0 to 9 reach neither entry, since one needs exactly 10 and the other at least 11.
    EXPECT_FALSE(roll(exact, 0, 9, stack, item)) << "no candidate";
    EXPECT_EQ(stack.id, before.id);

    // A loot item without MinLevel does not drop for level 0.
    LootList_t list = ParseLoot(R"(<loot><item ID="40"><n Num="1" Probability="1"/></item></loot>)");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_FALSE(roll(*list[0].first, 0, 0, stack, item));
    // This success leaves item 40 in the stack, which the last check of the test depends on.
    EXPECT_TRUE(roll(*list[0].first, 1, 1, stack, item));

    // Starting from a non-null definition keeps the check for clearing from passing by accident.
    // Item 999 is the table's only candidate but has no definition.
    item = ItemManager::GetItem(40);
    EXPECT_FALSE(roll(*LootTable::GetLootTable("Ghost"), 1, 1, stack, item)) << "unknown item";
    EXPECT_FALSE(item) << "the definition is cleared";
    EXPECT_EQ(stack.id, 40u) << "the stack is left as it was";
}

TEST(LootTable, HeroicDungeonAccessIsDrawnAmongSmallDungeons) {
    DefinitionData_f data;
    ASSERT_TRUE(data.LoadLootTables(R"(<table ID="Key"><item ID="40" Data="HeroicDungeonAccess"/></table>
                                       <table ID="Odd"><item ID="40" Data="heroicDungeonAccess"/></table>)"));
    const LootTable::Amounts_t always{{1, 1.0}};
    auto roll = [&](const char* id, InventoryItem_t& stack, XOrShift_RNG_64& rng) {
        SharedPointer<const Item> item;
        bool personal = false;
        return LootTable::GetLootTable(id)->GenerateLoot(rng, always, stack, item, 1, 1, WeaponFlags, personal);
    };
    {
        XOrShift_RNG_64 rng(kGolden * 2);
        InventoryItem_t stack;
        ASSERT_TRUE(roll("Key", stack, rng));
        EXPECT_TRUE(stack.data.empty()) << "no dungeon registered: the stack keeps its data";
    }
    // The tables are not loaded again, so dungeons are looked up when a drop is generated and not
    // when its table is read. Raid with its 20 is left out of the choice, so index 2 is Vault; if
    // Raid counted, index 2 would be Raid.
    data.objects.dungeons = {{"Crypt", 5}, {"Deep Hall", 3}, {"Raid", 20}, {"Vault", 1}};
    // After the two draws the state is 0xcbe1dd7204dcc0ec; a uniform index in [0, 3) from it is 2.
    XOrShift_RNG_64 rng(kGolden * 2);
    InventoryItem_t stack;
    ASSERT_TRUE(roll("Key", stack, rng));
    EXPECT_EQ(rng.GetState(), 0xf40b9d23cb22c26dull) << "one draw for the pick";
    InventoryItem_t::DataList records = InventoryItem_t::DeserializeData(stack.data);
    auto access = InstanceData::RecordsOf<InventoryItemHeroicDungeonAccess>(records);
    ASSERT_EQ(access.size(), 1u);
    EXPECT_EQ(access[0]->dungeon, "Vault");
    EXPECT_EQ(access[0]->first, 0);
    EXPECT_EQ(access[0]->second, 0);
    EXPECT_EQ(access[0]->flag, 1);
    EXPECT_EQ(access[0]->firstId, ~uint64_t(0));
    EXPECT_EQ(access[0]->secondId, ~uint64_t(0));

    // The seed is the same as above, so the lower-case h is the only difference from the roll that
    // produced a record.
    XOrShift_RNG_64 other(kGolden * 2);
    InventoryItem_t plain;
    ASSERT_TRUE(roll("Odd", plain, other));
    EXPECT_TRUE(plain.data.empty()) << "only the exact word asks for access";
}

} // namespace
