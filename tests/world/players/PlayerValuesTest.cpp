/*
 * Checks how a player's values are worked out from worn pieces, stat ratings, talents and wielded
 * weapons, and which buffs a value request sets off. Tests prepare the inputs with the fixture's
 * helpers, which write equipment and ratings straight into the player and load a stat table from a
 * temporary folder. They then ask for the value alone, or go through ModifyValue with a seeded
 * generator to see the procs as well. Buffs, the stat table and item definitions are shared by the
 * whole process, so the fixture sets them up before each test and clears them after it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "items/InstanceData.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "rules/Talent.h"
#include "rules/ValueRequestState.h"
#include "tests/support/TempFolder.h"
#include "tests/world/characters/TestCharacters.h"
#include "tests/world/players/InventoryTestSupport.h"
#include "world/players/Player.h"
#include "world/players/PlayerServices.h"
#include "world/players/PlayerStats.h"

namespace {

using InventoryTest::Define;
using InventoryTest::Stack;

// With the defaults the modifier does not depend on the level: a growth of 1 leaves the value as
// it is, and the cap is the largest uint32_t.
ItemEquipable::Modifier_t Modifier(bool percent, float value, float growth = 1.0f, uint32_t cap = 0xFFFFFFFF) {
    ItemEquipable::Modifier_t m;
    m.isPercent = percent;
    m.value = value;
    m.levelScaling = growth;
    m.maxLevel = cap;
    return m;
}

class PlayerValues : public InventoryTest::InventoryFixture {
protected:
    // The old buffs are cleared before 41 and 42 are registered, the two that the procs and
    // requirements in these tests refer to. `self` is the same player as an Entity pointer, the
    // form that requests and AddBuff take.
    PlayerValues() {
        ItemManager::InitializeStatRatingTable();
        Buff::ClearAll();
        Buff::Register(MakeDefinition(41));
        Buff::Register(MakeDefinition(42));
        self = SharedPointer<Entity>(player);
    }
    ~PlayerValues() override {
        {
            LOCK lock(player->GetMutex());
            player->GetBuffs().clear(); // a test buff's event holds its carrier
        }
        StatTable::Clear();
        Buff::ClearAll();
        ItemManager::Reset(); // its rating table would give every later player a critical chance
    }
    // The file has to be in the folder before the load, which is given the folder and not the file
    // name.
    void Rules(const std::string& xml) {
        folder.Put("stats.xml", xml);
        LoadPlayerStats(folder.Dir().string() + "/");
    }
    // A worn piece in equipment slot 0 with these modifiers.
    void Wear(std::map<std::string, ItemEquipable::Modifier_t> modifiers, InventoryItem_t::DataList records = {}) {
        // Each call defines item 600 anew and replaces what was in slot 0, so modifiers of an
        // earlier call do not add up with these.
        auto* armour = new ItemArmor;
        armour->armorType = &Plate();
        armour->slot = ItemArmor::SlotHead;
        armour->modifiers = std::move(modifiers);
        InventoryItem_t stack = Stack(Define(600, armour), 1);
        stack.data = InventoryItem_t::SerializeData(records);
        LOCK lock(player->GetMutex());
        Bag(6, 0) = stack;
    }
    // A weapon of `type` in the main hand (slot 4) or the off hand (slot 5).
    void Wield(uint16_t slot, const ItemWeapon::WeaponType_t& type, uint64_t id) {
        auto* weapon = new ItemWeapon;
        weapon->weaponType = &type;
        LOCK lock(player->GetMutex());
        // The weapon keeps a pointer to the caller's type, so that type must outlive the test's
        // items; this is why the tests declare their types static.
        Bag(6, slot) = Stack(Define(id, weapon), 1);
    }
    double Get(const std::string& key, double base) {
        LOCK lock(player->GetMutex());
        return player->GetValue(key, base);
    }
    // ModifyValue in a fresh state seeded with `seed`; `records` gets what procced.
    double Modify(const std::string& key, double base, std::vector<ModifyValueTalentBuffDesc_t>& records,
                  uint64_t seed = 12345) {
        // The state is new for each call, so `records` is overwritten with the procs of this call
        // alone. The fixed seed makes the draws repeatable. The player fills both entity places of
        // the request.
        LOCK lock(player->GetMutex());
        ValueRequestState_t state;
        state.rng = XOrShift_RNG_64(seed);
        const ValueRequest_t request{self, self, {}, 0, TIME::Now(), &state};
        const double value = player->ModifyValue(request, key, base);
        records = state.records;
        return value;
    }
    // Sets the rating directly, without a piece that would grant it.
    void SetRating(const std::string& stat, uint32_t rating) {
        LOCK lock(player->GetMutex());
        player->vitals->stats[stat] = rating;
    }

    TempFolder folder;
    SharedPointer<Entity> self;
};

TEST_F(PlayerValues, ModifiersOfWornPiecesAndTheirUpgrades) {
    EXPECT_DOUBLE_EQ(Get("Damage", 40.0), 40.0) << "no table and nothing worn: the base";
    struct Case {
        const char* name;
        std::vector<ItemEquipable::Modifier_t> modifiers; // each on its own key "K0", "K1", ... all asked
        double want;
    };
    // The player is level 10. Percentages multiply, amounts add: (sum + base) × max(percent, 0) / 100.
    const std::vector<Case> cases{
        {"one amount", {Modifier(false, 5)}, 105},
        {"amount and percent", {Modifier(false, 20), Modifier(true, 50)}, 180},
        {"percent -100 gives 0", {Modifier(false, 20), Modifier(true, -100)}, 0},
        {"below -100 clamps at 0", {Modifier(true, -150), Modifier(false, 20)}, 0},
        {"level-scaled amount, cap 3", {Modifier(false, 2, 1.5f, 3)}, 104.5},
        {"level cap 0 means unscaled", {Modifier(false, 2, 1.5f, 0)}, 102},
        {"scaled to the own level", {Modifier(false, 1, 2.0f)}, 612},
    };
    // An amount of 20 with 50 per cent gives (20 + 100) × 1.5 = 180. Growth starts from level 1:
    // with a cap of 3, 2 grows twice, 2 × 1.5 × 1.5 = 4.5. Without a cap, 1 doubles nine times up
    // to level 10 and gives 512.
    for (const Case& c : cases) {
        std::map<std::string, ItemEquipable::Modifier_t> modifiers;
        std::vector<std::string> keys;
        // A piece holds one modifier per key, so each gets a key of its own and GetValue is asked
        // for all of them together.
        for (size_t i = 0; i < c.modifiers.size(); ++i) {
            keys.push_back("K" + std::to_string(i));
            modifiers[keys.back()] = c.modifiers[i];
        }
        Wear(modifiers);
        LOCK lock(player->GetMutex());
        EXPECT_DOUBLE_EQ(player->GetValue(keys, 100.0), c.want) << c.name;
    }

    // An upgrade installed in the piece counts like the piece; a broken piece counts for nothing.
    auto* gem = new ItemUpgrade;
    gem->modifiers = {{"K0", Modifier(true, 100)}};
    const SharedPointer<const Item> gemItem = Define(601, gem);
    InventoryItem_t::DataList records;
    records.push_back(std::make_unique<InventoryItemUpgrade>("Socket", Stack(gemItem, 1)));
    Wear({{"K0", Modifier(false, 10)}}, std::move(records));
    {
        LOCK lock(player->GetMutex());
        // Wear stores the records in serialized form, so the definition of the gem is set on the
        // record as read back from the stack.
        static_cast<InventoryItemUpgrade&>(*Bag(6, 0).GetData().at(0)).installed.item = gemItem;
    }
    // The amount comes from the piece and the percentage from the gem, yet they combine as if both
    // were on one piece: (10 + 100) × 2 = 220.
    EXPECT_DOUBLE_EQ(Get("K0", 100.0), 220.0);
}

// Two groups share the name Willpower, and a third group is tied to a weapon type. The groups
// multiply: if the percentage were 0.1, the factors 0.5 and 1 would give 1.05 × 1.10 = 1.155.
TEST_F(PlayerValues, StatPercentagesThroughTheStatTable) {
    Rules(R"(<Stats>
  <stat Name="Willpower"><entry Name="Heal" Factor="0.5"/></stat>
  <stat Name="Willpower"><entry Name="Heal" Factor="1"/></stat>
  <stat Name="Haste" WeaponType="Type3"><entry Name="Heal" Factor="1"/></stat>
</Stats>)");
    SetRating("Willpower", 200);
    SetRating("Haste", 300);
    double willpower = 0.0, haste = 0.0;
    {
        // The percentages are asked of the player instead of being written down here, because they
        // depend on the rating table.
        LOCK lock(player->GetMutex());
        willpower = player->GetStatPercentage("Willpower", 200);
        haste = player->GetStatPercentage("Haste", 300);
    }
    // With a percentage of 0 the expected factor would be 1, and the test would pass even if no
    // group were applied.
    ASSERT_GT(willpower, 0.0);
    const double both = (willpower * 50 + 100) / 100 * (willpower * 100 + 100) / 100;
    EXPECT_NEAR(Get("Heal", 1000.0), 1000.0 * both, 1e-9) << "both groups of one name apply";
    EXPECT_DOUBLE_EQ(Get("Other", 1000.0), 1000.0);

    // The weapon-type group applies only while that weapon type is wielded.
    static ItemWeapon::WeaponType_t type3 = [] {
        ItemWeapon::WeaponType_t t;
        t.name = "Type3";
        t.hand = ItemWeapon::WeaponType_t::HandBoth;
        return t;
    }();
    Wield(4, type3, 610);
    // Haste was rated from the start but left the value alone until now; wielding the type adds
    // its factor on top of the other two.
    EXPECT_NEAR(Get("Heal", 1000.0), 1000.0 * both * (haste * 100 + 100) / 100, 1e-9);
}

TEST_F(PlayerValues, ProcsDrawAndCheckTheirRequirements) {
    Rules(R"(<Stats>
  <stat Name="Haste">
    <entry Name="Always"><buff ID="41" Probability="1"/></entry>
    <entry Name="Never"><buff ID="41" Probability="0"/></entry>
    <entry Name="Needs"><buff ID="41"><requiresBuff ID="42" Stacks="2" RemoveStacks="2"/></buff></entry>
  </stat>
</Stats>)");
    // A rating of 0 is enough for the procs of the Haste entries to run.
    SetRating("Haste", 0);
    std::vector<ModifyValueTalentBuffDesc_t> records;
    // The seeds include both a very small value and the largest one, as the probabilities 0 and 1
    // must hold for whatever is drawn.
    for (uint64_t seed : {1ull, 99ull, ~0ull}) {
        Modify("Always", 10.0, records, seed);
        ASSERT_EQ(records.size(), 1u) << "probability 1 always procs";
        EXPECT_EQ(records[0].buff->id, 41u);
        // A count of 0 marks the buff that procced; a requirement that takes stacks away is
        // recorded with their number.
        EXPECT_EQ(records[0].count, 0u);
        Modify("Never", 10.0, records, seed);
        EXPECT_TRUE(records.empty()) << "probability 0 never procs";
    }
    Modify("Needs", 10.0, records);
    EXPECT_TRUE(records.empty()) << "an unmet requirement appends nothing, not even the proc's buff";

    {
        LOCK lock(player->GetMutex());
        // Three stacks are more than the two required, so the requirement is met without an exact
        // match.
        Entity::AddBuff(self, kSharedBuffCauser, MakeBuff(Buff::GetBuff(42), self, 0, TIME::Now(), 3));
    }
    Modify("Needs", 10.0, records);
    // One proc now gives two records, its own buff first and then the stacks to take from buff 42.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].buff->id, 41u);
    EXPECT_EQ(records[1].buff->id, 42u);
    EXPECT_EQ(records[1].count, 2u) << "the stacks the requirement takes away";

    // The item's procs run the same way.
    ItemEquipable::Modifier_t modifier = Modifier(false, 0);
    // The modifier adds 0 and its key is not in the stat table, so a record could come from this
    // proc alone. It asks for four stacks of buff 42, one more than were added.
    ItemEquipable::ModifierBuff_t proc;
    proc.buff = Buff::GetBuff(41);
    proc.requirements.push_back({42, 0, 4, 0, false, false});
    modifier.buffs.push_back(proc);
    Wear({{"Item", modifier}});
    Modify("Item", 10.0, records);
    EXPECT_TRUE(records.empty()) << "three stacks do not meet four";
}

// A talent counts when the wielded weapon's type lists it and the player has ranks in it under
// that type's name. Each condition is added in turn, and the value moves off its base when both
// hold.
TEST_F(PlayerValues, TalentsOfTheWieldedWeaponType) {
    SharedPointer<Talent> talent(new Talent);
    talent->id = 77;
    talent->events["Damage"].modifierName = "Bonus";
    talent->events["Damage"].modifierIsPercent = 1;
    // The values are per rank and do not add up: rank 2 gives 30 per cent, so 100 becomes 130 and
    // not 140.
    talent->rankValues[1]["Bonus"] = 10.0f;
    talent->rankValues[2]["Bonus"] = 30.0f;
    // Ability 5 gets the damage entries 1 and 3 from this talent, asked for below while the player
    // has rank 2.
    talent->enabledAbilityDamage[5] = {1, 3};
    static ItemWeapon::WeaponType_t blade;
    blade.name = "TalentBlade";
    blade.hand = ItemWeapon::WeaponType_t::HandBoth;
    blade.talents = {talent};

    auto value = [&] {
        LOCK lock(player->GetMutex());
        return player->ModifyValueWithBuffs(self, self, "Damage", 100.0, TIME::Now());
    };
    EXPECT_DOUBLE_EQ(value(), 100.0) << "no weapon";
    Wield(4, blade, 620);
    EXPECT_DOUBLE_EQ(value(), 100.0) << "no ranks in the weapon type";
    std::set<uint16_t> entries;
    {
        LOCK lock(player->GetMutex());
        player->abilityState->talentPoints["TalentBlade"][77] = 2;
        player->GetTalentEnabledDamageEntries(entries, 5);
    }
    EXPECT_DOUBLE_EQ(value(), 130.0);
    EXPECT_EQ(entries, (std::set<uint16_t>{1, 3}));
    {
        LOCK lock(player->GetMutex());
        // The entry stays in the map with rank 0, so finding it there must not be enough to apply
        // the talent.
        player->abilityState->talentPoints["TalentBlade"][77] = 0;
    }
    EXPECT_DOUBLE_EQ(value(), 100.0) << "rank 0 gives nothing";
}

// The factor is 1 for a two-handed weapon, for two weapons of one type and for an ability that the
// off-hand weapon grants. The other combinations, including no weapon at all, give 0.75.
TEST_F(PlayerValues, DamageMultiplierByHandsAndMainStat) {
    static std::array<ItemWeapon::WeaponType_t, 4> types = [] {
        std::array<ItemWeapon::WeaponType_t, 4> t;
        t[0].name = "OneA";
        t[0].hand = ItemWeapon::WeaponType_t::HandEither;
        t[1].name = "OneB";
        t[1].hand = ItemWeapon::WeaponType_t::HandEither;
        t[2].name = "Two";
        t[2].hand = ItemWeapon::WeaponType_t::HandBoth;
        t[3].name = "OneC";
        t[3].hand = ItemWeapon::WeaponType_t::HandEither;
        // The third one-handed type grants ability 9 to the off hand from weapon level 1. That
        // lifts the factor for ability 9 and not for ability 8, with the same two weapons.
        t[3].offhandAbilities.push_back(std::make_unique<ItemWeapon::WeaponType_t::AbilityInfoLearnedByLevel>(9, 1));
        return t;
    }();
    {
        LOCK lock(player->GetMutex());
        // At level 1 without stats the main stat adds nothing, so the cases see the weapon factor
        // alone.
        player->experienceRecord->level = 1;
        player->vitals->stats.clear();
    }
    struct Case {
        const char* name;
        int main, off; // index into types, -1 for none
        uint64_t ability;
        double want;
    };
    for (const Case& c : {Case{"no weapon", -1, -1, 0, 0.75}, Case{"two-handed", 2, -1, 0, 1.0},
                          Case{"one-handed alone", 0, -1, 0, 0.75}, Case{"dual of one type", 0, 0, 0, 1.0},
                          Case{"dual of two types", 0, 1, 0, 0.75}, Case{"off-hand ability", 0, 3, 9, 1.0},
                          Case{"another ability", 0, 3, 8, 0.75}}) {
        {
            LOCK lock(player->GetMutex());
            // Both hands are emptied first, because an index of -1 places nothing and would
            // otherwise leave the weapon of the case before.
            Bag(6, 4) = InventoryItem_t{};
            Bag(6, 5) = InventoryItem_t{};
        }
        if (c.main >= 0)
            Wield(4, types[c.main], 630);
        if (c.off >= 0)
            Wield(5, types[c.off], 631);
        LOCK lock(player->GetMutex());
        EXPECT_DOUBLE_EQ(player->GetDamageMultiplier(c.ability), c.want) << c.name;
    }
    // The main stat: at level 10, (m × 0.5 / trunc(100 × 1.015^49) + 1) with the two-handed weapon.
    Wield(4, types[2], 632);
    // Taken after Wield, which locks the player itself.
    LOCK lock(player->GetMutex());
    player->experienceRecord->level = 10;
    player->vitals->mainStat = 414;
    // 100 × 1.015^49 is about 207.4 and is cut to 207. Half of 414 is 207 as well, so the main
    // stat adds exactly 1 and the multiplier is 2.
    EXPECT_DOUBLE_EQ(player->GetDamageMultiplier(0), 414 * 0.5 / std::trunc(100 * std::pow(1.015, 49)) + 1);
}

} // namespace
