/*
 * Checks how a player's maximum health and breath, main stat and rating stats follow from the
 * level and the equipment in bag 6. The tests put pieces with fixed values into slots under the
 * player's mutex, let it go, recalculate and then read the vitals. RecalculateStats answers
 * whether anything changed, and SendInventoryUpdate is tested for telling the client about such a
 * change. The rating table has to be filled before the first recalculation, because its stats
 * appear in the result even at 0; the fixture fills it and resets it afterwards.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "items/InstanceData.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "tests/world/players/InventoryTestSupport.h"
#include "world/players/Player.h"

namespace {

using InventoryTest::Define;
using InventoryTest::Stack;

// Equipment whose values are given outright rather than drawn from the flags.
template <class Base> struct Fixed : Base {
    // All start at 0, so a test sets only the values it is about and the rest add nothing.
    uint32_t stamina = 0, mainStat = 0, secondary = 0;
    uint64_t durability = 0;
    uint32_t GetStaminaValue(uint16_t) const override { return stamina; }
    uint32_t GetMainStatValue(uint16_t) const override { return mainStat; }
    uint32_t GetSecondaryValue(uint16_t) const override { return secondary; }
    uint64_t GetMaxDurability(uint16_t) const override { return durability; }
};

// The defaults make a flat modifier: a growth of 1 gives the same value at every level, and the
// cap is the largest 32-bit number.
ItemEquipable::Modifier_t Amount(float value, float growth = 1.0f, uint32_t cap = 0xFFFFFFFF) {
    ItemEquipable::Modifier_t m;
    m.value = value;
    m.levelScaling = growth;
    m.maxLevel = cap;
    return m;
}
// The value is in whole percent: Percent(10) on a main stat of 50 gives 55.
ItemEquipable::Modifier_t Percent(float value) {
    ItemEquipable::Modifier_t m = Amount(value);
    m.isPercent = true;
    return m;
}

class PlayerStats : public InventoryTest::InventoryFixture {
protected:
    PlayerStats() { ItemManager::InitializeStatRatingTable(); }
    // The rating table would give every later player of the process a critical chance.
    ~PlayerStats() override { ItemManager::Reset(); }

    static Fixed<ItemArmor>* NewArmour(uint32_t stamina) {
        auto* armour = new Fixed<ItemArmor>;
        armour->armorType = &Plate(); // main stat "Strength"
        armour->slot = ItemArmor::SlotHead;
        armour->stamina = stamina;
        return armour;
    }
    static Fixed<ItemWeapon>* NewWeapon() {
        // The weapons keep a plain pointer to this type, so it is static and outlives them all.
        static ItemWeapon::WeaponType_t blade = [] {
            ItemWeapon::WeaponType_t t;
            t.name = "Blade";
            t.mainStat = "Strength";
            t.hand = ItemWeapon::WeaponType_t::HandEither;
            return t;
        }();
        auto* weapon = new Fixed<ItemWeapon>;
        weapon->weaponType = &blade;
        return weapon;
    }
    // Takes the mutex itself, so the LOCK blocks in the tests close before it is called.
    bool Recalculate() {
        LOCK lock(player->GetMutex());
        return Player_t::RecalculateStats(player);
    }
    // Hands out a reference without locking, which is why the thread-safety analysis is switched
    // off here. The tests use it outside their LOCK blocks.
    PlayerVitals_t& Vitals() NO_THREAD_SAFETY_ANALYSIS { return *player->vitals; }
};

TEST_F(PlayerStats, MaximumHealthFollowsLevelAndStamina) {
    struct Case {
        uint8_t level;
        uint32_t stamina;
        uint32_t want;
    };
    // Level 10 without stamina expects 2357, which is 1000 × 1.1^9 = 2357.9 cut down to a whole
    // number. The last case wears nothing, and the bare checks after the loop depend on that.
    for (const Case& c : {Case{1, 0, 1000}, Case{1, 100, 1471}, Case{10, 250, 3780}, Case{10, 0, 2357}}) {
        {
            LOCK lock(player->GetMutex());
            player->experienceRecord->level = c.level;
            // A stamina of 0 empties the head slot, so the piece of the case before does not count
            // on.
            Bag(6, 0) = c.stamina ? Stack(Define(210, NewArmour(c.stamina)), 1) : InventoryItem_t{};
        }
        Recalculate();
        EXPECT_EQ(Vitals().maxHealth, c.want) << int(c.level) << " " << c.stamina;
    }
    // Bare: base breath, no main stat, every stat of the rating table at 0.
    EXPECT_EQ(Vitals().maxBreath, 60u);
    EXPECT_EQ(Vitals().mainStat, 0u);
    EXPECT_EQ(Vitals().stats, (std::unordered_map<std::string, uint32_t>{
                                  {"CriticalHit", 0}, {"Haste", 0}, {"Willpower", 0}, {"Dexterity", 0}}));
}

TEST_F(PlayerStats, RatingsMainStatAndModifiersOfThePiecesAndTheirUpgrades) {
    auto* helmet = NewArmour(0);
    helmet->mainStat = 20;
    helmet->secondary = 41;
    // Each factor takes its own share of the secondary value of 41: Haste 20.5, cut to 20, and
    // Spirit the full 41. Spirit is not among the table's stats but still gets an entry.
    helmet->statFactors = {{"Haste", 0.5}, {"Spirit", 1.0}};
    helmet->modifiers = {{"Stat.Strength", Percent(10)}, {"Stat.Haste", Amount(2, 1.5f, 3)}};
    auto* gem = new ItemUpgrade;
    gem->modifiers = {{"Stat.Dexterity", Amount(7)}};
    const SharedPointer<const Item> gemItem = Define(410, gem);
    auto* sword = NewWeapon();
    sword->mainStat = 30;
    // A maximum above 0 lets the sword wear out; the durability record of 0 further down then
    // marks it broken.
    sword->durability = 100;
    const SharedPointer<const Item> swordItem = Define(310, sword);
    {
        LOCK lock(player->GetMutex());
        InventoryItem_t worn = Stack(Define(211, helmet), 1);
        InventoryItem_t::DataList records;
        records.push_back(std::make_unique<InventoryItemUpgrade>("Socket", Stack(gemItem, 1)));
        worn.data = InventoryItem_t::SerializeData(records);
        // The serialised record brings no item definition along, so the pointer is set on the
        // slot's own decoded record, and only after the assignment.
        Bag(6, 0) = worn;
        // The store has no definitions here: the installed gem is given its own.
        static_cast<InventoryItemUpgrade&>(*Bag(6, 0).GetData().at(0)).installed.item = gemItem;
        Bag(6, 4) = Stack(swordItem, 1);
    }
    Recalculate();
    // (20 + 30) × 1.1; Haste: trunc(41 × 0.5) + 2 × 1.5² (the level capped at 3).
    EXPECT_EQ(Vitals().mainStat, 55u);
    // Haste is 20 + 4.5 = 24.5, cut to 24. Dexterity comes from the gem alone, which shows that
    // installed upgrades count.
    EXPECT_EQ(Vitals().stats, (std::unordered_map<std::string, uint32_t>{
                                  {"CriticalHit", 0}, {"Haste", 24}, {"Willpower", 0}, {"Dexterity", 7}, {"Spirit", 41}}));

    // A broken sword still names the main stat but adds nothing to it.
    {
        LOCK lock(player->GetMutex());
        InventoryItem_t broken = Stack(swordItem, 1);
        InventoryItem_t::DataList records;
        records.push_back(std::make_unique<InventoryItemDurability>(0));
        broken.data = InventoryItem_t::SerializeData(records);
        Bag(6, 4) = broken;
    }
    Recalculate();
    // Only the helmet's 20 is left, and its 10 percent still applies: 22.
    EXPECT_EQ(Vitals().mainStat, 22u);
    // Without a weapon there is no main stat.
    {
        LOCK lock(player->GetMutex());
        Bag(6, 4) = InventoryItem_t{};
    }
    Recalculate();
    // The helmet is still worn, but its 20 counts for nothing while no weapon names the stat.
    EXPECT_EQ(Vitals().mainStat, 0u);
}

TEST_F(PlayerStats, MaximaRaiseBreathAndClampBothCurrentValues) {
    EXPECT_TRUE(Recalculate()) << "the first recalculation sets the maxima";
    // Below the maximum of 60, so that the added difference shows: the mask raises the maximum by
    // 20 and the breath goes from 50 to 70.
    Vitals().breath = 50;
    Vitals().health = Vitals().maxHealth;
    const uint32_t bareHealth = Vitals().maxHealth;

    auto* mask = NewArmour(100);
    mask->modifiers = {{"Breath", Amount(20)}};
    {
        LOCK lock(player->GetMutex());
        Bag(6, 0) = Stack(Define(212, mask), 1);
    }
    EXPECT_TRUE(Recalculate());
    EXPECT_EQ(Vitals().maxBreath, 80u);
    EXPECT_EQ(Vitals().breath, 70u) << "a higher maximum adds its difference";
    EXPECT_GT(Vitals().maxHealth, bareHealth);
    EXPECT_EQ(Vitals().health, bareHealth) << "a higher maximum leaves the health";
    EXPECT_FALSE(Recalculate()) << "nothing changed";

    // Health is filled up to the higher maximum so that taking the mask off has something to
    // clamp.
    Vitals().health = Vitals().maxHealth;
    {
        LOCK lock(player->GetMutex());
        Bag(6, 0) = InventoryItem_t{};
    }
    EXPECT_TRUE(Recalculate());
    EXPECT_EQ(Vitals().breath, 60u);
    EXPECT_EQ(Vitals().health, bareHealth);
}

TEST_F(PlayerStats, AnUpdateThatChangesTheStatsSendsTheCharacterInformation) {
    // Brings the stats up to date first; otherwise the first update could report a change the test
    // did not make.
    Recalculate();
    Player_t::SendInventoryUpdate(player, {{7, 0}}, false);
    EXPECT_TRUE(Drain(1).empty()) << "stats unchanged";
    // Discards the first update's packets so that the count at the end covers the second one only.
    Drain(2);
    {
        LOCK lock(player->GetMutex());
        Bag(6, 0) = Stack(Define(213, NewArmour(100)), 1);
    }
    // The update names a bag slot, not the head slot that changed, and the character information
    // is still sent: the stats are compared whatever slots are listed.
    Player_t::SendInventoryUpdate(player, {{7, 0}}, false);
    EXPECT_EQ(Drain(1).size(), 1u) << "the maximum health changed";
    EXPECT_EQ(Drain(2).size(), 2u) << "the slot, then the end marker";
}

} // namespace
