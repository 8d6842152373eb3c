#include <gtest/gtest.h>

#include "core/Host.h"
#include "items/InstanceData.h"
#include "items/Item.h"
#include "net/packets/ItemPackets.h"
#include "net/packets/LoginPackets.h"
#include "terrain/ModelStorageHost.h"
#include "tests/items/ItemTestSupport.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/world/players/InventoryTestSupport.h"
#include "world/players/OnlinePlayers.h"
#include "world/players/VendorHost.h"
#include "world/players/Player.h"
#include "world/players/PlayerTalents.h"
#include "world/players/ShipModules.h"

namespace {

using namespace InventoryTest;
using Changed = Player_t::ChangedSlots;

SharedPointer<const Item> Food(uint64_t id, uint16_t max) {
    auto* food = new ItemFood;
    food->maxStackSize = max;
    return Define(id, food);
}

class MoveFixture : public InventoryFixture {
protected:
    bool Move(uint8_t sb, uint16_t ss, uint8_t db, uint16_t ds, uint16_t count, uint8_t tb = 0, uint16_t ts = 0) {
        last.clear();
        return Player_t::MoveItem(player, sb, ss, db, ds, tb, ts, last, count);
    }
    uint16_t Count(uint8_t bag, uint16_t slot) {
        LOCK lock(player->GetMutex());
        return Bag(bag, slot).count;
    }
    uint64_t Id(uint8_t bag, uint16_t slot) {
        LOCK lock(player->GetMutex());
        return Bag(bag, slot).id;
    }
    void Put(uint8_t bag, uint16_t slot, InventoryItem_t stack) {
        LOCK lock(player->GetMutex());
        Bag(bag, slot) = std::move(stack);
    }
    Changed last;
    SharedPointer<const Item> bread = Food(110, 30);
    SharedPointer<const Item> cheese = Food(111, 30);
};

TEST_F(MoveFixture, StackMovesBetweenBagSlots) {
    struct Case {
        const char* what;
        SharedPointer<const Item> target;
        uint16_t sourceCount, targetCount, count;
        bool result;
        uint16_t sourceAfter, targetAfter;
        bool swapped = false;
    };
    const std::vector<Case> cases{
        {"whole stack onto a stack of the same item", bread, 20, 15, 0xFFFF, true, 5, 30},
        {"whole stack by its own count", bread, 20, 15, 20, true, 5, 30},
        {"whole stack onto another item swaps", cheese, 20, 15, 0xFFFF, true, 15, 20, true},
        {"part of a stack into an empty slot", nullptr, 20, 0, 5, true, 15, 5},
        {"part of a stack without room", bread, 20, 28, 5, false, 20, 28},
        {"more than the stack holds", nullptr, 20, 0, 21, false, 20, 0},
        {"a count of 0", nullptr, 20, 0, 0, false, 20, 0},
    };
    for (const Case& c : cases) {
        Put(7, 0, Stack(bread, c.sourceCount));
        Put(7, 1, c.target ? Stack(c.target, c.targetCount) : InventoryItem_t{});
        EXPECT_EQ(Move(7, 0, 7, 1, c.count), c.result) << c.what;
        EXPECT_EQ(Count(7, 0), c.sourceAfter) << c.what;
        EXPECT_EQ(Count(7, 1), c.targetAfter) << c.what;
        EXPECT_EQ(Id(7, 1), c.swapped ? bread->id : (c.target || c.result ? bread->id : 0u)) << c.what;
        if (c.result) {
            EXPECT_EQ(last, (Changed{{7, 0}, {7, 1}})) << c.what;
        }
    }
    EXPECT_FALSE(Move(7, 1, 7, 1, 0xFFFF)); // onto itself
    EXPECT_FALSE(Move(Player_t::kUpgradeSocketsBag, 0, 7, 1, 1)); // nothing leaves an upgrade socket
}

TEST_F(MoveFixture, EquippingBindsAndTheSlotRulesRefuseWithARefresh) {
    Put(7, 0, Stack(oneHanded, 1));
    EXPECT_TRUE(Move(7, 0, 7, 2, 0xFFFF));
    EXPECT_EQ(player->inventory->bags[7].slots[2].flags, 0);
    EXPECT_TRUE(Move(7, 2, 6, 4, 0xFFFF));
    EXPECT_EQ(player->inventory->bags[6].slots[4].flags, 0x8000);

    // A block onto a bag holder: answered true, both positions re-sent, nothing changed.
    Put(7, 3, Stack(block, 4));
    EXPECT_TRUE(Move(7, 3, 5, 2, 0xFFFF));
    EXPECT_EQ(last, (Changed{{5, 2}, {7, 3}}));
    EXPECT_EQ(Count(7, 3), 4);
    EXPECT_EQ(Id(5, 2), 0u);

    // In combat the equipment stays as it is.
    SharedPointer<Player_t> enemy(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
    {
        LOCK lock(player->GetMutex());
        player->combatPartners[enemy.get()] = WeakPointer<CharacterBase>(SharedPointer<CharacterBase>(enemy));
    }
    EXPECT_FALSE(Move(6, 4, 7, 2, 0xFFFF));
    EXPECT_EQ(Id(6, 4), oneHanded->id);
    const auto sent = Drain(2);
    ASSERT_FALSE(sent.empty());
    auto* error = dynamic_cast<NetworkPacketErrorCode*>(sent.back().get());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->errorCode, 1200u);
    LOCK lock(player->GetMutex());
    player->combatPartners.clear();
}

TEST_F(MoveFixture, SplittingPlacesThePartElsewhere) {
    Put(7, 0, Stack(block, 10));
    EXPECT_TRUE(Move(7, 0, Player_t::kSplitTargetBag, 0, 4));
    EXPECT_EQ(Count(7, 0), 4);
    EXPECT_EQ(Count(7, 1), 6);
    EXPECT_FALSE(Move(7, 0, Player_t::kSplitTargetBag, 0, 4)); // no more than the requested count left

    // The holds open aboard the player's own ship.
    struct OwnShip final : OwnShipPresenceHost {
        bool aboard = true;
        bool IsAboardOwnShip(const Player_t&) override { return aboard; }
    } ship;
    ScopedHost<OwnShipPresenceHost> shipHost{ship};
    {
        LOCK lock(player->GetMutex());
        player->inventory->cargoHoldCount = 1;
        player->inventory->storeBags[0][5] = Stack(other, 10);
    }
    EXPECT_TRUE(Move(200, 5, Player_t::kSplitTargetBag, 0, 4));
    EXPECT_EQ(player->inventory->storeBags[0][5].count, 6);
    EXPECT_EQ(Count(7, 2), 4);
    // Stacks go into and out of an open hold; a closed hold is out of reach.
    EXPECT_TRUE(Move(7, 2, 200, 7, 0xFFFF));
    EXPECT_EQ(player->inventory->storeBags[0][7].count, 4);
    EXPECT_EQ(Id(7, 2), 0u);
    ship.aboard = false;
    EXPECT_FALSE(Move(200, 5, 7, 3, 0xFFFF));
    EXPECT_FALSE(Move(7, 0, 200, 8, 0xFFFF));
}

TEST_F(MoveFixture, BagsAreExchangedOnlyWhenTheirStacksFit) {
    const SharedPointer<const Item> big = BagItem(60, 16), small = BagItem(61, 8);
    // `stacks` stacks in the 16-slot bag 1, at slots 1, 3, 5, ... (then 0, 2, 4, ...), the
    // stack at slot i holding i + 1 items; a bag of 8 slots waits in bag 7.
    auto fill = [&](int stacks) {
        LOCK lock(player->GetMutex());
        Bag(5, 1) = Stack(big, 1);
        for (uint16_t i = 0; i < 16; ++i)
            Bag(1, i) = InventoryItem_t{};
        for (int n = 0; n < stacks; ++n) {
            const uint16_t slot = n < 8 ? uint16_t(2 * n + 1) : uint16_t(2 * (n - 8));
            Bag(1, slot) = Stack(block, uint16_t(slot + 1));
        }
        Bag(7, 0) = Stack(small, 1);
    };
    fill(10);
    EXPECT_TRUE(Move(7, 0, 5, 1, 0xFFFF)); // 10 stacks do not fit 8 slots: a refresh
    EXPECT_EQ(Id(5, 1), big->id);
    EXPECT_EQ(player->inventory->bags[1].slotCount, 16);

    fill(6);
    EXPECT_TRUE(Move(7, 0, 5, 1, 0xFFFF));
    EXPECT_EQ(Id(5, 1), small->id);
    EXPECT_EQ(Id(7, 0), big->id);
    EXPECT_EQ(player->inventory->bags[1].slotCount, 8);
    for (uint16_t i = 0; i < 6; ++i)
        EXPECT_EQ(Count(1, i), 2 * i + 2) << i; // the stacks of slots 1, 3, ... in order
    for (uint16_t i = 6; i < 16; ++i)
        EXPECT_EQ(Id(1, i), 0u) << i;

    // Taking a bag out leaves nothing behind: only an empty bag comes out.
    EXPECT_TRUE(Move(5, 1, 7, 5, 0xFFFF));
    EXPECT_EQ(Id(5, 1), small->id);
    {
        LOCK lock(player->GetMutex());
        for (uint16_t i = 0; i < 8; ++i)
            Bag(1, i) = {};
    }
    EXPECT_TRUE(Move(5, 1, 7, 5, 0xFFFF));
    EXPECT_EQ(Id(7, 5), small->id);
    EXPECT_EQ(player->inventory->bags[1].slotCount, 0);
}

TEST_F(MoveFixture, UpgradesAreInstalledOneAtATimeAndRefusedAboveTheLevel) {
    InventoryItem_t sword = Stack(oneHanded, 1);
    InstanceData::AppendFreeUpgradeRecord(sword.data, "Edge");
    InstanceData::AppendFreeUpgradeRecord(sword.data, "Hilt");
    Put(7, 0, sword);
    Put(7, 1, Stack(hiltUpgrade, 3));
    EXPECT_TRUE(Move(7, 1, Player_t::kUpgradeSocketsBag, 1, 3, 7, 0));
    EXPECT_EQ(Count(7, 1), 2);
    auto installed = [&](uint8_t bag, uint16_t slot) {
        LOCK lock(player->GetMutex());
        const auto records = InventoryItem_t::DeserializeData(Bag(bag, slot).data);
        const auto sockets = InstanceData::RecordsOf<InventoryItemUpgrade>(records);
        return sockets.size() == 2 ? sockets[1]->installed.count : uint16_t(99);
    };
    EXPECT_EQ(installed(7, 0), 1);
    EXPECT_TRUE(Move(7, 1, Player_t::kUpgradeSocketsBag, 1, 1, 7, 0)); // replaces the installed one
    EXPECT_EQ(Count(7, 1), 1);
    EXPECT_EQ(installed(7, 0), 1);

    // An equipped sword that would need a level above the player's takes no upgrade: the sword
    // (of the high-level band, level 50) and the upgrade stay as they were.
    InventoryItem_t heavy = Stack(oneHanded, 1, 0x1000);
    InstanceData::AppendFreeUpgradeRecord(heavy.data, "Hilt");
    const std::vector<uint8_t> before = heavy.data;
    Put(6, 4, heavy);
    EXPECT_FALSE(Move(7, 1, Player_t::kUpgradeSocketsBag, 0, 1, 6, 4));
    EXPECT_EQ(player->inventory->bags[6].slots[4].data, before);
    EXPECT_EQ(Count(7, 1), 1);
}

TEST_F(MoveFixture, OfferChangesClearTheAcceptedFlagsAndReachThePartner) {
    SharedPointer<Player_t> partner(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
    partner->characterId = 8;
    OnlinePlayers::AddOnlinePlayer(player);
    OnlinePlayers::AddOnlinePlayer(partner);
    {
        MULTILOCK both(player->GetMutex(), partner->GetMutex());
        player->inventory->exchangePartner = 8;
        partner->inventory->exchangePartner = 7;
        Bag(7, 0) = Stack(block, 3);
        Bag(7, 1) = Stack(other, 1);
    }
    auto accept = [&] { player->inventory->offerAccepted = partner->inventory->offerAccepted = 1; };
    accept();
    EXPECT_TRUE(Move(7, 0, 150, 0, 0xFFFF));
    EXPECT_EQ(player->inventory->offer[0], (InventoryPosition_t{7, 0}));
    EXPECT_EQ(partner->inventory->offerAccepted, 0);
    EXPECT_FALSE(Move(5, 0, 150, 1, 0xFFFF)); // a bag holder is never offered
    EXPECT_TRUE(Move(7, 1, 150, 1, 0xFFFF));
    accept();
    EXPECT_TRUE(Move(150, 0, 150, 1, 0xFFFF)); // exchanging offer slots keeps the flags
    EXPECT_EQ(player->inventory->offerAccepted, 1);
    EXPECT_EQ(player->inventory->offer[1], (InventoryPosition_t{7, 0}));
    // An offered stack does not move.
    EXPECT_FALSE(Move(7, 0, 7, 5, 0xFFFF));
    EXPECT_TRUE(Move(150, 1, 7, 0, 0xFFFF)); // withdrawn
    EXPECT_FALSE(player->inventory->offer[1]);
    EXPECT_EQ(partner->inventory->offerAccepted, 0);

    auto seen = TakeSent(*partner)[2];
    ASSERT_EQ(seen.size(), 5u); // one offer slot each, two for the exchange
    auto* cleared = dynamic_cast<NetworkPacketItem*>(seen.back().get());
    ASSERT_NE(cleared, nullptr);
    EXPECT_EQ(cleared->bag, 102);
    EXPECT_EQ(cleared->slot, 1);
    EXPECT_EQ(cleared->itemId, 0u);
    OnlinePlayers::RemoveOnlinePlayer(*player);
    OnlinePlayers::RemoveOnlinePlayer(*partner);
}

// --- the vendor --------------------------------------------------------------------------------

struct FakeVendor final : VendorHost {
    std::optional<VendorEntry_t> GetVendorEntry(uint64_t npc, uint64_t index) override {
        if (npc != 33 || index >= entries.size())
            return std::nullopt;
        return entries[index];
    }
    std::vector<VendorEntry_t> entries;
};

class VendorFixture : public MoveFixture {
protected:
    VendorFixture() : host(vendor) {
        // Refund records name their material stacks by id: the registry must know them.
        items.Put("weapontypes.xml", kTestWeaponTypes);
        items.Put("armortypes.xml", kTestArmorTypes);
        items.Load(R"(<item Name="Ore" ID="101" Type="item"/>)");
        const SharedPointer<const Item> ten = Plain(120, 10);
        vendor.entries = {{ten->id, {}, 0, ten, {}},
                          {ten->id, {}, 0, ten, {{other->id, 2}}},
                          {ten->id, {}, 0, ten, {}}};
        LOCK lock(player->GetMutex());
        player->npcPartnerId = 33;
        player->inventory->currencies[""] = 100;
    }
    uint64_t Balance() {
        LOCK lock(player->GetMutex());
        return player->inventory->currencies[""];
    }
    uint32_t LastError() {
        const auto sent = Drain(2);
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (auto* e = dynamic_cast<NetworkPacketErrorCode*>(it->get()))
                return e->errorCode;
        return 0;
    }
    const InventoryItemVendorRefund* RefundOf(uint8_t bag, uint16_t slot) {
        for (const auto& record : player->inventory->bags[bag].slots[slot].GetData())
            if (record->GetType() == InventoryItemVendorRefund::kType)
                return static_cast<const InventoryItemVendorRefund*>(record.get());
        return nullptr;
    }
    ItemDataFixture items;
    FakeVendor vendor;
    ScopedHost<VendorHost> host;
};

TEST_F(VendorFixture, PurchaseWithoutMaterialsIsOneStackWithoutRefund) {
    EXPECT_TRUE(Move(Player_t::kVendorBag, 0, 0, 0, 3));
    EXPECT_EQ(Balance(), 40u); // 2 x 3 x 10
    EXPECT_EQ(Count(7, 0), 3);
    EXPECT_EQ(RefundOf(7, 0), nullptr);
    // The destination fields are part of the entry index: (2, bag 1) names entry 258.
    EXPECT_FALSE(Move(Player_t::kVendorBag, 2, 1, 0, 1));
    EXPECT_TRUE(Move(Player_t::kVendorBag, 2, 0, 0, 1));
    EXPECT_EQ(Balance(), 20u);
    EXPECT_FALSE(Move(Player_t::kVendorBag, 0, 0, 0, 2)); // 40 > 20
    EXPECT_EQ(LastError(), 450u);
    EXPECT_FALSE(Move(Player_t::kVendorBag, 0, 0, 0, 0));
    EXPECT_EQ(Balance(), 20u);
}

TEST_F(VendorFixture, MaterialsMakeRefundableUnitsThatSellBackInTheirWindow) {
    Put(7, 5, Stack(other, 5));
    EXPECT_FALSE(Move(Player_t::kVendorBag, 1, 0, 0, 3)); // needs 6
    EXPECT_EQ(LastError(), 451u);
    EXPECT_EQ(Count(7, 5), 5);
    EXPECT_EQ(Balance(), 100u);

    Put(7, 6, Stack(other, 1));
    EXPECT_TRUE(Move(Player_t::kVendorBag, 1, 0, 0, 3));
    EXPECT_EQ(Balance(), 40u);
    LOCK lock(player->GetMutex());
    // Each unit carries what it cost: 20 and two materials. The first two units took their
    // materials from one stack, so their records are equal and they stack by the placement
    // rules; the third took one from each material stack.
    EXPECT_EQ(Bag(7, 0).count, 2);
    EXPECT_EQ(Bag(7, 1).count, 1);
    for (uint16_t slot : {0, 1}) {
        const InventoryItemVendorRefund* refund = RefundOf(7, slot);
        ASSERT_NE(refund, nullptr) << slot;
        EXPECT_EQ(refund->deadline, player->GetPlayTime() + 7200);
        EXPECT_EQ(refund->characterId, 7u);
        EXPECT_EQ(refund->priceAmounts, (std::map<std::string, uint64_t>{{"", 20}}));
        uint16_t materials = 0;
        for (const InventoryItem_t& paid : refund->priceItems)
            materials = uint16_t(materials + paid.count);
        EXPECT_EQ(materials, 2) << slot;
    }
    EXPECT_TRUE(Bag(7, 5).IsEmpty());
    EXPECT_TRUE(Bag(7, 6).IsEmpty());

    // Sold back in time: the price and the materials come back; the buyback list stays empty.
    EXPECT_TRUE(Move(7, 0, Player_t::kVendorBag, 0, 1));
    EXPECT_EQ(player->inventory->currencies[""], 60u);
    EXPECT_EQ(player->CountItemsWithFlags([&](const InventoryItem_t& s) { return s.id == other->id; }, 100,
                                          Player_t::SearchBags),
              2u);
    EXPECT_TRUE(Bag(8, 0).IsEmpty());
    // After the window the item sells at its value into the buyback list.
    player->presence.playTime += 7201;
    EXPECT_TRUE(Move(7, 1, Player_t::kVendorBag, 0, 1));
    EXPECT_EQ(player->inventory->currencies[""], 70u);
    EXPECT_EQ(Bag(8, 0).count, 1);
}

TEST_F(VendorFixture, SalesShiftTheBuybackListAndBuybackClosesTheGap) {
    {
        LOCK lock(player->GetMutex());
        for (uint16_t i = 0; i < 32; ++i)
            Bag(8, i) = Stack(other, uint16_t(i + 1));
        Bag(7, 0) = Stack(block, 5);
    }
    EXPECT_TRUE(Move(7, 0, Player_t::kVendorBag, 0, 2));
    EXPECT_EQ(Balance(), 114u); // 2 x 7
    EXPECT_EQ(Count(7, 0), 3);
    EXPECT_EQ(Id(8, 0), block->id);
    EXPECT_EQ(Count(8, 0), 2);
    EXPECT_EQ(Count(8, 1), 1);  // the older entries one further
    EXPECT_EQ(Count(8, 31), 31); // the last one dropped

    // Buying back slot 3 (three items worth 1) moves the later entries up and empties slot 31.
    EXPECT_TRUE(Move(8, 3, 7, 0, 0xFFFF));
    EXPECT_EQ(Balance(), 111u);
    EXPECT_EQ(Count(8, 3), 4);
    EXPECT_EQ(Count(8, 30), 31);
    EXPECT_TRUE(player->inventory->bags[8].slots[31].IsEmpty());
    // The last slot too is emptied by its buyback.
    EXPECT_TRUE(Move(8, 30, 7, 0, 0xFFFF));
    EXPECT_EQ(Balance(), 80u);
    EXPECT_TRUE(player->inventory->bags[8].slots[30].IsEmpty());
    EXPECT_TRUE(Move(8, 30, 7, 0, 0xFFFF)); // nothing left to buy there
    EXPECT_EQ(Balance(), 80u);

    // Without the money nothing changes, and the answer is a refresh.
    {
        LOCK lock(player->GetMutex());
        player->inventory->currencies[""] = 0;
    }
    EXPECT_TRUE(Move(8, 0, 7, 0, 0xFFFF));
    EXPECT_EQ(Count(8, 0), 2);
}

TEST_F(VendorFixture, CreditsThatWouldOverflowChangeNothing) {
    {
        LOCK lock(player->GetMutex());
        player->inventory->currencies[""] = ~uint64_t(0) - 5;
        Bag(7, 0) = Stack(block, 5);
    }
    EXPECT_FALSE(Move(7, 0, Player_t::kVendorBag, 0, 1));
    EXPECT_EQ(Count(7, 0), 5);
    EXPECT_EQ(Balance(), ~uint64_t(0) - 5);
    EXPECT_TRUE(player->inventory->bags[8].slots[0].IsEmpty());
}

// --- model storage and ship modules, through fakes of their hosts ------------------------------

// One storage of four slots, for character 7 at one block.
struct FakeModelStorage final : ModelStorageHost {
    bool ChangeStorage(const SharedPointer<Terrain>&, const TerrainModelPosition_t& block, const std::set<uint64_t>&,
                       uint64_t, uint64_t characterId, const Action& action) override {
        if (characterId != 7 || !(block == kBlock))
            return false;
        shown.clear();
        return action(slots, shown);
    }
    static constexpr TerrainModelPosition_t kBlock{1, 2, 3, 0};
    std::vector<InventoryItem_t> slots = std::vector<InventoryItem_t>(4);
    std::vector<uint16_t> shown;
};

TEST_F(MoveFixture, ModelStorageTakesStoresAndRefusesBoundItems) {
    FakeModelStorage storage;
    ScopedHost<ModelStorageHost> host(storage);
    EXPECT_FALSE(Move(7, 0, Player_t::kModelStorageBag, 0, 0xFFFF)); // no terrain, no storage open
    {
        LOCK lock(player->GetMutex());
        player->positionRecord->terrain = MakeFlatTerrain(false);
        player->movement.usedModelPosition = FakeModelStorage::kBlock;
        player->vitals->health = 100; // the dead reach no storage
        Bag(7, 0) = Stack(block, 30);
        Bag(7, 1) = Stack(plainHelmet, 1, 0x8000); // bound
    }
    storage.slots[1] = Stack(block, 1000);
    // Stored anywhere: onto the partial stack first, the rest into the first empty slot.
    EXPECT_TRUE(Move(7, 0, Player_t::kStorageAnywhereBag, 0, 0xFFFF));
    EXPECT_EQ(storage.slots[1].count, 1024);
    EXPECT_EQ(storage.slots[0].count, 6);
    EXPECT_TRUE(Id(7, 0) == 0);
    // A bound item stays out: a refresh, nothing moved.
    EXPECT_TRUE(Move(7, 1, Player_t::kModelStorageBag, 2, 0xFFFF));
    EXPECT_TRUE(storage.slots[2].IsEmpty());
    EXPECT_EQ(Id(7, 1), plainHelmet->id);
    // Taken all into the bags.
    EXPECT_TRUE(Move(Player_t::kModelStorageBag, 1, Player_t::kStorageAnywhereBag, 0, 0xFFFF));
    EXPECT_TRUE(storage.slots[1].IsEmpty());
    EXPECT_EQ(storage.shown, (std::vector<uint16_t>{1}));
    EXPECT_FALSE(Move(Player_t::kModelStorageBag, 9, 7, 5, 0xFFFF)); // no such storage slot
}

// A ship with two engine slots and one shield slot.
struct FakeModuleShip final : ShipModuleHost {
    bool ChangeModules(Player_t&, const std::function<bool(ShipModuleMap&)>& action, ShipModuleUpdate_t& update) override {
        if (!action(modules))
            return false;
        update.shipKey = 3;
        return true;
    }
    ShipModuleMap modules;
};

TEST_F(MoveFixture, ModulesFitOnlyTheirSlotKinds) {
    auto module = [](uint64_t id, std::vector<std::string> kinds) {
        auto* item = new ItemSpaceshipModule;
        item->fittingSlots = std::move(kinds);
        return Define(id, item);
    };
    const SharedPointer<const Item> engine = module(500, {"Engine"}), shield = module(501, {"Shield"});
    const SharedPointer<const Item> spare = module(502, {"Engine", "Shield"});
    FakeModuleShip ship;
    ship.modules["Engine"] = {Stack(engine, 1), Stack(spare, 1)};
    ship.modules["Shield"] = {{}};
    ScopedHost<ShipModuleHost> host(ship);
    Put(7, 0, Stack(shield, 1));
    Put(7, 1, Stack(engine, 3));
    EXPECT_FALSE(Move(7, 0, Player_t::kModuleSlotsBag, 1, 0xFFFF)); // a shield in an engine slot
    EXPECT_TRUE(Move(7, 0, Player_t::kModuleSlotsBag, 2, 0xFFFF));
    EXPECT_EQ(ship.modules["Shield"][0].id, shield->id);
    EXPECT_EQ(Id(7, 0), 0u);
    // From a stack of three, one engine is fitted; the one it replaces goes back to the bags.
    EXPECT_TRUE(Move(7, 1, Player_t::kModuleSlotsBag, 0, 3));
    EXPECT_EQ(ship.modules["Engine"][0].count, 1);
    EXPECT_EQ(Count(7, 1), 3);
    // Modules exchange between slots only where each fits the other's kind.
    EXPECT_FALSE(Move(Player_t::kModuleSlotsBag, 0, Player_t::kModuleSlotsBag, 2, 0xFFFF)); // engine and shield
    EXPECT_TRUE(Move(Player_t::kModuleSlotsBag, 0, Player_t::kModuleSlotsBag, 1, 0xFFFF));
    EXPECT_EQ(ship.modules["Engine"][0].id, spare->id);
    EXPECT_EQ(ship.modules["Engine"][1].id, engine->id);
}

} // namespace
