/*
 * Pins the numbers that equipment and quest items derive from a stack's 16 flag bits and its data
 * bytes. The first tests feed flag words to pieces built in memory and compare level, quality,
 * price, stats, durability and binding with fixed results. The later ones build byte records, a
 * type byte followed by its payload, and check what rolling upgrade slots appends and how records
 * affect the required level and the removal state. Random rolls take their draw or seed from the
 * test, so they repeat, and quest lookups go through a host installed for the test's scope.
 */
#include <gtest/gtest.h>

#include "items/Item.h"
#include "items/QuestStateHost.h"
#include "tests/items/ItemTestSupport.h"

namespace {

ItemArmor::ArmorType_t Plate() { return {"Plate", "Strength", 1.0, {}, true, true}; }

// A piece with one stat, so that its quality follows its level.
ItemArmor Armor(const ItemArmor::ArmorType_t& type, uint32_t slot, bool withStat = true) {
    // The piece keeps the address of its type, not a copy, so the caller must hold the type in a
    // local that outlives the piece; passing Plate() directly would leave a dangling pointer.
    ItemArmor armor;
    armor.armorType = &type;
    armor.slot = slot;
    if (withStat)
        armor.statFactors["Haste"] = 1.0;
    return armor;
}

ItemWeapon Weapon(const ItemWeapon::WeaponType_t& type) {
    ItemWeapon weapon;
    weapon.weaponType = &type;
    weapon.statFactors["Haste"] = 1.0;
    return weapon;
}

// The tables fill this by position, so reordering or inserting a field silently shifts the numbers
// of the rows.
struct Expected {
    uint16_t flags;
    uint32_t level, required, quality;
    uint64_t price;
    uint32_t main, secondary, stamina;
    uint64_t durability;
};

void Check(const ItemEquipment& item, const Expected& e) {
    // The stack has flags but no data, so the required level comes from the flags alone; installed
    // upgrades, which can raise it, have their own test.
    InventoryItem_t stack;
    stack.flags = e.flags;
    // The rows share the expectations below, so the trace is what tells which flag word failed.
    SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << e.flags);
    EXPECT_EQ(item.GetItemLevel(e.flags), e.level);
    EXPECT_EQ(item.GetMinLevel(stack), e.required);
    EXPECT_EQ(item.GetQuality(e.flags), e.quality);
    EXPECT_EQ(item.GetPrimaryValue(e.flags), e.price);
    EXPECT_EQ(item.GetMainStatValue(e.flags), e.main);
    EXPECT_EQ(item.GetSecondaryValue(e.flags), e.secondary);
    EXPECT_EQ(item.GetStaminaValue(e.flags), e.stamina);
    EXPECT_EQ(item.GetMaxDurability(e.flags), e.durability);
}

// Without 0x1000 the level band starts at bit 6: 0x0240 >> 6 is 9, giving item level 5 * (9 + 1) =
// 50 and required level 10. With 0x1000 the item level starts at 250, and bonus tier 1 adds 5. The
// 0x8040 row shows that the binding bit leaves the level at that of band 1.
TEST(Equipment, ChestArmourFollowsItsFlags) {
    const auto plate = Plate();
    const ItemArmor chest = Armor(plate, ItemArmor::SlotChest);
    for (const Expected& e : std::initializer_list<Expected>{
             {0x0000, 5, 1, 2, 21, 21, 19, 25, 40},
             {0x0240, 50, 10, 2, 41, 41, 37, 49, 40},       // level band 9
             {0x1000, 250, 50, 2, 814, 814, 733, 977, 40},  // high-level band
             {0x1001, 255, 50, 3, 877, 877, 790, 1053, 43}, // bonus tier 1 makes it rare
             {0x77FF, 965, 50, 5, 34221159, 34221159, 30799043, 41065391, 1679887},
             {0x8040, 10, 2, 2, 22, 22, 20, 27, 40}, // bound, band 1
         })
        Check(chest, e);
}

TEST(Equipment, TwoHandedWeaponDoublesEveryValue) {
    ItemWeapon::WeaponType_t maul;
    maul.mainStat = "Strength";
    maul.hand = ItemWeapon::WeaponType_t::HandBoth;
    const ItemWeapon weapon = Weapon(maul);
    for (const Expected& e : std::initializer_list<Expected>{
             {0x0000, 5, 1, 2, 212, 26, 22, 32, 200},
             {0x0240, 50, 10, 2, 414, 50, 42, 62, 200},
             {0x1000, 250, 50, 2, 8148, 978, 814, 1222, 200},
             {0x1001, 255, 50, 3, 8778, 1054, 878, 1316, 216},
             {0x77FF, 965, 50, 5, 342211596, 41065392, 34221160, 51331740, 8399438},
         })
        Check(weapon, e);
    // A one-handed weapon gives half of the two-handed row for the same flags: price 4389 against
    // 8778, durability 108 against 216.
    ItemWeapon::WeaponType_t sword;
    sword.mainStat = "Strength";
    sword.hand = ItemWeapon::WeaponType_t::HandEither;
    Check(Weapon(sword), {0x1001, 255, 50, 3, 4389, 527, 439, 658, 108});
}

// With 0x1000 set the level steps start at bit 4 instead of bit 6, so 15 << 4 gives 250 + 15 * 5 =
// 325. Binding is tested apart from level, as it depends on the item as well as on bit 0x8000.
TEST(Equipment, QualityBandsAndBinding) {
    const auto plate = Plate();
    const ItemArmor chest = Armor(plate, ItemArmor::SlotChest);
    // High-level band: 250 common, 255 (tier 1) rare, 275 epic, 325 legendary.
    for (auto [flags, quality] : std::initializer_list<std::pair<uint16_t, uint32_t>>{
             {0x1000, 2}, {0x1001, 3}, {0x1005, 4}, {0x1000 | (10 << 4), 4}, {0x1000 | (15 << 4), 5}})
        EXPECT_EQ(chest.GetQuality(flags), quality) << std::hex << flags;
    EXPECT_TRUE(chest.IsBound(0x8000 | 0x1000));
    EXPECT_FALSE(chest.IsTradeable(0x8000 | 0x1000));
    EXPECT_TRUE(chest.HasFlagBonus(0x0001));
    // Bit 3 is not part of the bonus tier, so setting it alone counts as no bonus.
    EXPECT_FALSE(chest.HasFlagBonus(0x0008));

    // No stats at all and a type without main stat and stamina: quality Default, no durability,
    // neither bindable nor bound unless it binds on pickup.
    const ItemArmor::ArmorType_t bare{"Bare", "", 1.0, {}, false, false};
    ItemArmor plain = Armor(bare, ItemArmor::SlotChest, false);
    EXPECT_EQ(plain.GetQuality(0x8000), Item::QualityDefault);
    EXPECT_EQ(plain.GetMaxDurability(0x8000), 0u);
    EXPECT_FALSE(plain.IsBindable(0x8000));
    EXPECT_FALSE(plain.IsBound(0x8000));
    EXPECT_TRUE(plain.IsTradeable(0x8000));
    // Binding on pickup needs no flag: the same piece that ignored 0x8000 is now bound even with
    // flags 0.
    plain.boundOnPickup = true;
    EXPECT_TRUE(plain.IsBound(0));

    // An upgrade follows the binding bit alone: 0x7FFF sets every other bit and still leaves it
    // unbound.
    ItemUpgrade upgrade;
    EXPECT_TRUE(upgrade.IsBound(0x8000));
    EXPECT_FALSE(upgrade.IsBound(0x7FFF));
}

TEST(Equipment, SlotsScaleArmourValues) {
    const auto plate = Plate();
    // At flags 0x1001 a chest has 877 primary and 790 secondary; a finger piece gets about a
    // quarter of the first, 219, half of the second, 395, and no stamina.
    const ItemArmor finger = Armor(plate, ItemArmor::SlotFinger);
    EXPECT_EQ(finger.GetPrimaryValue(0x1001), 219u);
    EXPECT_EQ(finger.GetSecondaryValue(0x1001), 395u);
    EXPECT_EQ(finger.GetStaminaValue(0x1001), 0u);
    // A finger piece accepts a main stat its armour type does not name, while the head piece below
    // keeps to the Strength of its type.
    EXPECT_TRUE(finger.UsesMainStat("Intellect"));
    const ItemArmor head = Armor(plate, ItemArmor::SlotHead);
    EXPECT_TRUE(head.UsesMainStat("Strength"));
    EXPECT_FALSE(head.UsesMainStat("Intellect"));
    // A slot number outside the known ones must yield zero values; the three are unsigned, so a
    // zero sum checks them together.
    const ItemArmor beyond = Armor(plate, 7);
    EXPECT_EQ(beyond.GetPrimaryValue(0x77FF) + beyond.GetMainStatValue(0x77FF) + beyond.GetStaminaValue(0x77FF), 0u);
}

// One draw is matched against consecutive bands, and a draw past the last band gives tier 0. A
// band's upper limit belongs to the next one: 0.0999 is tier 1, 0.1 is tier 2. Flag 1 widens the
// first band to 0.6, so 0.12 moves from tier 2 back to tier 1.
TEST(Equipment, RollBonusTierBands) {
    struct Case {
        double u;
        unsigned flags;
        uint8_t tier;
    };
    for (const Case& c : std::initializer_list<Case>{{0.0, 0, 1},
                                                     {0.05, 0, 1},
                                                     {0.0999, 0, 1},
                                                     {0.1, 0, 2},
                                                     {0.12, 0, 2},
                                                     {0.12, 1, 1},
                                                     {0.5999, 1, 1},
                                                     {0.6, 1, 2},
                                                     {0.174, 0, 3},
                                                     {0.18, 0, 4},
                                                     {0.19, 0, 5},
                                                     {0.194, 0, 0},
                                                     {0.2, 0, 0},
                                                     {0.9999, 1, 0}})
        EXPECT_EQ(RollBonusTier(c.u, c.flags), c.tier) << c.u << " flags " << c.flags;
}

// Record of an upgrade slot with nothing installed: type 4, the name, then 21 zero bytes, which
// are the name's terminator, an 8-byte item id and 12 more bytes. "B" therefore takes 23 bytes.
std::vector<uint8_t> FreeUpgrade(const std::string& name) {
    std::vector<uint8_t> bytes{4};
    bytes.insert(bytes.end(), name.begin(), name.end());
    bytes.resize(bytes.size() + 21, 0);
    return bytes;
}

TEST(Equipment, RollUpgradeSlotsWithSeededState) {
    ItemWeapon::WeaponType_t sword;
    sword.hand = ItemWeapon::WeaponType_t::HandEither;
    ItemWeapon weapon = Weapon(sword);
    using O = Item::UpgradeOption_t;
    // Each slot with options first draws against its chance, then draws again to pick among the
    // eligible options by weight. Z's weight of 100 shows that ineligible options stay out of the
    // total: with it, 0.6096 * 104 = 63.4 would pick Z, whereas 0.6096 * 4 = 2.44 passes A's 1 and
    // lands in B.
    weapon.upgradeSlots = {
        {1.0, {O{100.0, "Z", 2}, O{1.0, "A"}, O{3.0, "B"}}}, // Z needs level 2: not counted
        {0.5, {O{1.0, "Skipped"}}},                          // its draw 0.633 is above 0.5
        {1.0, {O{1.0, "TooHigh", 0, 0xFFFFFFFF, 1000}}},     // nothing eligible: one draw only
        {1.0, {}},                                           // no options: no draw
        {1.0, {O{2.0, "C"}, O{2.0, "D"}}},
        {1.0, {O{1.0, "E"}, O{1.0, "F"}}},
    };
    InventoryItem_t stack;
    stack.data = {1, 0, 0, 0, 0, 0, 0, 0, 9}; // a durability record stays first
    uint64_t state = 12345;
    weapon.RollUpgradeSlots(stack, state);
    // Draws: 7.2e-7 (slot taken), 0.6096 × 4 → B; 0.6334 skips; 0.1287; 0.4823, 0.9720 × 4 → D;
    // 0.4368, 0.0119 × 2 → E.
    std::vector<uint8_t> expected = {1, 0, 0, 0, 0, 0, 0, 0, 9};
    for (const char* name : {"B", "D", "E"}) {
        auto record = FreeUpgrade(name);
        expected.insert(expected.end(), record.begin(), record.end());
    }
    EXPECT_EQ(stack.data, expected);
    // The final state pins the number of draws, eight here: 2 + 1 + 1 + 0 + 2 + 2 over the six
    // slots. A draw added or dropped anywhere changes it, even if the chosen names happened to
    // agree.
    EXPECT_EQ(state, 220164744731831899u);

    // A weapon without upgrade slots must use no draw, so the caller's random sequence is not
    // shifted.
    ItemWeapon none = Weapon(sword);
    InventoryItem_t untouched;
    uint64_t same = 12345;
    none.RollUpgradeSlots(untouched, same);
    EXPECT_EQ(same, 12345u);
    EXPECT_TRUE(untouched.data.empty());
}

// The required level is the larger of what the flags ask for and what the installed upgrade asks
// for in its slot. Wrap lists Hilt twice, and the expected 12 shows that the first entry counts,
// not the 90.
TEST(Equipment, InstalledUpgradeRaisesTheRequiredLevel) {
    ItemDataFixture fixture;
    fixture.Put("armortypes.xml", kTestArmorTypes);
    fixture.Load(R"(
      <item Name="Wrap" ID="120" Type="itemUpgrade"><slot Name="Hilt" MinLevel="12"/><slot Name="Hilt" MinLevel="90"/></item>
      <item Name="Stone" ID="121" Type="item"/>
      <item Name="Hood" ID="1" Type="armor"><armor Type="Plate"/></item>)");
    SharedPointer<const Item> hood = ItemManager::GetItem(1);
    ASSERT_TRUE(hood);
    // Same layout as FreeUpgrade, but with the item id in big-endian order and a count in the last
    // byte; for "Hilt" that makes 1 + 4 + 1 + 8 + 12 = 26 bytes.
    auto installed = [](const std::string& slot, uint64_t id) {
        std::vector<uint8_t> bytes{4};
        bytes.insert(bytes.end(), slot.begin(), slot.end());
        bytes.push_back(0);
        // The counter must be signed: it ends the loop by reaching -8, which an unsigned one never
        // would.
        for (int shift = 56; shift >= 0; shift -= 8)
            bytes.push_back(uint8_t(id >> shift));
        bytes.resize(bytes.size() + 12, 0);
        bytes.back() = 1; // count 1
        return bytes;
    };
    struct Case {
        std::vector<uint8_t> data;
        uint16_t flags;
        uint32_t required;
    };
    std::vector<uint8_t> truncated = installed("Hilt", 120);
    // Ten bytes end halfway through the id, after type, name, terminator and four id bytes; such a
    // record must be ignored rather than read past its end.
    truncated.resize(10);
    for (const Case& c : std::vector<Case>{{installed("Hilt", 120), 0, 12},
                                           {installed("Hilt", 120), 0x0400, 17}, // band 16 wins
                                           {installed("Edge", 120), 0, 1},
                                           {installed("Hilt", 121), 0, 1}, // not an upgrade
                                           {installed("Hilt", 999), 0, 1},
                                           {FreeUpgrade("Hilt"), 0, 1},
                                           {truncated, 0, 1},
                                           {{9, 4, 'H', 0}, 0, 1}}) { // type 9 ends the records
        InventoryItem_t stack;
        stack.data = c.data;
        stack.flags = c.flags;
        EXPECT_EQ(hood->GetMinLevel(stack), c.required);
    }
}

} // namespace

namespace {

// Quest 5 of source 9 is held in state 4, quest 6 (own generated quest) in state 1.
// The player holds quest 5 from source 9 in state 4 and quest 6 with no source in state 1.
struct HeldQuests final : QuestStateHost {
    bool FindQuestState(const Player_t&, uint64_t quest, uint64_t source, uint32_t& state) override {
        // The comma expression stores the state and then returns true; on a miss the state is left
        // untouched and only the false result counts.
        if (quest == 5 && source == 9)
            return state = 4, true;
        // The all-ones source means "no source", which is how a quest from a short record, which
        // has none stored, can be found.
        if (quest == 6 && source == ~uint64_t{0})
            return state = 1, true;
        return false;
    }
};

// Type byte, then quest and source as 8-byte big-endian numbers, 17 bytes in all. Type 0 is cut to
// 9 bytes, and type 6 grows to 19 with its objective.
std::vector<uint8_t> QuestRecord(uint8_t type, uint64_t quest, uint64_t source) {
    std::vector<uint8_t> bytes{type};
    for (uint64_t value : {quest, source})
        for (int shift = 56; shift >= 0; shift -= 8)
            bytes.push_back(uint8_t(value >> shift));
    if (type == 0)
        bytes.resize(9); // the short form stores no source
    if (type == 6)
        bytes.insert(bytes.end(), {0, 2}); // objective 2
    return bytes;
}

// A record whose quest is held in state 4 gives removal state 2; a quest not held, or held in
// state 1, gives 0. The search goes on past a durability record and past a quest in the wrong
// state, but a leading type 8 byte keeps the record behind it from being found.
TEST(ItemQuest, RemovalStateFollowsTheHeldQuests) {
    ItemQuest quest;
    // The item code never looks inside the player: the lookup receives it unchanged.
    alignas(16) unsigned char storage[16] = {};
    // No player object lives in this storage, so the reference may only be passed along;
    // HeldQuests leaves that parameter unnamed and must not start reading it.
    const Player_t& player = *reinterpret_cast<const Player_t*>(storage);
    HeldQuests held;
    // Declared after held, so the host is uninstalled before the object it refers to is destroyed.
    const ScopedHost<QuestStateHost> host(held);
    struct Case {
        std::vector<uint8_t> data;
        uint32_t state;
    };
    auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    for (const Case& c : std::vector<Case>{{{}, 0},
                                           {QuestRecord(5, 5, 9), 2},
                                           {QuestRecord(6, 5, 9), 2},
                                           {QuestRecord(5, 5, 8), 0},
                                           {QuestRecord(0, 6, 0), 0}, // held, but in state 1
                                           {join(QuestRecord(0, 6, 0), QuestRecord(6, 5, 9)), 2},
                                           {join({1, 0, 0, 0, 0, 0, 0, 0, 3}, QuestRecord(5, 5, 9)), 2},
                                           {join({8}, QuestRecord(5, 5, 9)), 0}}) {
        InventoryItem_t stack;
        stack.data = c.data;
        EXPECT_EQ(quest.GetRemovalState(player, stack), c.state) << c.data.size();
    }
}

} // namespace
