/*
 * Checks how weapon and armor types are read from XML and looked up afterwards, along with two
 * small parsing helpers. The loading tests store their XML in an ItemDataFixture with Put, run
 * Load with an empty item list, and then query the static lookups of ItemWeapon and ItemArmor. Put
 * has to come before Load, because the lookups show what that load has read. The learning test
 * needs no files: it builds ability records directly and calls IsLearned on them.
 */
#include <gtest/gtest.h>

#include "formulas/ModelVariationSlot.h"
#include "items/Item.h"
#include "tests/items/ItemTestSupport.h"

#include <pugixml.hpp>

namespace {

using W = ItemWeapon::WeaponType_t;

TEST(WeaponTypes, LoadRules) {
    ItemDataFixture fixture;
    // The first four entries each lack something a weapon type needs: NoHand has no Hand, BadHand
    // has a word that is not accepted, NoStat has no MainStat, and the fourth has no name. None of
    // them takes an index, which is why Bow, the fifth entry, is expected at 0.
    fixture.Put("weapontypes.xml", R"(<Types>
      <a Name="NoHand" MainStat="Strength"/>
      <a Name="BadHand" MainStat="Strength" Hand="Both"/>
      <a Name="NoStat" Hand="MainHand"/>
      <a MainStat="Strength" Hand="MainHand"/>
      <a Name="Bow" MainStat="Dexterity" Hand="TwoHanded" Ranged="yes" Role="Ranged">
        <ability Name="Shoot" MinWeaponLevel="0x10"/>
        <ability Name="Volley" MinWeaponLevel="300" LearnedBy="Teacher" Talent="Aim"/>
        <ability Name="Snipe" Talent="Aim" LearnedBy="Teacher"/>
        <ability Name="Trick" LearnedBy="Book" MinWeaponLevel="4"/>
        <offhandAbility Name="Parry"/>
        <talent Name="Aim"/>
        <repairWith Type="Wood"/>
        <followerLimit Name="Hawk" Count="2"/><followerLimit Name="Wolf"/><followerLimit Name="Hawk" Count="3"/>
      </a>
      <b Name="Dagger" MainStat="Dexterity" Hand="OffHand" Ranged="false"/>
      <b Name="Bow" MainStat="Strength" Hand="MainHand"/>
      <b Name="Club" MainStat="Strength" Hand="MainHand" Ranged="0"/>
    </Types>)");
    fixture.Load("");
    EXPECT_EQ(ItemWeapon::GetWeaponType("NoHand"), nullptr);
    EXPECT_EQ(ItemWeapon::GetWeaponType("BadHand"), nullptr);
    EXPECT_EQ(ItemWeapon::GetWeaponType("NoStat"), nullptr);

    const W* bow = ItemWeapon::GetWeaponType("Bow");
    ASSERT_NE(bow, nullptr);
    EXPECT_EQ(bow->index, 0u);
    EXPECT_EQ(bow->mainStat, "Dexterity"); // the first of a name stays
    EXPECT_TRUE(bow->ranged);
    // The accepted XML word for this value is TwoHanded. BadHand above used Both and was refused.
    EXPECT_EQ(bow->hand, W::HandBoth);
    EXPECT_EQ(bow->role, "Ranged");
    ASSERT_EQ(bow->abilities.size(), 4u);
    const auto* shoot = dynamic_cast<const W::AbilityInfoLearnedByLevel*>(bow->abilities[0].get());
    ASSERT_NE(shoot, nullptr);
    EXPECT_EQ(shoot->minWeaponLevel, 16u);
    // The later of "Talent" and "LearnedBy" decides how the ability is learned.
    EXPECT_NE(dynamic_cast<const W::AbilityInfoLearnedByTalent*>(bow->abilities[1].get()), nullptr);
    // Snipe has the same two attributes as Volley in the opposite order, so LearnedBy comes last
    // and wins. Reordering attributes in a types file therefore changes the result.
    const auto* snipe = dynamic_cast<const W::AbilityInfoLearnedByTeacher*>(bow->abilities[2].get());
    ASSERT_NE(snipe, nullptr);
    EXPECT_TRUE(snipe->IsTaughtByTeacher());
    const auto* trick = dynamic_cast<const W::AbilityInfoLearnedByOther*>(bow->abilities[3].get());
    ASSERT_NE(trick, nullptr);
    EXPECT_FALSE(trick->IsTaughtByTeacher());
    EXPECT_EQ(trick->minWeaponLevel, 4u);
    ASSERT_EQ(bow->offhandAbilities.size(), 1u);
    // Parry gives no MinWeaponLevel, and a missing level counts as 1.
    EXPECT_EQ(bow->offhandAbilities[0]->minWeaponLevel, 1u);
    ASSERT_EQ(bow->talents.size(), 1u);
    EXPECT_FALSE(bow->talents[0]); // talents are not loaded here
    EXPECT_EQ(bow->repairTypes, (std::vector<std::string>{"Wood"}));
    // Hawk is listed with 2 and then 3, and here the later entry replaces the earlier one, unlike
    // repeated type names. Wolf has no Count and gets 1.
    EXPECT_EQ(bow->followerLimits, (std::map<std::string, uint64_t>{{"Hawk", 3}, {"Wolf", 1}}));

    const W* dagger = ItemWeapon::GetWeaponType("Dagger");
    ASSERT_NE(dagger, nullptr);
    EXPECT_FALSE(dagger->ranged);
    EXPECT_EQ(dagger->index, 1u);
    EXPECT_EQ(ItemWeapon::GetWeaponType("Club")->index, 2u); // the second "Bow" took no index
    EXPECT_EQ(ItemWeapon::GetWeaponTypeByIndex(2), ItemWeapon::GetWeaponType("Club"));
    EXPECT_EQ(ItemWeapon::GetWeaponTypeByIndex(3), nullptr);
}

TEST(WeaponTypes, MinWeaponLevelKeepsEightBits) {
    ItemDataFixture fixture;
    fixture.Put("weapontypes.xml", R"(<T><t Name="S" MainStat="M" Hand="MainHand">
      <ability MinWeaponLevel="300"/><ability MinWeaponLevel=" 0X1f"/><ability MinWeaponLevel=""/>
      <ability MinWeaponLevel="-1"/></t></T>)");
    fixture.Load("");
    const W* type = ItemWeapon::GetWeaponType("S");
    ASSERT_NE(type, nullptr);
    std::vector<unsigned> levels;
    // The cast to the by-level record holds because none of these abilities has a LearnedBy or
    // Talent attribute.
    for (const auto& info : type->abilities)
        levels.push_back(static_cast<const W::AbilityInfoLearnedByLevel&>(*info).minWeaponLevel);
    // 300 wraps to 300 - 256 = 44 and -1 to 255. The hex prefix may have a capital X and a leading
    // space, so " 0X1f" is 31. An empty attribute reads as 0, while a missing one would give 1.
    EXPECT_EQ(levels, (std::vector<unsigned>{44, 31, 0, 255}));
}

TEST(WeaponTypes, LearnedTests) {
    // The learned set holds 9, the id used by all three records below, so their results differ
    // only through the level and the way of learning.
    W::TalentRanks_t ranks{{5, 1}};
    W::LearnedAbilities_t learned{9};
    W::AbilityInfoLearnedByLevel byLevel(9, 10);
    EXPECT_TRUE(byLevel.IsLearned(10, ranks, learned));
    EXPECT_FALSE(byLevel.IsLearned(9, ranks, learned));
    EXPECT_FALSE(byLevel.IsLearned(256 + 9, ranks, learned)); // the level is taken as 8 bits
    W::AbilityInfoLearnedByOther byOther(9, 3);
    EXPECT_TRUE(byOther.IsLearned(3, ranks, learned));
    // Reaching the level is not enough for this kind: with 9 gone from the learned set, the same
    // level 3 fails.
    EXPECT_FALSE(byOther.IsLearned(3, ranks, {}));
    W::AbilityInfoLearnedByTalent byTalent(9, {});
    // A record with an empty talent is not learned, however high the level and even with its id in
    // the learned set.
    EXPECT_FALSE(byTalent.IsLearned(100, ranks, learned));
}

TEST(ArmorTypes, LoadRules) {
    ItemDataFixture fixture;
    fixture.Put("armortypes.xml", R"(<T>
      <x Name="Neg" ArmorFactor="-1"/>
      <x Name="Nan" ArmorFactor="nan"/>
      <x Name="Cloth"/>
      <x Name="Mail" MainStat="Strength" ArmorFactor="" HasStamina="no" HasMainStat="Yes">
        <repairWith Type="Metal"/><repairWith Type="Leather"/>
      </x>
      <x Name="Cloth" ArmorFactor="5"/>
      <x ArmorFactor="2"/>
    </T>)");
    fixture.Load("");
    EXPECT_EQ(ItemArmor::GetArmorType("Neg"), nullptr);
    EXPECT_EQ(ItemArmor::GetArmorType("Nan"), nullptr);
    const ItemArmor::ArmorType_t* cloth = ItemArmor::GetArmorType("Cloth");
    ASSERT_NE(cloth, nullptr);
    // A missing ArmorFactor means 1.0. The later Cloth entry with 5 changes nothing, as the first
    // of a name stays.
    EXPECT_EQ(cloth->armorFactor, 1.0);
    EXPECT_TRUE(cloth->hasStamina);
    EXPECT_TRUE(cloth->hasMainStat);
    const ItemArmor::ArmorType_t* mail = ItemArmor::GetArmorType("Mail");
    ASSERT_NE(mail, nullptr);
    // An ArmorFactor that is present but empty reads as 0, not as the default of 1.0.
    EXPECT_EQ(mail->armorFactor, 0.0);
    EXPECT_FALSE(mail->hasStamina);
    EXPECT_TRUE(mail->hasMainStat);
    EXPECT_EQ(mail->repairTypes, (std::vector<std::string>{"Metal", "Leather"}));
}

TEST(ArmorTypes, MissingOrMalformedFiles) {
    ItemDataFixture fixture;
    fixture.Put("armortypes.xml", "<T><x Name=\"Cloth\"></T>");
    LogWatch startup(LOGFILE_STARTUP);
    fixture.Load("");
    EXPECT_EQ(ItemArmor::GetArmorType("Cloth"), nullptr);
    // No weapontypes.xml was stored, so the weapon table is empty, and the log below has no line
    // about it.
    EXPECT_EQ(ItemWeapon::GetWeaponTypeByIndex(0), nullptr);
    // A missing types file is normal; a damaged one is reported.
    EXPECT_EQ(startup.Lines(), "[ERROR]: Could not read \"" + fixture.Folder() +
                                   "armortypes.xml\": Start-end tags mismatch at offset 21.\n");
}

TEST(LoaderHelpers, ParseInt64Triple) {
    struct Case {
        const char* text;
        VECTOR3<int64_t> want;
    };
    // A missing component repeats the last one given, so "1,2" becomes 1, 2, 2. A component that
    // is present but not a number becomes 0, as the x does, and a number too large for 64 bits is
    // held at INT64_MAX.
    for (const Case& c : std::initializer_list<Case>{{"1,2,3", {1, 2, 3}},
                                                     {"7", {7, 7, 7}},
                                                     {"1,2", {1, 2, 2}},
                                                     {" -4, +5 ,x", {-4, 5, 0}},
                                                     {"", {0, 0, 0}},
                                                     {"99999999999999999999,1,1", {INT64_MAX, 1, 1}}})
        EXPECT_EQ(ParseInt64Triple(c.text), c.want) << c.text;
}

TEST(LoaderHelpers, LoadModelFileElementTakesTheLastFileName) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string("<m><fileName>a</fileName><fileName><![CDATA[b.3dmodexp]]></fileName></m><n/>"));
    std::vector<ModelVariationSlot> slots;
    std::string name = "kept";
    // An element without a fileName child must leave the name alone, so this call comes first,
    // while "kept" is still there to be lost.
    LoadModelFileElement(doc.child("n"), slots, name, {});
    EXPECT_EQ(name, "kept");
    LoadModelFileElement(doc.child("m"), slots, name, {});
    EXPECT_EQ(name, "b.3dmodexp");
}

} // namespace
