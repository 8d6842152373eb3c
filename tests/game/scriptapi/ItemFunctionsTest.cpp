/*
 * Runs the item, loot, profession and inventory-batch functions as short Lua snippets and compares
 * their results as text. The fixture loads small XML definitions and leaves the player three
 * usable bag slots, so free room can be counted by hand. A test changes game state under the
 * owner's lock, lets go of it, then runs a snippet through Call. Besides the returned values, the
 * batch tests check the slots and the packets the player was sent.
 */
#include <gtest/gtest.h>

#include <string>

#include "items/ItemHandle.h"
#include "items/ItemDefinitions.h"
#include "items/PlayerInventory.h"
#include "items/Professions.h"
#include "net/packets/ItemPackets.h"
#include "tests/game/scriptapi/ScriptWorld.h"
#include "tests/items/ItemTestSupport.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/npcs/definitions/LootTable.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerRecordAccess.h"
#include "world/players/PlayerRecords.h"

namespace {

constexpr uint64_t kGem = 940;
constexpr uint64_t kBread = 945;  // stacks of 10
constexpr uint64_t kBasalt = 103; // a block that can carry ore
constexpr uint64_t kIron = 150;   // ore number 5

// The player's general bags: bag 7 with two slots, bag 0 with one, the others closed.
class ItemFunctions : public ScriptWorld_f {
protected:
    // The item load must come before the first Stack, which asks ItemManager for the definition.
    // The packets sent so far are thrown away last, so a test sees just its own.
    void SetUp() override {
        ScriptWorld_f::SetUp();
        items.Put("armortypes.xml", kTestArmorTypes);
        items.Load(R"(<item Name="Gem" ID="940" Type="item" Quality="rare"/>
            <item Name="Bread" ID="945" Type="food"><stackSize>10</stackSize></item>
            <item Name="Stone" ID="101" Type="block"><blockType>solid</blockType><blockID>1</blockID></item>
            <item Name="Basalt" ID="103" Type="block"><blockType>solid</blockType><blockID>3</blockID><canContainOre/></item>
            <item Name="Iron" ID="150" Type="ore"><oreID>5</oreID></item>
            <item Name="Hood" ID="1" Type="armor" MinLevel="7"><armor Type="Plate"/></item>)");
        items.Put("loottables.xml", R"(<lootTables><lootTable ID="Gems"><item ID="940" AmountFactor="3"/></lootTable>
            <lootTable ID="Breads"><item ID="945" AmountFactor="3"/></lootTable>
            <lootTable ID="High"><item ID="940" MinLevel="20"/></lootTable></lootTables>)");
        ASSERT_TRUE(LootTable::Initialize(items.Folder()));
        items.Put("professions.xml", R"(<P><profession ID="1" Name="Mining"/><profession ID="2" Name="Cooking"/></P>)");
        ASSERT_TRUE(LoadProfessions(items.Folder()));
        InventoryTest::SetUpInventory(*player, 10);
        {
            LOCK lock(PlayerMutex(*player));
            for (uint8_t bag = 0; bag < 8; ++bag)
                InventoryOf(*player).bags[bag].slotCount = 0;
            InventoryOf(*player).bags[7].slotCount = 2;
            InventoryOf(*player).bags[0].slotCount = 1;
            Bag(7, 1) = Stack(kGem, 4);
            Bag(0, 0) = Stack(kBasalt, 9, 5);
        }
        NameCharacter("me", Self());
        NameCharacter("npc", npc);
        InventoryTest::TakeSent(*player);
    }
    // The loot tables and professions are not members of the fixture, so they have to be emptied
    // by hand or the next test would find them filled.
    void TearDown() override {
        InventoryTest::TakeSent(*player);
        LootTable::ClearAll();
        ResetProfessions();
        ScriptWorld_f::TearDown();
    }
    // For a block, flags carries the ore number: the basalt's 5 in SetUp matches the oreID of
    // Iron.
    static InventoryItem_t Stack(uint64_t id, uint16_t count, uint16_t flags = 0) {
        return InventoryItem_t(id, {}, flags, count, ItemManager::GetItem(id));
    }
    // Hands out a reference into the live bags with the thread-safety check switched off, so the
    // caller must hold the player's mutex for as long as it uses the slot.
    InventoryItem_t& Bag(uint8_t bag, uint16_t slot) NO_THREAD_SAFETY_ANALYSIS {
        return InventoryOf(*player).bags[bag].slots[slot];
    }
    // "count@bag/slot" of every stack in bags 7 and 0.
    std::string Bags() NO_THREAD_SAFETY_ANALYSIS {
        // Takes the mutex itself, unlike Bag, so a test calls it after its own lock scope has
        // closed. Each slot reads as item ID, x and count, in the order 7/0, 7/1, 0/0; an empty
        // one is 0x0.
        LOCK lock(PlayerMutex(*player));
        std::string out;
        for (auto [bag, slot] : {std::pair{7, 0}, {7, 1}, {0, 0}})
            out += std::to_string(Bag(uint8_t(bag), uint16_t(slot)).id) + "x" +
                   std::to_string(Bag(uint8_t(bag), uint16_t(slot)).count) + " ";
        return out;
    }
    // Item packets (type 20) the player got since the last call, as "id x count @ bag".
    std::string ItemPackets() {
        // TakeSent empties the queues, so a second call in a row gives an empty text. Packets of
        // other kinds are skipped here and gone as well.
        std::string out;
        for (const auto& queue : InventoryTest::TakeSent(*player))
            for (const auto& packet : queue)
                if (const auto* item = dynamic_cast<const NetworkPacketItem*>(packet.get()))
                    out += std::to_string(item->itemId) + "x" + std::to_string(item->count) + "@" +
                           std::to_string(item->bag) + " ";
        return out;
    }

    ItemDataFixture items;
};

TEST_F(ItemFunctions, GetItemCopiesOneSlot) {
    struct Case { const char* slot; const char* want; };
    // Numeric text works as well as numbers, but the list needs exactly two entries. Bag 8, slot
    // 32 and the empty slot 7/0 all give nil, while 263 reaches bag 7 because 263 - 256 = 7.
    for (const Case& c : std::initializer_list<Case>{
             {"{7, 1}", "'Default' 4"}, {"{'7', '1'}", "'Default' 4"}, {"{0, 0}", "'Block' 9"},
             {"{7}", "nil"}, {"{7, 1, 0}", "nil"}, {"{8, 0}", "nil"}, {"{7, 32}", "nil"}, {"{7, 0}", "nil"},
             {"{263, 1}", "'Default' 4"} /* the bag is taken modulo 256 */}) {
        const std::string code = std::string("local i = GetItem(me, ") + c.slot +
                                 ") if not i then return nil end return GetItemType(i), GetItemCount(i)";
        EXPECT_EQ(Call(code), c.want) << c.slot;
    }
    EXPECT_EQ(Call("return GetItem(npc, {7, 1})"), "nil") << "an NPC has no bags";
    // The copy does not follow the bags.
    EXPECT_EQ(Call("local i = GetItem(me, {7, 1}) RemoveItem(StartInventoryChanges(me), {7, 1}) "
                   "return GetItemCount(i)"),
              "4");
}

TEST_F(ItemFunctions, ItemGettersReadTheStackAndItsDefinition) {
    EXPECT_EQ(Call("local i = GetItem(me, {7, 1}) return GetQuality(i), GetItemLevel(i), GetMinLevel(i)"),
              "'Rare' 0 0");
    // Call writes a result without values as an empty text and an explicit nil as "nil", so the
    // expectations tell the two apart.
    EXPECT_EQ(Call("return GetItemType(me)"), "") << "no item handle: no values";
    EXPECT_EQ(Call("return GetItemCount()"), "");
    // Ore: only a block that can carry it, and only with an ore number that names one.
    EXPECT_EQ(Call("local o = GetContainedOre(GetItem(me, {0, 0})) return GetItemType(o), GetItemCount(o)"),
              "'Ore' 1");
    {
        // Each stack now fails one condition: the basalt can carry ore but has number 0, the stone
        // has number 5 but no canContainOre.
        LOCK lock(PlayerMutex(*player));
        Bag(0, 0) = Stack(kBasalt, 9, 0);
        Bag(7, 0) = Stack(101, 1, 5);
    }
    EXPECT_EQ(Call("return GetContainedOre(GetItem(me, {0, 0}))"), "") << "ore number 0";
    EXPECT_EQ(Call("return GetContainedOre(GetItem(me, {7, 0}))"), "") << "a block without ore";
    EXPECT_EQ(Call("return GetContainedOre(GetItem(me, {7, 1}))"), "") << "no block";
}

TEST_F(ItemFunctions, GetLootRollsATableWithTheFactor) {
    struct Case { const char* call; const char* want; };
    // The count is the entry's 3 times the factor, so '2' gives 6. The factor wraps at 16 bits:
    // 65536 becomes 0 and gives nil, 65538 becomes 2 and gives 6. High accepts exactly level 20,
    // its minimum, but not 5.
    for (const Case& c : std::initializer_list<Case>{
             {"GetLoot('Gems', 1, 1)", "3"}, {"GetLoot('Gems', '1', '2')", "6"}, {"GetLoot('Gems', 1, 0)", "nil"},
             {"GetLoot('Gems', 1, 65536)", "nil"}, {"GetLoot('Gems', 1, 65538)", "6"},
             {"GetLoot('Gems', 1, -1)", "nil"}, {"GetLoot('Nothing', 1, 1)", "nil"}, {"GetLoot('High', 5, 1)", "nil"},
             {"GetLoot('High', 20, 1)", "1"}, {"GetLoot('Gems', 1)", "nil"}, {"GetLoot('Gems', 'x', 1)", "nil"}}) {
        const std::string code = std::string("local i = ") + c.call + " return i and GetItemCount(i) or nil";
        EXPECT_EQ(Call(code), c.want) << c.call;
    }
}

TEST_F(ItemFunctions, LootEligibilityAndProfessionSkill) {
    EXPECT_EQ(Call("return IsEligibleForLoot(npc, me)"), "false") << "nobody killed it";
    {
        LOCK lock(npc->GetMutex());
        // 77 is the player's number, and both records use it: the list of involved players and the
        // personal loot. The NPC's lock guards them.
        npc->involvedPlayers[77] = ~uint64_t(0);
        npc->loot.PersonalLoot[77].push_back(Stack(kGem, 1));
    }
    EXPECT_EQ(Call("return IsEligibleForLoot(npc, me)"), "true");
    EXPECT_EQ(Call("return IsEligibleForLoot(me, npc)"), "") << "the second must be a player";
    EXPECT_EQ(Call("return IsEligibleForLoot(me, me)"), "false") << "a player keeps no loot";
    {
        LOCK lock(npc->GetMutex());
        npc->loot.Drop();
        npc->involvedPlayers.clear();
    }

    {
        LOCK lock(PlayerMutex(*player));
        // The answer is the level and a number that grows with it: 150 at level 1, 250 at level 3,
        // 100 when not learned. The stored 120 does not appear. 0x0203 has 3 in its low 8 bits,
        // hence level 3.
        ProfessionStateOf(*player).professions[1] = {120, 1};
        ProfessionStateOf(*player).professions[2] = {0, 0x0203}; // only the low 8 bits are the level
    }
    struct Case { const char* call; const char* want; };
    for (const Case& c : std::initializer_list<Case>{{"GetProfessionSkill(me, 1)", "1 150"},
                                                     {"GetProfessionSkill(me, '2')", "3 250"},
                                                     {"GetProfessionSkill(me, '1abc')", "1 150"},
                                                     {"GetProfessionSkill(me, 3)", ""},
                                                     {"GetProfessionSkill(npc, 1)", ""},
                                                     {"GetProfessionSkill(me)", ""}})
        EXPECT_EQ(Call(std::string("return ") + c.call), c.want) << c.call;
    {
        LOCK lock(PlayerMutex(*player));
        ProfessionStateOf(*player).professions.clear();
    }
    EXPECT_EQ(Call("return GetProfessionSkill(me, 1)"), "0 100") << "not learned";
}

// A kept batch stays and is announced after the call; a provisional one goes back unless it is
// committed; an undo puts the first contents back.
TEST_F(ItemFunctions, InventoryBatchesArePublishedKeptOrRolledBack) {
    {
        LOCK lock(PlayerMutex(*player));
        // Leaves room for 6 loaves here and 10 in the free slot 7/0, which makes the 16; the
        // basalt blocks bag 0.
        Bag(7, 1) = Stack(kBread, 4);
    }
    const std::string breads = "local g = GetLoot('Breads', 1, 10) ";
    // 30 loaves, room for 16: the bags take 16, and the announced stack says so.
    EXPECT_EQ(Call(breads + "local b = StartInventoryChanges(me) return StoreItem(b, g, true), StoreItem(b, g)"),
              "false false");
    // StoreItem answers false when part of the stack finds no place, yet the part that fits stays.
    // The second call finds no room and, without the true, announces nothing, hence a single
    // 945x16.
    EXPECT_EQ(Bags(), "945x10 945x10 103x9 ") << "merged into the stack of 4 first, then the free slot";
    EXPECT_EQ(ItemPackets(), "945x10@7 945x10@7 945x16@105 ")
        << "the changed slots, then the received stack with what was placed";

    // Provisional: everything goes back at the end of the call, and nothing is announced.
    EXPECT_EQ(Call("local b = StartInventoryChanges(me, false) local t = RemoveItem(b, {7, 0}, 3) "
                   "StoreItem(b, t) StoreItem(b, GetItem(me, {0, 0})) return GetItemCount(t)"),
              "3");
    EXPECT_EQ(Bags(), "945x10 945x10 103x9 ");
    EXPECT_EQ(ItemPackets(), "");

    // Committed: kept, and announced once by the commit's own action.
    EXPECT_EQ(Call("local b = StartInventoryChanges(me, false) local t = RemoveItem(b, {0, 0}, -1) "
                   "return CommitInventoryChanges(b), GetItemCount(t), UndoInventoryChanges(b)"),
              "false 9 false");
    // Lua evaluates the return list from left to right, so the commit runs before the undo. The
    // commit answers false here although the removal stays, and a count of -1 took the whole stack
    // of 9.
    EXPECT_EQ(Bags(), "945x10 945x10 0x0 ") << "an undo after the commit changes nothing";
    EXPECT_EQ(ItemPackets(), "0x0@0 ") << "the emptied slot";

    // Undo within a kept batch restores the first contents, even after several changes to a slot.
    EXPECT_EQ(Call("local b = StartInventoryChanges(me) RemoveItem(b, {7, 1}, 2) RemoveItem(b, {7, 1}, 2) "
                   "UndoInventoryChanges(b) return GetItemCount(GetItem(me, {7, 1}))"),
              "10");
    // The stack went from 10 to 8 to 6. The batch goes by what the slot held before its first
    // change, so the undo gives 10 and not 8.
    EXPECT_EQ(ItemPackets(), "945x10@7 ") << "a kept batch still publishes its slots, as restored";
    // A dropped call (its commit failed) publishes nothing; what it took stays taken.
    EXPECT_EQ(Call("local b = StartInventoryChanges(me) return GetItemCount(RemoveItem(b, {7, 1}))", EEnd::Drop), "10");
    // The bags change during the call, but the packets go out only after it. Ending with Drop
    // skips that second part.
    EXPECT_EQ(ItemPackets(), "");
    {
        LOCK lock(PlayerMutex(*player));
        Bag(7, 1) = Stack(kGem, 4);
    }
}

TEST_F(ItemFunctions, InventoryBatchesRefuseBadArguments) {
    struct Case { const char* call; const char* want; };
    // Leaving the count out takes the whole stack, but 0 is refused, and so is 11 with 4 gems in
    // the slot: it is not lowered to what is there. The flag arguments take only a boolean, so 1
    // does not pass for true.
    for (const Case& c : std::initializer_list<Case>{
             {"StartInventoryChanges(npc)", "nil"}, {"StartInventoryChanges(me, 1)", "nil"},
             {"StartInventoryChanges()", "nil"}, {"StoreItem(StartInventoryChanges(me), me)", "false"},
             {"StoreItem(me, GetItem(me, {7, 1}))", "false"},
             {"StoreItem(StartInventoryChanges(me), GetItem(me, {7, 1}), 1)", "false"},
             {"RemoveItem(StartInventoryChanges(me), {7, 1}, 0)", "nil"},
             {"RemoveItem(StartInventoryChanges(me), {7})", "nil"},
             {"RemoveItem(StartInventoryChanges(me), {5, 0})", "nil"},
             {"RemoveItem(StartInventoryChanges(me), {6, 0})", "nil"},
             {"RemoveItem(StartInventoryChanges(me), {8, 0})", "nil"},
             {"RemoveItem(StartInventoryChanges(me), {7, 1}, 11)", "nil"},
             {"CommitInventoryChanges(me)", "false"}, {"UndoInventoryChanges()", "false"}})
        EXPECT_EQ(Call(std::string("return ") + c.call), c.want) << c.call;
    // A batch is kept unless told otherwise, so a refused call that still changed a slot would
    // show here; 7/0 was free to take the gems.
    EXPECT_EQ(Bags(), "0x0 940x4 103x9 ");
}

} // namespace
