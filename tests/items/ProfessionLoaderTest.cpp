/*
 * Drives LoadProfessions against real XML files in a temporary folder and reads the results back
 * through the global lookups GetProfession, GetRecipe and Profession::GetGranting. Items are
 * loaded first, because recipes take their item definitions from the item registry while they are
 * read. Both registries are global state shared by the tests, so a fixture empties them around
 * each load. Rejected input is checked in two ways: by what is absent from the registries and by
 * the exact text written to the initialization log.
 */
#include <gtest/gtest.h>

#include "items/ItemHandle.h"
#include "items/Professions.h"
#include "tests/items/ItemTestSupport.h"

namespace {

/// An items file with a block, an ore-holding block and a weapon, and a professions file of
/// the test's own; the registries are emptied before and after.
class ProfessionFixture {
public:
    // items_ is already built here, so its folder exists and the item registry is empty. The
    // weapon types go into the folder before items_.Load, which reads the whole folder in one pass
    // and has a Sword weapon to resolve.
    ProfessionFixture() {
        ResetProfessions();
        items_.Put("weapontypes.xml", kTestWeaponTypes);
        items_.Load(R"(
          <item Name="Granite" ID="1" Type="block"><blockType>solid</blockType><blockID>1</blockID></item>
          <item Name="Plank" ID="41" Type="item"/>
          <item Name="Sword" ID="100" Type="weapon"><weapon Type="Sword"/></item>)");
    }
    // This body runs before items_ is destroyed, so recipes holding item definitions are dropped
    // while the item registry is still filled.
    ~ProfessionFixture() { ResetProfessions(); }
    // Wraps the body in the root element and returns the loader's own result. An unbalanced body
    // therefore gives a malformed file, which the failure test relies on.
    bool Load(const std::string& body) const {
        items_.Put("professions.xml", "<P>" + body + "</P>");
        return LoadProfessions(items_.Folder());
    }

private:
    ItemDataFixture items_;
};

TEST(ProfessionLoader, CategoriesRecipesAndGrants) {
    ProfessionFixture fixture;
    LogWatch log(LOGFILE_INITIALIZATION);
    ASSERT_TRUE(fixture.Load(R"(
      <alternatives Name="Timber"><item ID="41"/><item ID="0"/></alternatives>
      <alternatives Name="Timber"><blockContainingOre OreID="0x103"/><blockContainingOre OreID="0"/></alternatives>
      <profession ID="0" Name="Skipped"><category Name="X"><recipe ID="99"/></category></profession>
      <profession ID="3" Name="Joinery">
        <recipe ID="5" Name="Loose"/>
        <ability Name="Carve" Skill="40"/>
        <category Name="A">
          <category Name="A1">
            <recipe ID="7" Name="Deep"/>
            <ability Name="Carve" Skill="90"/>
          </category>
        </category>
        <category Name="B">
          <recipe ID="6" Name="Frame" CraftingDuration="900" LearnedBy="Recipe">
            <crafted><originalItem Index="0" Flags="fc0" FlagsMask="0xFFFF"/></crafted>
            <materials>
              <alternatives Name="Timber" Quantity="4"><item ID="1" Flags="0x2"/></alternatives>
              <item ID="41" Quantity="3"/>
              <alternatives Name="Nowhere"/>
            </materials>
            <crafted>
              <item ID="100" Quantity="70000" Level="20" ItemLevelOffset="100" BindToCharacter="yes"/>
              <item ID="4242"/>
              <item ID="0"/>
              <originalItem Index="1" Flags="0x140" FlagsMask="0FC0"/>
              <originalItem Index="3"/>
            </crafted>
            <skill XPLevelsAt="0,10,20,30,40" SkillUpAtXPLevel0="3"/>
            <tools><model>Anvil</model><model><![CDATA[Forge]]></model></tools>
          </recipe>
          <recipe ID="7" Name="Kept" LearnedBy="Teacher"><skill XPLevelsAt="50,60,70,80"/></recipe>
        </category>
      </profession>)"));

    EXPECT_FALSE(GetRecipe(5)) << "a recipe outside any category";
    // Recipe 99 does sit in a category, but its profession has ID 0, and skipping that profession
    // drops everything inside it.
    EXPECT_FALSE(GetRecipe(99));
    EXPECT_FALSE(GetProfession(0));
    const SharedPointer<const Profession> joinery = GetProfession(3);
    ASSERT_TRUE(joinery);
    EXPECT_EQ(joinery->name, "Joinery");
    // Breadth first: A, B, then A1 inside A.
    ASSERT_EQ(joinery->categories.size(), 3u);
    EXPECT_EQ(joinery->categories.at(0).name, "A");
    EXPECT_EQ(joinery->categories.at(0).parent, Profession::kNoCategory);
    EXPECT_EQ(joinery->categories.at(1).name, "B");
    EXPECT_EQ(joinery->categories.at(2).name, "A1");
    // A parent is an index into this same vector, so 0 means A. Breadth-first order puts a parent
    // ahead of its children.
    EXPECT_EQ(joinery->categories.at(2).parent, 0u);
    EXPECT_EQ(joinery->abilityGrants, (std::map<std::string, uint64_t>{{"Carve", 40}})) << "the first grant stays";
    // The second Carve, at skill 90 inside A1, must not add another entry to the lookup by ability
    // either.
    ASSERT_EQ(Profession::GetGranting("Carve").size(), 1u);
    EXPECT_EQ(Profession::GetGranting("Carve")[0].professionId, 3u);
    EXPECT_EQ(Profession::GetGranting("Carve")[0].requiredSkill, 40u);

    // Breadth first, B's recipe 7 is read before A1's, which is the duplicate.
    const SharedPointer<const Recipe> kept = GetRecipe(7);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->name, "Kept");
    EXPECT_EQ(kept->categoryIndex, 1u);
    EXPECT_EQ(kept->learnedBy, uint32_t(Recipe::LearnedByTeacher));
    // Recipes 6 and 7 only: neither the loose recipe 5 nor the second recipe 7 is counted.
    EXPECT_EQ(joinery->recipes.size(), 2u);

    const SharedPointer<const Recipe> frame = GetRecipe(6);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->categoryIndex, 1u);
    EXPECT_EQ(frame->professionId, 3u);
    EXPECT_EQ(frame->craftingDurationMs, 900u);
    EXPECT_EQ(frame->learnedBy, uint32_t(Recipe::LearnedByRecipe));
    EXPECT_EQ(frame->skillUpAtXpLevel0, 3u);
    // The file lists five levels; the array holds four, and the fifth, 40, is dropped.
    EXPECT_EQ(std::vector<uint32_t>(frame->xpLevels, frame->xpLevels + 4), (std::vector<uint32_t>{0, 10, 20, 30}));
    // Plain text and CDATA are both accepted as a tool's name.
    EXPECT_EQ(frame->tools, (std::set<std::string>{"Anvil", "Forge"}));
    // The shared list first (its ore keeps only the low byte), then the group's own item; a
    // group naming no list and holding nothing stays, and never matches.
    ASSERT_EQ(frame->materialGroups.size(), 3u);
    EXPECT_EQ(frame->materialGroups[0].quantity, 4u);
    // Both top-level Timber elements feed one shared list, and their entries with ID 0 are
    // dropped. That leaves plank 41 and the ore; the group's own item 1 makes three.
    ASSERT_EQ(frame->materialGroups[0].alternatives.size(), 3u);
    const auto* ore = dynamic_cast<const RecipeMaterialSolidBlockContainingOre*>(frame->materialGroups[0].alternatives[1].get());
    ASSERT_NE(ore, nullptr);
    EXPECT_EQ(ore->oreId, 3u);
    const auto* own = dynamic_cast<const RecipeMaterialItem*>(frame->materialGroups[0].alternatives[2].get());
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->item.id, 1u);
    EXPECT_EQ(own->item.flags, 2u);
    // An item placed directly under materials becomes a group of its own, with its own quantity.
    EXPECT_EQ(frame->materialGroups[1].quantity, 3u);
    EXPECT_TRUE(frame->materialGroups[2].alternatives.empty());
    // The "crafted" before "materials" kept no rule; index 3 is past the groups.
    ASSERT_EQ(frame->originalItems.size(), 1u);
    // An index is checked against the groups read so far. Index 0 came when there were none, 1 is
    // below 3 and is kept, and 3 is not below 3.
    EXPECT_EQ(frame->originalItems[0].materialIndex, 1u);
    EXPECT_EQ(frame->originalItems[0].flags, 0x140u);
    // Flags and masks are read as hexadecimal with or without the 0x prefix, so "0FC0" is 0xFC0.
    EXPECT_EQ(frame->originalItems[0].flagsMask, 0xFC0u);
    // The unknown item stays without a definition.
    ASSERT_EQ(frame->craftedItems.size(), 2u);
    // A quantity of 70000 is capped at the 16-bit maximum; wrapping would have given 4464.
    EXPECT_EQ(frame->craftedItems[0].count, 65535u);
    // Level 20 is stored as 19 from bit 6 up, the offset adds 6 from bit 3 up, and
    // BindToCharacter="yes" sets 0x8000.
    EXPECT_EQ(frame->craftedItems[0].flags, (19 << 6) | (6 << 3) | 0x8000);
    EXPECT_TRUE(frame->craftedItems[0].item);
    // An unknown ID is kept with its number, while the item with ID 0 is dropped, hence two
    // crafted items from three.
    EXPECT_EQ(frame->craftedItems[1].id, 4242u);
    EXPECT_FALSE(frame->craftedItems[1].item);

    // Frame's kept levels end at 30 and Kept's start at 50, so 31 is the first level without a
    // recipe. The comparison is exact, so the skipped entries above must log nothing.
    EXPECT_EQ(log.Lines(), "[ERROR]: Duplicate repice ID: 7\n"
                           "[WARNING]: Profession \"3\": No recipe exists for skill level 31 but there is a recipe "
                           "that requires skill level 50.\n");
}

TEST(ProfessionLoader, CraftedFlagsAndSkillLevels) {
    // One crafted item's attributes and one XPLevelsAt text, with the flags and the four levels
    // they must produce.
    struct Case {
        const char* item;
        const char* skill;
        uint16_t flags;
        uint32_t xp[4];
    };
    // Below level 50 the level is stored minus one in six bits from bit 6, and both offsets tried
    // give 6 in the three bits from bit 3. Level 0 wraps to 63, which is 0xFC0. At level 50 bit
    // 0x1000 is set instead and the offset is scaled into the bits from 3 up: 20 gives 8 and 100
    // gives 40. Low bits from Flags survive. For the skill text, fewer than four numbers leave all
    // levels zero, and extra ones are ignored.
    const Case cases[] = {
        {R"(Level="50" ItemLevelOffset="100")", "0,10,20,30", 0x1000 | (40 << 3), {0, 10, 20, 30}},
        {R"(Level="20" ItemLevelOffset="100")", "0,10", (19 << 6) | (6 << 3), {0, 0, 0, 0}},
        {R"(Level="50" ItemLevelOffset="-1")", "1,2,3,4,5", 0x1000 | (254 << 3), {1, 2, 3, 4}},
        {R"(Level="50" ItemLevelOffset="-1" Flags="7")", "1,2,3,4,5", uint16_t(0x1000 | (254 << 3) | 7), {1, 2, 3, 4}},
        {R"(Level="0")", "", 0xFC0, {0, 0, 0, 0}},
        {R"(Level="306" ItemLevelOffset="20")", "", 0x1000 | (8 << 3), {0, 0, 0, 0}}, // 306 & 0xFF = 50
        {R"(Level="49" ItemLevelOffset="20")", "", (48 << 6) | (6 << 3), {0, 0, 0, 0}},
        {R"(Level="50" BindToCharacter="0")", "", 0x1000, {0, 0, 0, 0}},
        {R"(Flags="C40" ItemLevelOffset="20")", "", 0xC40 | 0x1000 | (8 << 3), {0, 0, 0, 0}}, // level bits of 50
    };
    // Each case needs a fresh fixture: all of them use recipe ID 1, and a second load into a
    // filled registry would meet it as a duplicate.
    for (const Case& c : cases) {
        ProfessionFixture fixture;
        ASSERT_TRUE(fixture.Load(std::string(R"(<profession ID="1"><category><recipe ID="1"><crafted><item ID="41" )") +
                                 c.item + R"(/></crafted><skill XPLevelsAt=")" + c.skill +
                                 R"("/></recipe></category></profession>)"));
        const SharedPointer<const Recipe> recipe = GetRecipe(1);
        ASSERT_TRUE(recipe && recipe->craftedItems.size() == 1) << c.item;
        EXPECT_EQ(recipe->craftedItems[0].flags, c.flags) << c.item;
        // Copied into vectors because comparing the raw arrays would compare addresses, not
        // contents.
        EXPECT_EQ(std::vector<uint32_t>(recipe->xpLevels, recipe->xpLevels + 4), std::vector<uint32_t>(c.xp, c.xp + 4))
            << c.skill;
    }
}

TEST(ProfessionLoader, MaterialsMatchStacks) {
    ProfessionFixture fixture;
    const RecipeMaterialItem plank(InventoryItem_t(41, {}, 2, 1, ItemManager::GetItem(41)));
    // The stack sizes differ, 1 against 5, and do not affect the match.
    EXPECT_TRUE(plank.Matches(InventoryItem_t(41, {}, 2, 5, ItemManager::GetItem(41))));
    EXPECT_FALSE(plank.Matches(InventoryItem_t(41, {}, 3, 5, ItemManager::GetItem(41)))) << "flags must be equal";
    EXPECT_FALSE(plank.Matches(InventoryItem_t(42, {}, 2, 5, nullptr)));
    EXPECT_FALSE(plank.Matches(InventoryItem_t{}));
    const RecipeMaterialSolidBlockContainingOre ore(3);
    // For a block the low byte of the flags names the ore: 0x103 & 0xFF is 3, while 0x104 gives 4
    // and fails.
    EXPECT_TRUE(ore.Matches(InventoryItem_t(1, {}, 0x103, 1, ItemManager::GetItem(1))));
    EXPECT_FALSE(ore.Matches(InventoryItem_t(1, {}, 0x104, 1, ItemManager::GetItem(1))));
    EXPECT_FALSE(ore.Matches(InventoryItem_t(41, {}, 3, 1, ItemManager::GetItem(41)))) << "not a block";
}

TEST(ProfessionLoader, MissingOrMalformedFileRegistersNothing) {
    ProfessionFixture fixture;
    LogWatch log(LOGFILE_INITIALIZATION);
    EXPECT_FALSE(LoadProfessions("/nonexistent/"));
    // The profession element is never closed. pugixml keeps the nodes it parsed before an error,
    // so the lookups below show that the loader registers none of them.
    EXPECT_FALSE(fixture.Load(R"(<profession ID="1"><category><recipe ID="1"/></category>)"));
    EXPECT_FALSE(GetRecipe(1));
    EXPECT_FALSE(GetProfession(1));
    // Both failures are reported through the return value alone.
    EXPECT_EQ(log.Lines(), "");
}

TEST(ProfessionLoader, SampleDataLoadsWithoutMessages) {
    // Used directly because the sample folder brings its own items, so this test must reset the
    // professions itself. Loot lists still read as empty.
    ItemDataFixture items;
    ResetProfessions();
    const std::string data = std::string(TESSAROTH_SOURCE_DIR) + "/data/";
    ItemManager::Initialize1(data);
    // Starts after the items are loaded, as the test is about messages from the profession load.
    LogWatch log(LOGFILE_INITIALIZATION);
    ASSERT_TRUE(LoadProfessions(data));
    EXPECT_EQ(log.Lines(), "");
    const SharedPointer<const Recipe> frame = GetRecipe(2);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->materialGroups.size(), 2u);
    EXPECT_EQ(frame->materialGroups[0].alternatives.size(), 2u) << "the shared timber list";
    EXPECT_TRUE(GetProfession(1));
    ResetProfessions();
}

} // namespace
