#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "items/Item.h"
#include "items/LoaderInternal.h"
#include "net/packets/ItemPackets.h"
#include "rules/Ability.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WireBytes.h"
#include "tests/world/players/InventoryTestSupport.h"
#include "world/npcs/NpcDefinitions.h"
#include "world/players/Player.h"
#include "world/players/PlayerExperience.h"
#include "world/players/PlayerWeaponAbilities.h"

namespace {

using InventoryTest::Define;
using InventoryTest::Stack;
using InventoryTest::TakeSent;
using Bytes = std::vector<uint8_t>;
using Slots = std::map<uint8_t, std::pair<uint64_t, uint8_t>>;

// Weapon types as the loaders make them: a sword with abilities at weapon levels 1 and 5, an axe
// and a bow with one ability each, a glaive granting twelve at level 1 and a lantern for the off
// hand. Ability 99 is named by the sword but does not exist.
class WeaponBars : public ::testing::Test {
protected:
    WeaponBars() {
        std::string abilities = "<abilities>";
        for (int id = 10; id <= 40; ++id)
            abilities += "<ability ID=\"" + std::to_string(id) + "\" Name=\"A" + std::to_string(id) + "\"/>";
        folder.Put("abilities.xml", abilities + "</abilities>");
        EXPECT_TRUE(AbilityLoader::Initialize(folder.Dir().string() + "/"));
        std::string twelve;
        for (int id = 40; id >= 29; --id) // out of id order on purpose
            twelve += "<ability Name=\"A" + std::to_string(id) + "\"/>";
        folder.Put("weapontypes.xml", R"(<WeaponTypes>
            <weaponType Name="Sword" MainStat="Strength" Hand="OneHanded">
              <ability Name="A12"/><ability Name="A10"/><ability Name="A11" MinWeaponLevel="5"/>
              <ability Name="Missing"/>
              <offhandAbility Name="A13"/>
            </weaponType>
            <weaponType Name="Axe" MainStat="Strength" Hand="OneHanded"><ability Name="A14"/></weaponType>
            <weaponType Name="Bow" MainStat="Agility" Hand="TwoHanded"><ability Name="A15"/></weaponType>
            <weaponType Name="Glaive" MainStat="Strength" Hand="TwoHanded">)" +
                               twelve + R"(</weaponType>
            <weaponType Name="Lantern" MainStat="Intellect" Hand="OffHand">
              <ability Name="A16"/><offhandAbility Name="A17"/><offhandAbility Name="A18" MinWeaponLevel="3"/>
            </weaponType>
          </WeaponTypes>)");
        ItemWeapon::LoadWeaponTypes(folder.Dir().string() + "/");
        sword = Weapon(1, "Sword");
        axe = Weapon(2, "Axe");
        bow = Weapon(3, "Bow");
        glaive = Weapon(4, "Glaive");
        lantern = Weapon(5, "Lantern");
        player = SharedPointer<Player_t>(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
        player->characterId = 7;
        LOCK lock(player->GetMutex());
        player->experienceRecord->level = 10;
        player->InitializeInventory(true);
    }
    ~WeaponBars() override {
        ClearSendQueues(*player);
        Species::ResetPlayable();
        ItemLoader::ResetEquipmentTypes();
        AbilityLoader::ClearAll();
    }

    static SharedPointer<const Item> Weapon(uint64_t id, const char* type) {
        auto* weapon = new ItemWeapon;
        weapon->weaponType = ItemWeapon::GetWeaponType(type);
        EXPECT_NE(weapon->weaponType, nullptr) << type;
        return Define(id, weapon);
    }
    // Puts `item` into equipment slot `slot` (empty: clears it), as the inventory operations do.
    void Wield(uint16_t slot, const SharedPointer<const Item>& item) {
        LOCK lock(player->GetMutex());
        player->inventory->bags[PlayerInventory_t::kEquipmentBag].slots[slot] = item ? Stack(item, 1) : InventoryItem_t{};
    }

    struct Sent {
        std::vector<Bytes> experience; // payloads of type 68
        std::vector<Bytes> bars;       // payloads of type 69
    };
    Sent TakeWeaponPackets() {
        Sent out;
        auto queues = TakeSent(*player);
        for (const auto& packet : queues[2]) {
            if (dynamic_cast<NetworkPacketWeaponExperience*>(packet.get()))
                out.experience.push_back(Payload(*packet));
            else if (dynamic_cast<NetworkPacketWeaponAbilities*>(packet.get()))
                out.bars.push_back(Payload(*packet));
        }
        return out;
    }
    Slots CurrentSlots() {
        LOCK lock(player->GetMutex());
        const WeaponAbilitySet_t* bar = player->GetCurrentWeaponBar();
        return bar ? bar->slots : Slots{};
    }
    static Bytes BarBytes(const Slots& slots) {
        Wire w;
        for (const auto& [slot, entry] : slots)
            w.U8(slot).U64(entry.first).U8(entry.second);
        return w.bytes;
    }
    uint64_t Index(const char* type) { return ItemWeapon::GetWeaponType(type)->index; }

    TempFolder folder{"tessaroth-weapon-bars-"};
    SharedPointer<Player_t> player;
    SharedPointer<const Item> sword, axe, bow, glaive, lantern;
};

TEST_F(WeaponBars, AFirstWieldedTypeGetsItsEntryAndABarOfItsLevelOneAbilities) {
    Wield(4, sword);
    const Sent sent = TakeWeaponPackets();
    // Index, experience, use order, weapon level, recently used.
    ASSERT_EQ(sent.experience.size(), 1u);
    EXPECT_EQ(sent.experience[0], Wire().U64(Index("Sword")).U32(0).U16(0).U8(1).U8(1).bytes);
    // Level 1 grants 10 and 12 (11 waits for level 5, the missing ability never comes), by id.
    ASSERT_EQ(sent.bars.size(), 1u);
    EXPECT_EQ(sent.bars[0], Wire().U8(0).U64(10).U8(0).U8(1).U64(12).U8(0).bytes);
    LOCK lock(player->GetMutex());
    EXPECT_EQ(player->abilityState->currentWeaponBar, (std::pair<std::string, std::string>{"Sword", ""}));
}

TEST_F(WeaponBars, UseOrderAndRecentlyUsedFollowTheLastTwoTypes) {
    struct Step {
        SharedPointer<const Item> weapon;
        std::map<std::string, std::pair<uint16_t, bool>> want; // type → (use order, recently used)
    };
    const std::vector<Step> steps = {
        {sword, {{"Sword", {0, true}}}},
        {axe, {{"Sword", {0, true}}, {"Axe", {1, true}}}},
        {bow, {{"Sword", {0, false}}, {"Axe", {1, true}}, {"Bow", {2, true}}}},
        // A type known before moves to the end; the one used least recently loses its flag.
        {sword, {{"Axe", {0, false}}, {"Bow", {1, true}}, {"Sword", {2, true}}}},
        {bow, {{"Axe", {0, false}}, {"Sword", {1, true}}, {"Bow", {2, true}}}},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        Wield(4, steps[i].weapon);
        LOCK lock(player->GetMutex());
        std::map<std::string, std::pair<uint16_t, bool>> got;
        for (const auto& [name, entry] : player->progress.weaponExperience)
            got[name] = {entry.value, entry.flag};
        EXPECT_EQ(got, steps[i].want) << "step " << i;
    }
    // Every switch sent every entry, in name order: Axe, Bow, Sword.
    const Sent sent = TakeWeaponPackets();
    ASSERT_EQ(sent.experience.size(), steps.size());
    EXPECT_EQ(sent.experience.back(), Wire()
                                          .U64(Index("Axe")).U32(0).U16(0).U8(1).U8(0)
                                          .U64(Index("Bow")).U32(0).U16(2).U8(1).U8(1)
                                          .U64(Index("Sword")).U32(0).U16(1).U8(1).U8(1)
                                          .bytes);
}

TEST_F(WeaponBars, TakingTheWeaponAwaySendsAnEmptyBarAndTheSameTypeAgainOnlyItsBar) {
    Wield(4, sword);
    TakeWeaponPackets();
    Wield(4, {});
    Sent sent = TakeWeaponPackets();
    EXPECT_TRUE(sent.experience.empty());
    ASSERT_EQ(sent.bars.size(), 1u);
    EXPECT_TRUE(sent.bars[0].empty());
    EXPECT_TRUE(CurrentSlots().empty());

    Wield(4, sword);
    sent = TakeWeaponPackets();
    EXPECT_TRUE(sent.experience.empty()) << "the type used last keeps its use order";
    ASSERT_EQ(sent.bars.size(), 1u);
    EXPECT_EQ(sent.bars[0], BarBytes({{0, {10, 0}}, {1, {12, 0}}}));
}

TEST_F(WeaponBars, ANewBarTakesItsFirstTenAbilitiesByIdThenTheSpeciesOnes) {
    // Twelve weapon abilities at level 1: the ten lowest ids fill the bar, no room for more.
    Wield(4, glaive);
    Slots want;
    for (uint8_t slot = 0; slot < 10; ++slot)
        want[slot] = {29u + slot, 0};
    EXPECT_EQ(CurrentSlots(), want);

    // The species' auto-filled abilities: those of the player's level, known at once or learned,
    // that exist, after the weapon's, and never twice.
    Species::DefinePlayable(3, {{20, 1, true, true}, {21, 11, true, true}, {22, 1, false, true},
                                {23, 1, false, true}, {24, 1, true, false}, {12, 1, true, true}, {98, 1, true, true}},
                            {});
    {
        LOCK lock(player->GetMutex());
        player->speciesRecord->speciesId = 3;
        player->abilityState->learnedAbilities = {23};
    }
    Wield(4, sword);
    EXPECT_EQ(CurrentSlots(), (Slots{{0, {10, 0}}, {1, {12, 0}}, {2, {20, 0}}, {3, {23, 0}}}));
}

TEST_F(WeaponBars, AnOffHandBarKeepsTheMainHandSlotsAndFillsTheFreeOnes) {
    Wield(4, sword);
    // The player moves ability 12 to slot 4 and flags it.
    ChangeWeaponAbility(player, 1, 0, false);
    ChangeWeaponAbility(player, 4, 12, true);
    TakeWeaponPackets();

    Wield(5, lantern);
    // The off-hand abilities of the lantern, judged at the sword's level (18 needs level 3), go
    // into the lowest free slots; the lantern's own main-hand abilities do not count.
    const Slots want{{0, {10, 0}}, {1, {17, 0}}, {4, {12, 1}}};
    EXPECT_EQ(CurrentSlots(), want);
    const Sent sent = TakeWeaponPackets();
    ASSERT_EQ(sent.bars.size(), 1u);
    EXPECT_EQ(sent.bars[0], BarBytes(want));
    {
        LOCK lock(player->GetMutex());
        EXPECT_EQ(player->progress.weaponAbilities.size(), 2u);
        EXPECT_EQ(player->progress.weaponAbilities.at({"Sword", ""}).slots, (Slots{{0, {10, 0}}, {4, {12, 1}}}));
    }

    // Back to the sword alone: its own bar, as the player left it.
    Wield(5, {});
    EXPECT_EQ(CurrentSlots(), (Slots{{0, {10, 0}}, {4, {12, 1}}}));
}

TEST_F(WeaponBars, AWeaponLevelUpPutsWhatItGrantsIntoTheFirstFreeSlot) {
    Wield(4, sword);
    TakeWeaponPackets();
    LOCK lock(player->GetMutex());
    player->progress.weaponExperience["Sword"].level = 5;
    Player_t::UpdateWeaponAbilities(player, player, false, true);
    const Slots want{{0, {10, 0}}, {1, {12, 0}}, {2, {11, 0}}};
    EXPECT_EQ(player->GetCurrentWeaponBar()->slots, want);
    Sent sent = TakeWeaponPackets();
    ASSERT_EQ(sent.bars.size(), 1u);
    EXPECT_EQ(sent.bars[0], BarBytes(want));

    // Nothing new at the same level: nothing changes and nothing is sent.
    Player_t::UpdateWeaponAbilities(player, player, false, true);
    EXPECT_TRUE(TakeWeaponPackets().bars.empty());

    // A full bar takes nothing more.
    WeaponAbilitySet_t& bar = *player->GetCurrentWeaponBar();
    bar.slots.erase(2);
    for (uint8_t slot = 2; slot < 10; ++slot)
        bar.slots[slot] = {30u + slot, 0};
    const Slots full = bar.slots;
    Player_t::UpdateWeaponAbilities(player, player, false, true);
    EXPECT_EQ(player->GetCurrentWeaponBar()->slots, full);
    EXPECT_TRUE(TakeWeaponPackets().bars.empty());
}

TEST_F(WeaponBars, WeaponExperienceRisesToThePlayersLevelAndTheUnusedTypesDecay) {
    Wield(4, axe);
    Wield(4, bow);
    Wield(4, sword); // the axe is no longer among the two used last
    TakeWeaponPackets();
    {
        LOCK lock(player->GetMutex());
        player->experienceRecord->level = 5;
        player->progress.weaponExperience["Axe"].level = 2;
        player->progress.weaponExperience["Axe"].experience = 5;
        // Enough for weapon level 9; the player's level 5 holds it, the rest is cut.
        AddWeaponExperience(player, 20000, true);
        const WeaponExperience_t& sword = player->progress.weaponExperience.at("Sword");
        EXPECT_EQ(sword.level, 5);
        EXPECT_EQ(sword.experience, 1464u);
        EXPECT_EQ(player->abilityState->weaponLevels.at("Sword"), 5u) << "the talent budget follows";
        EXPECT_EQ(player->progress.weaponExperience.at("Bow"), (WeaponExperience_t{1, 0, 1, true}));
        EXPECT_EQ(player->progress.weaponExperience.at("Axe").level, 1);
        EXPECT_EQ(player->progress.weaponExperience.at("Axe").experience, 0u);
    }
    const Slots want{{0, {10, 0}}, {1, {12, 0}}, {2, {11, 0}}};
    EXPECT_EQ(CurrentSlots(), want) << "weapon level 5 opens ability 11";
    Sent sent = TakeWeaponPackets();
    ASSERT_EQ(sent.bars.size(), 1u);
    EXPECT_EQ(sent.bars[0], BarBytes(want));
    ASSERT_EQ(sent.experience.size(), 1u);

    // A decay that empties a level drops one and continues from the full threshold below.
    LOCK lock(player->GetMutex());
    player->progress.weaponExperience["Axe"] = {2, 5, 0, false};
    AddWeaponExperience(player, 20, false);
    EXPECT_EQ(player->progress.weaponExperience.at("Axe"), (WeaponExperience_t{1, 985, 0, false}));
    EXPECT_TRUE(TakeWeaponPackets().experience.empty()) << "told only when asked";
}

TEST_F(WeaponBars, ClientChangesApplyToTheCurrentBarOnly) {
    // Without a bar a change does nothing.
    ChangeWeaponAbility(player, 3, 15, true);
    {
        LOCK lock(player->GetMutex());
        EXPECT_TRUE(player->progress.weaponAbilities.empty());
    }
    Wield(4, sword);
    // Only slots 0 to 9, and only abilities the player has: granted by the wielded weapon at its
    // level, or learned; id 0 clears.
    {
        LOCK lock(player->GetMutex());
        player->abilityState->learnedAbilities.insert(25);
    }
    ChangeWeaponAbility(player, 200, 12, true);
    ChangeWeaponAbility(player, 10, 12, true);
    ChangeWeaponAbility(player, 3, 777, true); // no such ability
    ChangeWeaponAbility(player, 3, 11, true);  // the sword grants it from weapon level 5 only
    ChangeWeaponAbility(player, 3, 14, true);  // the axe's, not wielded
    ChangeWeaponAbility(player, 0, 0, false);
    ChangeWeaponAbility(player, 2, 10, true);
    ChangeWeaponAbility(player, 9, 25, false);
    EXPECT_EQ(CurrentSlots(), (Slots{{1, {12, 0}}, {2, {10, 1}}, {9, {25, 0}}}));
    TakeWeaponPackets();
    // A player linked to another server is told nothing here.
    {
        LOCK lock(player->GetMutex());
        player->links.linkedId = 5;
    }
    Wield(4, {});
    Wield(4, sword);
    EXPECT_TRUE(TakeWeaponPackets().bars.empty());
}

} // namespace
