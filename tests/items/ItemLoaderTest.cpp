/*
 * Loads item definitions from XML and checks what the item manager and the block, ore, plant and
 * ground tables then hold, from a whole sample folder down to single attributes. Most tests pass
 * the body of an items file to an ItemDataFixture and read the result back by id through As, which
 * also checks the concrete class. Type files, buffs, hosts and log watches have to be in place
 * before Load, since entries are resolved and reported while they are read. The final step,
 * FinishInitialization, is called by the tests that need it. Bad entries are expected to be logged
 * or dropped while the rest of the file still loads.
 */
#include <gtest/gtest.h>

#include "items/Item.h"
#include "rules/Buff.h"
#include "tests/items/ItemTestSupport.h"

#include <pugixml.hpp>

namespace {

// Gives null for an unknown id and also for an item of another class, so a test that dereferences
// the result directly depends on both being right. The local shared pointer ends with the call.
// The raw pointer therefore stays valid only while the manager holds the item.
template <class T> const T* As(uint64_t id) {
    SharedPointer<const Item> item = ItemManager::GetItem(id);
    return dynamic_cast<const T*>(item.get());
}

TEST(ItemLoader, SampleDataLoadsPatchedByModifyXml) {
    ItemDataFixture fixture;
    const std::string data = std::string(TESSAROTH_SOURCE_DIR) + "/data/";
    std::string error;
    // The modifications are read before Initialize1, because they act on the data files as these
    // are loaded. The sword's extra repair type further down shows that they arrived.
    ASSERT_TRUE(LoadDataFileModifications(data + "modify.xml", {}, error)) << error;
    LogWatch startup(LOGFILE_STARTUP);
    ItemManager::Initialize1(data);
    ItemManager::FinishInitialization();
    EXPECT_EQ(startup.Lines(), "");

    const auto* sword = As<ItemWeapon>(100);
    ASSERT_NE(sword, nullptr);
    EXPECT_EQ(sword->name, "ITEM_Ranger's blade");
    // The patch appends a repair type to every sword; the weapon type's own types follow.
    EXPECT_EQ(sword->GetRepairWith(), (std::vector<std::string>{"Wood", "Metal"}));
    // Item 101 has no Wood, so the patch for swords did not touch it.
    EXPECT_EQ(As<ItemWeapon>(101)->GetRepairWith(), (std::vector<std::string>{"Metal"}));
    for (uint64_t id : {1, 2, 3, 4, 5, 6, 7, 20, 30, 40, 110, 111, 112, 120, 200, 201, 210, 300, 400})
        EXPECT_TRUE(ItemManager::GetItem(id)) << id;
    // The number tables and the item map refer to the same object, which is why the pointers can
    // be compared.
    EXPECT_EQ(GetSolidBlock(1), As<ItemBlockSolid>(1));
    EXPECT_EQ(GetSolidBlock(0), As<ItemBlockSolid>(2)); // "auto" takes the lowest free entry
    EXPECT_EQ(GetOreItem(1), As<ItemOre>(30));
    EXPECT_EQ(GetPlantItem(0), As<ItemPlant>(20));
    EXPECT_EQ(GetLiquidBlock(1)->groundType, FindGroundType("liquid"));
    EXPECT_EQ(ItemManager::GetCooldown(As<ItemPotion>(201)->cooldownGroup).cooldown, 30000u);
    // The loader puts the data folder in front of the file name given in the XML.
    EXPECT_EQ(As<ItemModel>(300)->fileName, data + "models/camp_stool.3dmodexp");
    ASSERT_NE(ItemModel::GetInteraction("Portal"), nullptr);
    EXPECT_EQ(ItemModel::GetInteraction("Portal")->type, 2u);

    // The sapling's look: the shared growth slot of the file first, then its own lean slot; its
    // growth stage picks the stage and a fresh shoot has no collision.
    const auto* sapling = As<ItemModel>(925);
    ASSERT_NE(sapling, nullptr);
    ASSERT_EQ(sapling->variationSlots.size(), 2u);
    const ModelVariationSlot& growth = sapling->variationSlots[0];
    EXPECT_EQ(growth.SlotName, "Growth");
    // Two bits can hold the values 0 to 3, one for each of the four variations checked below.
    EXPECT_EQ(growth.Bits, 2u);
    ASSERT_EQ(growth.variations.size(), 4u);
    EXPECT_FALSE(growth.variations.at(0).collisionEnabled);
    EXPECT_TRUE(growth.variations.at(3).collisionEnabled);
    ModelVariationSlot::Context_t grown;
    grown.growth = 3;
    ASSERT_TRUE(growth.Value);
    // The slot's formula reads the growth stage from the context, and its result is the key of the
    // variation to show.
    EXPECT_EQ(growth.Value->Evaluate(&grown), 3u);
    const ModelVariationSlot& lean = sapling->variationSlots[1];
    EXPECT_EQ(lean.SlotName, "Lean");
    // One bit is enough for the two variations of this slot, keys 0 and 1.
    EXPECT_EQ(lean.Bits, 1u);
    ModelVariationSlot::Context_t left;
    left.facing = 1;
    ASSERT_TRUE(lean.Value);
    EXPECT_EQ(lean.Value->Evaluate(&left), 1u);
    ASSERT_EQ(lean.variations.size(), 2u);
    EXPECT_EQ(lean.variations.at(1).meshes.at(0).Name, "LeanLeft");

    // Each ship module grants its ability, the beam emitter the laser.
    for (const auto& [id, ability] : std::initializer_list<std::pair<uint64_t, const char*>>{
             {880, "Pulse Torpedo"}, {881, "Ion Stream"}, {882, "Hull Patch"}, {883, "Laser Beam"}}) {
        const auto* module = As<ItemSpaceshipModule>(id);
        ASSERT_NE(module, nullptr) << id;
        ASSERT_EQ(module->grantedAbilities.size(), 1u) << id;
        EXPECT_EQ(module->grantedAbilities[0]->name, ability) << id;
    }
}

TEST(ItemLoader, SellPriceScalesWithItsLevel) {
    struct Case {
        const char* attributes;
        uint64_t price;
    };
    // Level 1 leaves the price as it is, and level 11 makes 210 out of 100. Prices are whole
    // numbers, so at level 2 a price of 7 is still 7. A base price of 0 stays 0 at level 500.
    const Case cases[] = {
        {R"(SellPrice="100")", 100},
        {R"(SellPrice="100" SellPriceScalingLevel="1")", 100},
        {R"(SellPrice="100" SellPriceScalingLevel="11")", 210},
        {R"(SellPrice="7" SellPriceScalingLevel="2")", 7},
        {R"(SellPrice="0" SellPriceScalingLevel="500")", 0},
        {R"(SellPrice="1000" SellPriceScalingLevel="60")", 80884},
        // Finite but beyond 64 bits: held at the largest price.
        {R"(SellPrice="18446744073709551615" SellPriceScalingLevel="600")", UINT64_MAX},
    };
    for (const Case& c : cases) {
        // Each case has a fixture of its own, since all of them define the item with id 9.
        ItemDataFixture fixture;
        fixture.Load(std::string(R"(<item Name="Thing" ID="9" Type="item" )") + c.attributes + "/>");
        const auto* item = As<ItemDefault>(9);
        ASSERT_NE(item, nullptr) << c.attributes;
        EXPECT_EQ(item->GetPrimaryValue(0), c.price) << c.attributes;
    }
}

TEST(ItemLoader, BadEntriesAreReportedOrDroppedAndTheRestLoads) {
    ItemDataFixture fixture;
    fixture.Put("weapontypes.xml", kTestWeaponTypes);
    LogWatch log(LOGFILE_INITIALIZATION);
    // Wand and Scroll differ in NumStacks. With an unknown ability, Wand goes on to look for a
    // buff and is reported a second time for the empty buff name. NumStacks 0 on Scroll leaves it
    // with the ability warning alone.
    fixture.Load(R"(
      <item Name="Wand" ID="5" Type="item"><onUse Ability="Fireball"/></item>
      <item Name="Scroll" ID="6" Type="item"><onUse Ability="Blink" NumStacks="0"/></item>
      <item ID="7" Type="item"><onUse Buff="Haste"/></item>
      <item Name="Nameless id" Type="item"><onUse Buff="Calm"/></item>
      <item Name="Spear" ID="8" Type="weapon"><weapon Type="Pike"/></item>
      <item Name="Heirloom" ID="9" Type="item" SellPrice="5" SellPriceScalingLevel="0"/>
      <item Name="Relic" ID="10" Type="item" SellPrice="0" SellPriceScalingLevel="0"/>
      <item Name="Model" ID="11" Type="model"><fileName>../../etc/passwd</fileName></item>
      <item Name="Model2" ID="12" Type="model"><fileName>/abs/model.3dmodexp</fileName></item>
      <item Name="Gadget" ID="13" Type="gadget"/>
      <item Name="Plated" ID="14" Type="armor"><armor Type="Unknown"/></item>
      <item Name="First" ID="15" Type="item" SellPrice="1"/>
      <item Name="Second" ID="15" Type="item" SellPrice="2"/>
      <item Name="Ok" ID="16" Type="item"/>)");
    // The text is compared as a whole, so order matters and an extra line fails the test. Entries
    // without a name or an id still have their children read before they are dropped, hence the
    // lines for ID7 and ID0. The unknown item type, the unknown armor type and the second item 15
    // are dropped without a line.
    EXPECT_EQ(log.Lines(),
              "[WARNING]: Item ID5: Unknown ability \"Fireball\".\n"
              "[WARNING]: Item ID5: Unknown buff \"\".\n"
              "[WARNING]: Item ID6: Unknown ability \"Blink\".\n"
              "[WARNING]: Item ID7: Unknown buff \"Haste\".\n"
              "[WARNING]: Item ID0: Unknown buff \"Calm\".\n"
              "[WARNING]: Unknown weapon type \"Pike\".\n"
              "[WARNING]: Item ID9 (\"Heirloom\"): SellPriceScalingLevel 0 gives no finite sell price; the item is "
              "not loaded.\n"
              "[WARNING]: Item ID10 (\"Relic\"): SellPriceScalingLevel 0 gives no finite sell price; the item is "
              "not loaded.\n"
              "[WARNING]: Item ID11: Model file name \"../../etc/passwd\" does not name a file of the game data; the "
              "model has no file.\n"
              "[WARNING]: Item ID12: Model file name \"/abs/model.3dmodexp\" does not name a file of the game data; "
              "the model has no file.\n");
    // An onUse that cannot be resolved costs the item its effect, not its place in the item map.
    EXPECT_TRUE(ItemManager::GetItem(5));
    EXPECT_FALSE(ItemManager::GetItem(7)); // no name
    // These fail for different reasons: an unknown weapon type, two prices that are not finite, an
    // unknown item type and an unknown armor type. Item 10 shows that a base price of 0 does not
    // help, since 0 times a factor that is not finite is not a number.
    for (uint64_t id : {8, 9, 10, 13, 14})
        EXPECT_FALSE(ItemManager::GetItem(id)) << id;
    // A file name that leads out of the game data is cleared, but the model itself is still
    // loaded.
    EXPECT_EQ(As<ItemModel>(11)->fileName, "");
    EXPECT_EQ(ItemManager::GetItem(15)->GetPrimaryValue(0), 1u); // the first definition stays
    EXPECT_TRUE(ItemManager::GetItem(16));
    EXPECT_FALSE(ItemManager::GetItem(0));
    // Item 16 exists but is not a block, so the block lookup finds nothing.
    EXPECT_FALSE(ItemManager::GetBlockItem(16));
}

TEST(ItemLoader, MalformedOrMissingItemsFileIsAnErrorAndLoadsNothing) {
    ItemDataFixture fixture;
    LogWatch startup(LOGFILE_STARTUP);
    // The folder has no items.xml yet, which produces the first error line. Unlike a missing types
    // file, a missing items file is reported. The Load after it stores the malformed text and
    // produces the second line.
    ItemManager::Initialize1(fixture.Folder());
    fixture.Load(R"(<item Name="A" ID="1" Type="item"></Items>)");
    // The offset points at the name in the closing tag that does not match. The item's opening tag
    // has 34 characters and "</" has 2, and the remaining 7 are the length of an <Items> tag in
    // front of the body.
    EXPECT_EQ(startup.Lines(), "[ERROR]: Could not read \"" + fixture.Folder() +
                                   "items.xml\": the file is missing.\n"
                                   "[ERROR]: Could not read \"" + fixture.Folder() +
                                   "items.xml\": Start-end tags mismatch at offset 43.\n");
    EXPECT_FALSE(ItemManager::GetItem(1));
}

TEST(ItemLoader, BlockIdsExplicitAndAutomatic) {
    ItemDataFixture fixture;
    LogWatch log(LOGFILE_INITIALIZATION);
    // Automatic ids can be given out only after the whole file is read: A comes first in the file
    // but must not take 0, which B asks for explicitly one entry later.
    fixture.Load(R"(
      <item Name="A" ID="101" Type="block"><blockType>solid</blockType><blockID>auto</blockID></item>
      <item Name="B" ID="102" Type="block"><blockType>solid</blockType><blockID>0</blockID></item>
      <item Name="C" ID="103" Type="block"><blockType>solid</blockType><blockID>auto</blockID></item>
      <item Name="D" ID="104" Type="block"><blockType>solid</blockType><blockID>1026</blockID></item>
      <item Name="E" ID="105" Type="block"><blockType>solid</blockType><blockID>auto</blockID></item>
      <item Name="F" ID="106" Type="block"><blockType>semiTransparent</blockType><blockID>300</blockID></item>
      <item Name="G" ID="107" Type="block"><blockType>transparent</blockType><blockID>300</blockID></item>
      <item Name="H" ID="108" Type="block"><blockType>liquid</blockType><blockID>3</blockID></item>
      <item Name="I" ID="109" Type="block"><blockType>lava</blockType><blockID>4</blockID></item>
      <item Name="J" ID="102" Type="block"><blockType>cover</blockType><blockID>5</blockID></item>
      <item Name="K" ID="110" Type="plant"><plantID>auto</plantID></item>)");
    // Explicit ids 0 and 2 (1026 & 0x3FF) are taken first; the automatic ones fill 1, 3, 4.
    EXPECT_EQ(log.Lines(),
              "[INFO]: Block ID for item 101: 1\n"
              "[INFO]: Block ID for item 103: 3\n"
              "[INFO]: Block ID for item 105: 4\n"
              "[INFO]: Plant ID for item 110: 0\n");
    EXPECT_EQ(GetSolidBlock(3), As<ItemBlockSolid>(103));
    EXPECT_EQ(As<ItemBlockSolid>(104)->blockId, 2u);
    EXPECT_FALSE(ItemManager::GetItem(106));
    // Id 300 ends up at 44, which is 300 - 256, so for this kind a number beyond the table wraps.
    // The semiTransparent entry with the same 300 is not loaded.
    EXPECT_EQ(GetTransparentBlock(44), As<ItemBlockTransparent>(107));
    EXPECT_FALSE(ItemManager::GetItem(109));
    EXPECT_EQ(As<ItemBlockLiquid>(108)->groundType, FindGroundType("liquid"));
    // Index 0 is the empty name and 1 is air, so the name brought in by the liquid block gets 2.
    EXPECT_EQ(FindGroundType("liquid"), 2u);
    // A second definition of an id keeps the item map's first one but takes its table entry.
    EXPECT_EQ(ItemManager::GetItem(102)->GetType(), Item::TypeBlock);
    // Entry J lost its place in the item map to B, yet the cover table has its block at 5. An
    // object in a number table is therefore not always the one that the item map gives for its id.
    EXPECT_NE(GetCoverBlock(5), nullptr);
    EXPECT_EQ(As<ItemBlock>(102), static_cast<const ItemBlock*>(GetSolidBlock(0)));
    EXPECT_TRUE(ItemManager::GetBlockItem(103));
    // A block answers 0 for its levels and durability and has nothing to repair with.
    const ItemBlockSolid* block = GetSolidBlock(1);
    EXPECT_EQ(block->GetMinLevel({}) + block->GetItemLevel(0) + block->GetMaxDurability(0), 0u);
    EXPECT_TRUE(block->GetRepairWith().empty());
}

TEST(ItemLoader, AutomaticIdWithTheTableFullIsRefused) {
    ItemDataFixture fixture;
    std::string body;
    // 33 cover blocks with the ids 500 to 532 compete for 32 entries. Item 531 gets the last one,
    // 31, and nothing is left for 532.
    for (int i = 0; i < 33; ++i)
        body += "<item Name=\"C\" ID=\"" + std::to_string(500 + i) +
                "\" Type=\"block\"><blockType>cover</blockType><blockID>auto</blockID></item>";
    LogWatch log(LOGFILE_INITIALIZATION);
    fixture.Load(body);
    const std::string lines = log.Lines();
    // The log is searched for two lines and not compared as a whole, because each block that gets
    // an automatic id writes a line of its own.
    EXPECT_NE(lines.find("[INFO]: Block ID for item 531: 31\n"), std::string::npos);
    EXPECT_NE(lines.find("[ERROR]: Block ID for item 532: no free ID left; the item is not loaded.\n"),
              std::string::npos);
    EXPECT_FALSE(ItemManager::GetItem(532));
    EXPECT_EQ(GetCoverBlock(31), As<ItemBlockCover>(531));
}

TEST(ItemLoader, KindSpecificChildren) {
    ItemDataFixture fixture;
    fixture.Load(R"(
      <item Name="Bag33" ID="1" Type="bag"><maxItems>33</maxItems></item>
      <item Name="Bag32" ID="2" Type="bag"><maxItems>32</maxItems><type>blocks</type></item>
      <item Name="BagNone" ID="3" Type="bag"/>
      <item Name="Ore0" ID="4" Type="ore"><oreID>0</oreID></item>
      <item Name="Ship" ID="5" Type="spaceship"/>
      <item Name="Food" ID="6" Type="food" MinLevel="3">
        <healthRegeneration>9</healthRegeneration>
        <manaRegeneration Mode="Percent">4</manaRegeneration>
        <hungerRegeneration>7</hungerRegeneration>
        <stackSize>0</stackSize>
      </item>
      <item Name="PlantA" ID="7" Type="plant"><plantID>3</plantID><height Min="5" Max="3"/></item>
      <item Name="PlantB" ID="8" Type="plant"><plantID>4</plantID><height Min="2" Max="4"/></item>
      <item Name="PlantC" ID="9" Type="plant"><plantID>5</plantID><height Min="1" Max="2" Distribution="Bell"/></item>
      <item Name="Sapling" ID="10" Type="model"><growth Count="3"/><itemStorage Count="6"/></item>
      <item Name="Letter" ID="11" Type="quest" Quality="epic" SellPrice="9"/>
      <item Name="Seal" ID="12" Type="item" Unique="1" MinLevel="4"/>)");
    EXPECT_FALSE(ItemManager::GetItem(1));
    // 32 slots is the most a bag may have. With 33 the whole item is refused, not cut down to 32,
    // and a bag that gives no maxItems is refused as well.
    EXPECT_EQ(As<ItemBag>(2)->slotCount, 32u);
    EXPECT_EQ(As<ItemBag>(2)->blocksOnly, 1u);
    EXPECT_FALSE(ItemManager::GetItem(3));
    // An ore id of 0 is refused, although 0 is an ordinary entry in the solid block and plant
    // tables.
    EXPECT_FALSE(ItemManager::GetItem(4));
    EXPECT_FALSE(ItemManager::GetItem(5));

    const auto* food = As<ItemFood>(6);
    // A stack size of 0 is raised to 1, so a stack can hold at least one item.
    EXPECT_EQ(food->GetMaxStackSize(), 1u);
    EXPECT_EQ(food->healthRegeneration, 0.0f); // a health element without a mode is ignored
    EXPECT_EQ(food->manaRegeneration, 4.0f);
    EXPECT_EQ(food->manaMode, 2u);
    // Hunger needs no Mode: the element counts without one, while the health element above is
    // ignored for lacking it.
    EXPECT_EQ(food->hungerRegeneration, 7.0f);
    EXPECT_EQ(food->GetMinLevel({}), 3u);

    using Heights = std::vector<std::pair<double, uint16_t>>;
    // Each pair is a chance and a height. With Min 5 above Max 3 there is no range to spread over,
    // so the height is 3 with certainty.
    EXPECT_EQ(As<ItemPlant>(7)->heightDistribution, (Heights{{1.0, 3}}));
    // Without a Distribution the heights from 2 to 4 are equally likely, so each of the three gets
    // 1/3.
    EXPECT_EQ(As<ItemPlant>(8)->heightDistribution, (Heights{{1.0 / 3, 2}, {1.0 / 3, 3}, {1.0 / 3, 4}}));
    const auto& bell = As<ItemPlant>(9)->heightDistribution;
    ASSERT_EQ(bell.size(), 2u);
    // Two heights split the bell curve in its middle, so each gets one half. The values come from
    // a computed curve, hence the small tolerance.
    EXPECT_NEAR(bell[0].first, 0.5, 1e-12); // F(1/2) of the bell curve
    EXPECT_NEAR(bell[0].first + bell[1].first, 1.0, 1e-12);

    EXPECT_DOUBLE_EQ(As<ItemModel>(10)->growthChance, 1.0 / 33);
    EXPECT_EQ(As<ItemModel>(10)->storageSlotCount, 6u);
    EXPECT_EQ(fixture.lootLists.itemStorages, 1) << "the item storage's loot list is read by the loot host";

    const auto* quest = As<ItemQuest>(11);
    // The quest kind decides these values itself: the epic quality and the sell price of 9 in the
    // XML have no effect. With no MinLevel given, the level is 1.
    EXPECT_EQ(quest->GetQuality(0), Item::QualityQuest);
    EXPECT_TRUE(quest->IsBound(0));
    EXPECT_FALSE(quest->IsTradeable(0));
    EXPECT_EQ(quest->GetMinLevel({}), 1u);
    EXPECT_EQ(quest->GetPrimaryValue(0), 0u);
    const auto* unique = As<ItemDefault>(12);
    // The entry says nothing about binding. An item marked Unique is expected to be bound all the
    // same.
    EXPECT_TRUE(unique->IsBound(0));
    EXPECT_EQ(unique->unique, 1u);
}

TEST(ItemLoader, GroundTypesStartWithTheEmptyNameAndAir) {
    ItemDataFixture fixture;
    fixture.Load("");
    EXPECT_EQ(FindGroundType("air"), 1u);
    EXPECT_EQ(GetOrAddGroundType("sand"), 2u);
    // Asking again for a known name returns its index and adds nothing.
    EXPECT_EQ(GetOrAddGroundType("sand"), 2u);
    const GroundType_t* sand = GetGroundType(2);
    ASSERT_NE(sand, nullptr);
    // The display name is the key with a capital first letter, and the four setting keys below are
    // built around that form, not around the lower-case name.
    EXPECT_EQ(sand->displayName, "Sand");
    EXPECT_EQ(sand->speedFactorKey, "Movement.GroundType.Sand.SpeedFactor");
    EXPECT_EQ(sand->airSpeedFactorKey, "Movement.GroundType.Sand.AirSpeedFactor");
    EXPECT_EQ(sand->speedOffsetKey, "Movement.GroundType.Sand.SpeedOffset");
    EXPECT_EQ(sand->accelerationKey, "Movement.GroundType.Sand.Acceleration");
    // Index 0, the place of the empty name, also means not found. The next check shows that this
    // lookup did not add "mud": index 3 is still free.
    EXPECT_EQ(FindGroundType("mud"), 0u);
    EXPECT_EQ(GetGroundType(3), nullptr);
}

TEST(ItemLoader, EquipmentAndModifiers) {
    ItemDataFixture fixture;
    fixture.Put("weapontypes.xml", kTestWeaponTypes);
    fixture.Put("armortypes.xml", kTestArmorTypes);
    // The buff registry is shared by the whole program, so it is cleared here and again at the
    // end. Buff 78 has to be registered before Load, because a modifier's buffs are looked up
    // while the item is read. That is also why buff 77, which nobody registers, is missing later.
    Buff::ClearAll();
    SharedPointer<Buff> proc(new DefaultBuff);
    proc->id = 78;
    Buff::Register(proc);
    fixture.Load(R"(
      <item Name="Mail" ID="1" Type="armor" Quality="legendary" MinLevel="30" SellPrice="99">
        <armor Type="Plate" Slot="Legs"/>
        <stat Name="Haste" Factor="0.5"/><stat Name="Haste" Factor="0.9"/><stat Name="Grit" Factor="1"/>
        <ability Name="Bash"/>
        <durability Amount="70"><repairWith Type="Leather"/></durability>
        <modifier Name="Armor" Value="4" IsPercent="1" LevelScaling="Stat"><name>Ward</name></modifier>
        <modifier Name="Armor" Value="9"/>
        <modifier Name="Health" Value="2.5" LevelScaling="PlayerDamage" MaxLevel="20" Lua="p::f">
          <buff ID="77"/>
        </modifier>
        <modifier Name="Zero" LevelScaling="0"/>
        <modifier Name="Proc"><buff ID="78" Probability="0.5" Stacks="2">
          <requiresBuff ID="79" Stacks="3" BuffAbilityID="FromTrigger" RemoveStacks="All"/>
          <requiresBuff Stacks="4"/>
          <requiresBuff ID="0x50" BuffAbilityID="12"/>
        </buff></modifier>
      </item>
      <item Name="Ring" ID="2" Type="armor"><armor Type="Bare" Slot="Bogus"/></item>)");
    const auto* mail = As<ItemArmor>(1);
    ASSERT_NE(mail, nullptr);
    EXPECT_EQ(mail->slot, ItemArmor::SlotLegs);
    // Haste is given twice, with 0.5 and 0.9, and the first one stays.
    EXPECT_EQ(mail->statFactors.at("Haste"), 0.5);
    // Grit becomes a known stat because this item uses it. CriticalHit is known although the item
    // does not mention it.
    EXPECT_TRUE(ItemManager::GetStatNames().contains("Grit"));
    EXPECT_TRUE(ItemManager::GetStatNames().contains("CriticalHit"));
    // The item's own repair types come first, followed by those of its armor type.
    EXPECT_EQ(mail->GetRepairWith(), (std::vector<std::string>{"Leather", "Metal"}));
    // Equipment ignores the file's quality, level and price: its flags decide.
    EXPECT_EQ(mail->quality, Item::QualityCommon);
    EXPECT_EQ(mail->minLevel, 0u);
    EXPECT_EQ(mail->sellPrice, 0u);
    // There are five modifier elements, but the second Armor is dropped and the name child of the
    // first adds Ward as a further entry: 5 - 1 + 1 = 5.
    ASSERT_EQ(mail->modifiers.size(), 5u);
    const auto& armor = mail->modifiers.at("Armor");
    EXPECT_EQ(armor.value, 4.0f); // the first modifier of a name stays
    EXPECT_EQ(armor.levelScaling, 1.0f);
    // The name child files the same modifier under a second name, so Ward has the value given for
    // Armor.
    EXPECT_EQ(mail->modifiers.at("Ward").value, 4.0f);
    const auto& health = mail->modifiers.at("Health");
    // LevelScaling can be a word: PlayerDamage stands for the factor 1.09, as Stat stands for 1.0
    // above.
    EXPECT_EQ(health.levelScaling, 1.09f);
    EXPECT_EQ(health.maxLevel, 20u);
    EXPECT_EQ(health.lua, "p::f");
    EXPECT_TRUE(health.buffs.empty()); // no buff 77 exists
    // A scaling of 0 is replaced by 1, so the level does not wipe out the value.
    EXPECT_EQ(mail->modifiers.at("Zero").levelScaling, 1.0f);
    // An unknown slot name falls back to the head slot and does not cost the item its loading.
    EXPECT_EQ(As<ItemArmor>(2)->slot, ItemArmor::SlotHead);

    // A buff child keeps its draw and its requirements; one without an id is dropped.
    const auto& procs = mail->modifiers.at("Proc").buffs;
    ASSERT_EQ(procs.size(), 1u);
    EXPECT_EQ(procs[0].buff, SharedPointer<const Buff>(proc));
    EXPECT_EQ(procs[0].chance, 0.5);
    EXPECT_EQ(procs[0].stacks, 2u);
    // Three requirements are listed, but the middle one has no ID and is dropped, so index 1 below
    // is the third element.
    ASSERT_EQ(procs[0].requirements.size(), 2u);
    const ItemEquipable::BuffRequirement_t& fromTrigger = procs[0].requirements[0];
    EXPECT_EQ(fromTrigger.buffId, 79u);
    EXPECT_EQ(fromTrigger.minStacks, 3u);
    // FromTrigger sets both flags and leaves sourceWord at 0. A number, as in the other
    // requirement, sets only checkSource and is stored in sourceWord.
    EXPECT_TRUE(fromTrigger.checkSource && fromTrigger.fromTrigger);
    EXPECT_EQ(fromTrigger.sourceWord, 0u);
    // RemoveStacks="All" is stored as the largest 32-bit number. With the attribute missing, as in
    // the other requirement, nothing is consumed.
    EXPECT_EQ(fromTrigger.consumeStacks, 0xFFFFFFFFu);
    const ItemEquipable::BuffRequirement_t& byAbility = procs[0].requirements[1];
    EXPECT_EQ(byAbility.buffId, 0x50u);
    EXPECT_EQ(byAbility.minStacks, 1u);
    EXPECT_TRUE(byAbility.checkSource && !byAbility.fromTrigger);
    EXPECT_EQ(byAbility.sourceWord, 12u);
    EXPECT_EQ(byAbility.consumeStacks, 0u);
    Buff::ClearAll();
}

TEST(ItemLoader, DeferredSpawnStepRunsAtFinish) {
    ItemDataFixture fixture;
    // Species 7 has a model: its variation tells whether the spawn is tagged "x".
    struct Variations final : SpawnVariationHost {
        // Stands in for the host that computes spawn variations. The fourth word is 4 only if the
        // Tag attribute can be read, so the XML element must still be alive when the finish step
        // calls this. A missing attribute gives an empty string in pugixml, not a null pointer.
        bool ComputeSpawnVariation(uint64_t species, pugi::xml_node spawn, std::array<uint64_t, 4>& out) override {
            // Noted before the species is tested, so a refused species appears in the list as
            // well.
            asked.push_back(species);
            if (species != 7)
                return false;
            out = {1, 2, 3, std::string_view(spawn.attribute("Tag").value()) == "x" ? 4u : 0u};
            return true;
        }
        std::vector<uint64_t> asked;
    } variations;
    // The host object is declared before this registration and so outlives it. The registration
    // has to cover both Load and FinishInitialization.
    const ScopedHost<SpawnVariationHost> host(variations);
    const std::vector<uint64_t>& asked = variations.asked;
    fixture.Load(R"(
      <item Name="Camp" ID="1" Type="model">
        <npcSpawn NpcID="7" Tag="x" Position="1,2,3" Rotation="3.14159" Strength="Weak" Attackable="0"/>
        <npcSpawn NpcID="0"/>
        <npcSpawn NpcID="8" Strength="Elite" AttackableByPlayer="false"/>
      </item>)");
    const auto* camp = As<ItemModel>(1);
    ASSERT_EQ(camp->npcSpawns.size(), 3u);
    // Load alone leaves the variation at zero. The host is asked only in the finish step that
    // follows.
    EXPECT_EQ(camp->npcSpawns[0].variation, (std::array<uint64_t, 4>{}));
    ItemManager::FinishInitialization();
    // The spawn with NpcID 0 is not asked about, but it keeps its place in the list. That is why
    // species 8 is found at index 2 below.
    EXPECT_EQ(asked, (std::vector<uint64_t>{7, 8}));
    const ItemModel::NpcSpawn_t& first = camp->npcSpawns[0];
    EXPECT_EQ(first.variation, (std::array<uint64_t, 4>{1, 2, 3, 4}));
    // The rotation is stored in quarter turns. 3.14159 is slightly less than pi, about 1.999998
    // quarter turns, so the result has to be rounded: cutting it off would give 1.
    EXPECT_EQ(first.rotation, 2u);
    EXPECT_EQ(first.npcFlags, (uint64_t{1} << 18) | 12);
    EXPECT_EQ(first.position.y, 2.0f);
    EXPECT_EQ(first.aiId, 0xFFFFFFFFu);
    EXPECT_EQ(camp->npcSpawns[2].npcFlags, (uint64_t{1} << 27) | 4);
    // The host returned false for species 8, so its variation stays zero.
    EXPECT_EQ(camp->npcSpawns[2].variation, (std::array<uint64_t, 4>{}));
}

TEST(ItemNames, TypeAndQualityNames) {
    EXPECT_EQ(Item::GetTypeName(1), "Block");
    EXPECT_EQ(Item::GetTypeName(18), "ItemUpgrade");
    // Numbers without a name give an empty string, so a caller can pass a type or quality beyond
    // the known ones.
    EXPECT_EQ(Item::GetTypeName(19), "");
    EXPECT_EQ(Item::GetTypeName(21), "");
    EXPECT_EQ(Item::GetQualityName(6), "Quest");
    EXPECT_EQ(Item::GetQualityName(7), "");
}

} // namespace
