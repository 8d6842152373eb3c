// Repairing worn stacks with materials from the bags and at a vendor NPC, over item definitions
// of the test's own: a piece of 500 points repaired by Metal, materials of 100 points an item.
#include <gtest/gtest.h>

#include "core/Host.h"
#include "core/Mutex.h"
#include "items/InstanceData.h"
#include "items/Item.h"
#include "net/packets/ItemPackets.h"
#include "net/packets/LoginPackets.h"
#include "tests/world/players/InventoryTestSupport.h"
#include "tests/world/players/PlayerInWorld.h"
#include "universe/ShipModuleHost.h"
#include "universe/SpaceShip.h"
#include "world/npcs/Npc.h"
#include "world/npcs/NpcDealings.h"
#include "world/npcs/definitions/AiDefinition.h"
#include "world/players/Player.h"
#include "world/players/PlayerRepair.h"

namespace {

using InventoryTest::Define;
// MeetVendor puts this id both on the NPC it registers and in the player's npcPartnerId, which is
// how a repair at the vendor finds its NPC.
constexpr uint64_t kVendorId = 0x5200;
using Queues = std::array<std::vector<SharedPointer<NetworkPacket>>, kSendQueueCount>;

// One unit of durability stands for 50 points, so the 10 given to armour and cloth makes the 500
// points that the cases reckon with. The sell price of 100 matters only for what a vendor charges.
SharedPointer<const Item> Piece(uint64_t id, uint64_t durability, std::vector<std::string> repairWith,
                                uint64_t value = 100) {
    auto* item = new ItemDefault;
    item->durability = durability;
    item->repairWith = std::move(repairWith);
    item->sellPrice = value;
    return Define(id, item);
}
// The amount is on the same scale of 50 points a unit: the ingot's 2 mends 100 points. The type
// has to match an entry in a piece's repairWith, so planks of Wood never mend a Metal piece.
SharedPointer<const Item> Material(uint64_t id, std::string type, uint64_t amount) {
    auto* item = new ItemDefault;
    item->repairs[std::move(type)] = amount;
    return Define(id, item);
}

// A living player with an inventory, the item definitions and, once MeetVendor is called, a vendor
// as the player's partner. The helpers that touch stacks take the player's mutex for themselves,
// and the tests call PlayerRepair without holding it.
class Repair : public ::testing::Test {
protected:
    Repair() {
        player = LivingPlayerAt(7, {}, {0, 0, 0});
        InventoryTest::SetUpInventory(*player, 10);
    }
    // The vendor is registered outside the fixture, so it has to be taken out again here or the
    // next test would register the same id twice. This body runs before the members go, while the
    // dealings host is still in place.
    ~Repair() override {
        if (vendor)
            NPC_t::Unregister(*vendor);
        InventoryTest::TakeSent(*player);
    }
    InventoryItem_t& Bag(uint8_t bag, uint16_t slot) { return InventoryTest::Slot(*player, bag, slot); }
    // The stack carries a durability record, even for a definition without durability. A stack
    // made by InventoryTest::Stack has no record and counts as whole.
    static InventoryItem_t Worn(const SharedPointer<const Item>& item, uint64_t durability) {
        InventoryItem_t stack(item->id, {}, 0, 1, item);
        PlayerRepair::WriteDurability(stack, durability);
        return stack;
    }
    void Put(uint8_t bag, uint16_t slot, InventoryItem_t stack) NO_THREAD_SAFETY_ANALYSIS {
        LOCK lock(player->GetMutex());
        Bag(bag, slot) = std::move(stack);
    }
    uint64_t Durability(uint8_t bag, uint16_t slot) NO_THREAD_SAFETY_ANALYSIS {
        LOCK lock(player->GetMutex());
        return PlayerRepair::CurrentDurability(Bag(bag, slot));
    }
    // An empty slot counts 0, which is what the cases with used-up or absent ingots expect.
    uint16_t Count(uint8_t bag, uint16_t slot) NO_THREAD_SAFETY_ANALYSIS {
        LOCK lock(player->GetMutex());
        return Bag(bag, slot).count;
    }
    // Drains every queue and reports the codes from queue 2 alone, in the order sent. A second
    // call sees only what came after the first, so a test that wants other packets must take them
    // before calling this.
    std::vector<uint32_t> Errors() {
        std::vector<uint32_t> out;
        // The packets are held in a local because SentOf hands out plain pointers into them; they
        // must outlive the loop.
        const Queues sent = InventoryTest::TakeSent(*player);
        for (auto* e : SentOf<NetworkPacketErrorCode>(sent[2]))
            if (e->errorCode != 1600) // the end marker of an inventory update
                out.push_back(e->errorCode);
        return out;
    }
    // The definition's repairs set decides which materials the vendor handles. The NPC is
    // registered before the player is pointed at it, and a failed registration leaves the player
    // without a partner.
    void MeetVendor(std::set<std::string> repairs) NO_THREAD_SAFETY_ANALYSIS {
        NpcInit_t init;
        init.id = kVendorId;
        vendor = SharedPointer<NPC_t>(new NPC_t(std::move(init)));
        SharedPointer<AI_Base> ai(new AI_Base);
        ai->repairs = std::move(repairs);
        vendor->AI = ai;
        ASSERT_TRUE(NPC_t::Register(vendor));
        LOCK lock(player->GetMutex());
        player->npcPartnerId = kVendorId;
    }
    // Gives a reference without locking, so it is for use between repair calls, on the test's own
    // thread.
    uint64_t& Money() NO_THREAD_SAFETY_ANALYSIS { return player->inventory->currencies[""]; }

    SharedPointer<const Item> armour = Piece(110, 10, {"Metal"}); // 500 points
    SharedPointer<const Item> cloth = Piece(111, 10, {"Fabric"});
    SharedPointer<const Item> charm = Piece(112, 0, {"Metal"});
    SharedPointer<const Item> ingot = Material(40, "Metal", 2); // 100 points an item
    SharedPointer<const Item> plank = Material(41, "Wood", 2);
    WorldNpcDealings dealings;
    // Declared after dealings, which it refers to: members are destroyed in reverse order, so the
    // host is withdrawn before the object behind it goes.
    ScopedHost<NpcDealingsHost> dealingsHost{dealings};
    SharedPointer<Player_t> player;
    SharedPointer<NPC_t> vendor;
};

TEST_F(Repair, MaterialsFromTheBagsRestoreWhatTheyCan) {
    struct Case {
        const char* what;
        uint16_t ingots;
        bool offered;
        uint64_t want;
        uint16_t left;
        std::vector<uint32_t> errors;
    };
    // The piece starts at 100 of 500, so 400 points are missing, or four ingots. Three ingots give
    // 100 + 300 = 400: a partial repair is done and is no error. Code 1001 comes when nothing
    // could be used.
    const Case cases[] = {
        {"ten ingots, four used", 10, false, 500, 6, {}},
        {"three ingots, all used", 3, false, 400, 0, {}},
        {"the ingots are offered in an exchange", 10, true, 100, 10, {1001}},
        {"no ingot, only planks", 0, false, 100, 0, {1001}},
    };
    for (const Case& c : cases) {
        Put(7, 0, Worn(armour, 100));
        Put(7, 1, c.ingots ? InventoryTest::Stack(ingot, c.ingots) : InventoryItem_t{});
        Put(7, 2, InventoryTest::Stack(plank, 5));
        {
            LOCK lock(player->GetMutex());
            // Written in every round, also with nothing, so that an offer from one case does not
            // hold back the ingots of the next.
            player->inventory->offer[0] = c.offered ? std::optional<InventoryPosition_t>({7, 1}) : std::nullopt;
        }
        InventoryTest::TakeSent(*player);
        PlayerRepair::RepairItem(player, 7, 0);
        EXPECT_EQ(Durability(7, 0), c.want) << c.what;
        EXPECT_EQ(Count(7, 1), c.left) << c.what;
        EXPECT_EQ(Count(7, 2), 5u) << c.what;
        EXPECT_EQ(Errors(), c.errors) << c.what;
    }
}

// A material worth more points than 64 bits hold counts as worth the most there are: one item of
// it mends everything, where the points still missing plus the item's worth would wrap to nothing.
TEST_F(Repair, OneItemOfAMaterialBeyondEveryCountMendsTheWholeWear) {
    // At 50 points a unit this amount comes to more than sixteen times what 64 bits hold, so the
    // worth has to be capped and not left to wrap.
    const SharedPointer<const Item> relic = Material(42, "Metal", UINT64_MAX / 3);
    Put(7, 0, Worn(armour, 100));
    Put(7, 1, InventoryTest::Stack(relic, 3));
    InventoryTest::TakeSent(*player);
    PlayerRepair::RepairItem(player, 7, 0);
    EXPECT_EQ(Durability(7, 0), 500u);
    // The 400 missing points are less than one relic's worth, so the count rounds up to one and
    // two of three stay.
    EXPECT_EQ(Count(7, 1), 2u);
    EXPECT_EQ(Errors(), std::vector<uint32_t>{});
}

TEST_F(Repair, WhatHasNoDurabilityToRestoreIsLeftAlone) {
    Put(7, 1, InventoryTest::Stack(ingot, 10));
    Put(7, 0, InventoryTest::Stack(armour, 1)); // no durability record: whole
    Put(7, 2, Worn(charm, 0));                  // no durability at all
    // Slot 0 is whole, slot 2 has a maximum of 0, and slot 3 is empty. None of them is an error,
    // and the ingots in slot 1 stay untouched.
    for (uint16_t slot : {0, 2, 3}) {
        InventoryTest::TakeSent(*player);
        PlayerRepair::RepairItem(player, 7, slot);
        EXPECT_TRUE(Errors().empty()) << slot;
    }
    EXPECT_EQ(Count(7, 1), 10u);
    // A player not in the world repairs nothing.
    Put(7, 0, Worn(armour, 100));
    // The ingots are still in the bag and the piece is worn, so the login state alone stops this
    // repair.
    player->loginState = ELoginState::AccountLoggedIn;
    PlayerRepair::RepairItem(player, 7, 0);
    EXPECT_EQ(Durability(7, 0), 100u);
}

TEST_F(Repair, EquipmentTakesOneItemAtATimeTheMostWornFirst) {
    Put(6, 0, Worn(armour, 490));
    Put(6, 1, Worn(armour, 100));
    Put(6, 2, Worn(cloth, 0)); // nothing repairs fabric
    Put(7, 0, InventoryTest::Stack(ingot, 5));
    // Five ingots are just enough: 400 missing points take four, and 10 missing points still cost
    // one whole ingot. The cloth, worn down to 0, finds no material and is passed over without
    // ending the run or raising an error.
    PlayerRepair::RepairEquipmentWithMaterials(player);
    // 100 → 500 takes four; the fifth goes to the piece at 490, which takes a whole item.
    EXPECT_EQ(Durability(6, 1), 500u);
    EXPECT_EQ(Durability(6, 0), 500u);
    EXPECT_EQ(Durability(6, 2), 0u);
    EXPECT_EQ(Count(7, 0), 0u);
    EXPECT_TRUE(Errors().empty());
    // Both metal pieces are whole now, so this run changes nothing while something is still worn;
    // only then is 1001 sent.
    PlayerRepair::RepairEquipmentWithMaterials(player);
    EXPECT_EQ(Errors(), std::vector<uint32_t>{1001}) << "the cloth is worn and nothing changed";
}

TEST_F(Repair, AtTheVendorForTheDefaultCurrency) {
    // 400 of 500 missing of a piece worth 100: ×3 where the vendor repairs metal, else ×5.
    EXPECT_EQ(PlayerRepair::VendorRepairPrice(Worn(armour, 100), {"Metal"}), 240u);
    // The price is value × missing ÷ maximum × factor: 100 × 400 ÷ 500 = 80, times 3 or 5. With
    // one point missing it is 0.6, which becomes 1.
    EXPECT_EQ(PlayerRepair::VendorRepairPrice(Worn(armour, 100), {"Wood"}), 400u);
    EXPECT_EQ(PlayerRepair::VendorRepairPrice(Worn(armour, 499), {"Metal"}), 1u) << "rounded up";
    EXPECT_EQ(PlayerRepair::VendorRepairPrice(InventoryTest::Stack(armour, 1), {"Metal"}), 0u);

    MeetVendor({"Metal"});
    Put(7, 0, Worn(armour, 100));
    Put(7, 1, Worn(cloth, 100));
    // One short of the price of 240.
    Money() = 239;
    PlayerRepair::RepairItemAtVendor(player, 7, 0);
    EXPECT_EQ(Durability(7, 0), 100u);
    EXPECT_EQ(Money(), 239u);
    EXPECT_TRUE(InventoryTest::NothingSent(*player)) << "too little money: not even the currency";
    Money() = 1000;
    PlayerRepair::RepairItemAtVendor(player, 7, 0);
    EXPECT_EQ(Durability(7, 0), 500u);
    EXPECT_EQ(Money(), 760u);
    const auto sent = InventoryTest::TakeSent(*player);
    ASSERT_EQ(SentOf<NetworkPacketCurrency>(sent[2]).size(), 1u);
    // The packet carries the new balance, 1000 − 240, not the price paid.
    EXPECT_EQ(SentOf<NetworkPacketCurrency>(sent[2])[0]->amount, 760u);

    // All at once, limited to what the vendor handles: the cloth stays worn.
    Put(7, 0, Worn(armour, 100));
    // The flag limits the run to materials the vendor handles: the armour costs 240 again, 760 −
    // 240 = 520.
    PlayerRepair::RepairAllAtVendor(player, true);
    EXPECT_EQ(Money(), 520u);
    EXPECT_EQ(Durability(7, 0), 500u);
    EXPECT_EQ(Durability(7, 1), 100u);
    // Without the limit the cloth is mended too, at the dearer factor: 80 × 5 = 400, leaving 120.
    // The armour is already whole and adds nothing.
    PlayerRepair::RepairAllAtVendor(player, false);
    EXPECT_EQ(Money(), 120u);
    EXPECT_EQ(Durability(7, 1), 500u);

    // A vendor that repairs nothing, or none at all, charges nothing.
    Put(7, 0, Worn(armour, 100));
    vendor->AI->repairs.clear();
    PlayerRepair::RepairItemAtVendor(player, 7, 0);
    EXPECT_EQ(Durability(7, 0), 100u);
    EXPECT_EQ(Money(), 120u);
}

TEST_F(Repair, AModuleOfTheOwnShipAtItsStatusDisplay) {
    // Ship ids start at kFirstShipId; the location 3 used further down lies outside them.
    constexpr uint64_t kOwn = SpaceShip::kFirstShipId + 5, kOthers = SpaceShip::kFirstShipId + 6;
    SpaceShip::ResetRegistryForTests();
    SpaceShipModules modules;
    ScopedHost<ShipModuleHost> modulesHost{modules};
    SharedPointer<SpaceShip> ships[2];
    // Both ships get the same modules and differ in owner: 7 is the fixture's player, 8 is someone
    // else.
    for (auto [i, id, owner] : {std::tuple{0, kOwn, 7u}, {1, kOthers, 8u}}) {
        SpaceShip::Init_t init;
        init.id = int64_t(id);
        init.ownerId = owner;
        ships[i] = SpaceShip::RegisterSpaceShip(SharedPointer<SpaceShip>(new SpaceShip(std::move(init))));
        LOCK lock(ships[i]->GetMutex());
        // Module 1 in the numbering of bag 109: "Engine" comes after "Cargo".
        ships[i]->modules = {{"Cargo", {Worn(cloth, 100)}}, {"Engine", {Worn(armour, 100)}}};
    }
    const auto moduleDurability = [&](int i) NO_THREAD_SAFETY_ANALYSIS {
        LOCK lock(ships[i]->GetMutex());
        return PlayerRepair::CurrentDurability(ships[i]->modules["Engine"][0]);
    };
    // Sets the two things a module repair depends on: the ship the player is in, and the display
    // the player stands at, where all −1 means none.
    const auto standIn = [&](uint64_t ship, TerrainModelPosition_t display) NO_THREAD_SAFETY_ANALYSIS {
        LOCK lock(player->GetMutex());
        player->positionRecord->spaceLocation = {{0, 0, 0}, ship};
        player->movement.secondModelPosition = display;
    };
    Put(7, 0, InventoryTest::Stack(ingot, 10));
    InventoryTest::TakeSent(*player);
    // Each entry spoils one part of the combination that succeeds below, the own ship with display
    // {1, 2, 3, 0}. Both ships are checked, so a repair that landed on the wrong one would show.
    const struct {
        const char* what;
        uint64_t ship;
        TerrainModelPosition_t display;
    } refusals[] = {
        {"not at a status display", kOwn, {-1, -1, -1, -1}},
        {"another owner's ship", kOthers, {1, 2, 3, 0}},
        {"a planet", 3, {1, 2, 3, 0}},
    };
    for (const auto& c : refusals) {
        standIn(c.ship, c.display);
        PlayerRepair::RepairItem(player, Player_t::kModuleSlotsBag, 1);
        EXPECT_EQ(moduleDurability(0), 100u) << c.what;
        EXPECT_EQ(moduleDurability(1), 100u) << c.what;
        EXPECT_EQ(Count(7, 0), 10) << c.what;
    }
    InventoryTest::TakeSent(*player);

    standIn(kOwn, {1, 2, 3, 0});
    PlayerRepair::RepairItem(player, Player_t::kModuleSlotsBag, 1);
    EXPECT_EQ(moduleDurability(0), 500u);
    EXPECT_EQ(Count(7, 0), 6) << "four ingots of 100 points";
    const auto sent = InventoryTest::TakeSent(*player);
    std::vector<std::pair<uint8_t, uint16_t>> shown;
    for (auto* item : SentOf<NetworkPacketItem>(sent[2]))
        shown.emplace_back(item->bag, item->slot);
    EXPECT_EQ(shown, (std::vector<std::pair<uint8_t, uint16_t>>{{109, 1}, {7, 0}})) << "the module, then the ingots";

    // Two modules of one stack each take up slots 0 and 1, so slot 2 is the first past the end.
    PlayerRepair::RepairItem(player, Player_t::kModuleSlotsBag, 2);
    EXPECT_EQ(Count(7, 0), 6) << "no module 2";
    // The registry is shared by the whole process, so the two ships are cleared out for the tests
    // that follow.
    SpaceShip::ResetRegistryForTests();
}

} // namespace
