// Trading with an NPC vendor through the requests a client sends: the conversation (type 37,
// kind 0x43) makes the NPC the player's partner, whose AI definition's stock is its vendor list;
// the move request (type 32) buys from it (bag 106), sells to it, buys back (bag 8) and sells a
// material-bought item back for its refund.
#include <gtest/gtest.h>

#include <vector>

#include "core/Host.h"
#include "core/Mutex.h"
#include "handlers/ItemRequests.h"
#include "handlers/RelayedRequests.h"
#include "items/InstanceData.h"
#include "items/ItemHandle.h"
#include "items/ItemDefinitions.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/ItemPackets.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/PacketHandlers.h"
#include "tests/items/ItemTestSupport.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/support/WireBytes.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/world/players/InventoryTestSupport.h"
#include "tests/world/players/PlayerInWorld.h"
#include "world/npcs/Npc.h"
#include "world/npcs/NpcVendors.h"
#include "world/npcs/definitions/AiDefinition.h"
#include "world/players/Player.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint64_t kVendorId = 0x5300;
constexpr uint64_t kOre = 701, kLamp = 702, kDeed = 703;
constexpr uint8_t kVendorBag = Player_t::kVendorBag, kBuyback = 8;
constexpr int32_t kTradeRequestId = 57;

class VendorTrade : public ::testing::Test {
protected:
    VendorTrade() {
        RegisterRelayedRequestHandlers();
        RegisterItemRequestHandlers();
        items.Load(R"(<item Name="Ore" ID="701" Type="item" SellPrice="1"><stackSize>50</stackSize></item>
                      <item Name="Lamp" ID="702" Type="item" SellPrice="10"><stackSize>20</stackSize></item>)");
        player = LivingPlayerAt(7, terrain, {0.5, 4.0, 0.5});
        InventoryTest::SetUpInventory(*player, 10);
        // The vendor's stock as its AI definition keeps it: a lamp for money, a lamp for money
        // and two ore, and an item nobody defined.
        SharedPointer<AI_Base> ai(new AI_Base);
        for (const auto& [id, ore] : {std::pair{kLamp, 0}, {kLamp, 2}, {kDeed, 0}}) {
            SoldItem_t sold;
            sold.stack = InventoryItem_t(id, {}, 0, 1, ItemManager::GetItem(id));
            if (ore)
                sold.requirements.push_back({kOre, uint16_t(ore)});
            ai->soldItems.push_back(std::move(sold));
        }
        NpcInit_t init;
        init.id = kVendorId;
        init.terrain = terrain;
        init.position = {1.5, 4.0, 0.5};
        vendor = SharedPointer<NPC_t>(new NPC_t(std::move(init)));
        vendor->AI = ai;
        EXPECT_TRUE(NPC_t::Register(vendor));
        LOCK lock(player->GetMutex());
        player->inventory->currencies[""] = 100;
        Slot(7, 0) = InventoryItem_t(kOre, {}, 0, 5, ItemManager::GetItem(kOre));
    }
    ~VendorTrade() override {
        NPC_t::Unregister(*vendor);
        InventoryTest::TakeSent(*player);
    }
    InventoryItem_t& Slot(uint8_t bag, uint16_t slot) NO_THREAD_SAFETY_ANALYSIS {
        return InventoryTest::Slot(*player, bag, slot);
    }
    InventoryItem_t At(uint8_t bag, uint16_t slot) {
        LOCK lock(player->GetMutex());
        return Slot(bag, slot);
    }
    uint64_t Money() {
        LOCK lock(player->GetMutex());
        return player->inventory->currencies[""];
    }
    uint64_t CountOf(uint64_t id) NO_THREAD_SAFETY_ANALYSIS {
        LOCK lock(player->GetMutex());
        uint64_t n = 0;
        for (uint8_t bag = 0; bag < 8; ++bag)
            for (const InventoryItem_t& s : player->inventory->bags[bag].slots)
                if (s.id == id)
                    n += s.count;
        return n;
    }
    /// Every (bag, slot) of the general bags holding item `id`.
    std::vector<std::pair<uint8_t, uint16_t>> Holding(uint64_t id) NO_THREAD_SAFETY_ANALYSIS {
        LOCK lock(player->GetMutex());
        std::vector<std::pair<uint8_t, uint16_t>> out;
        for (uint8_t bag = 0; bag < 8; ++bag)
            for (uint16_t slot = 0; slot < player->inventory->bags[bag].slots.size(); ++slot)
                if (player->inventory->bags[bag].slots[slot].id == id)
                    out.emplace_back(bag, slot);
        return out;
    }
    void Talk(uint8_t kind) {
        NetworkHeader_t header;
        header.type = 37;
        SharedPointer<NetworkPacketInteract> packet(new NetworkPacketInteract(PlayerAsPeer(player), header));
        packet->objectId = kVendorId;
        packet->code = kind;
        PacketHandler<NetworkPacketInteract>::handle(*packet);
    }
    // A move request (type 32): source slot and bag, target slot and bag, count.
    void Move(uint16_t sourceSlot, uint8_t sourceBag, uint16_t targetSlot, uint8_t targetBag, uint16_t count) {
        const Bytes payload =
            Wire().U16(sourceSlot).U8(sourceBag).U16(targetSlot).U8(targetBag).U16(count).U64(0).U8(0).U16(0).bytes;
        SharedPointer<NetworkPacket> packet(
            new NetworkPacketMoveItem(PlayerAsPeer(player), ReceivedHeader(32, payload.size())));
        ASSERT_TRUE(packet->FillReceived(0, payload));
        packet->header.packetId = kTradeRequestId;
        packet->self = packet;
        packet->DoJob();
    }
    /// What the request was answered with: the balances sent and the error codes (the update's
    /// end marker 1600 left out).
    struct Answer {
        std::vector<uint64_t> balances;
        std::vector<uint32_t> errors;
    };
    Answer Sent() {
        Answer out;
        for (const auto& queue : InventoryTest::TakeSent(*player))
            for (const SharedPointer<NetworkPacket>& p : queue) {
                if (auto* currency = dynamic_cast<NetworkPacketCurrency*>(p.get()))
                    out.balances.push_back(currency->amount);
                if (auto* error = dynamic_cast<NetworkPacketErrorCode*>(p.get()); error && error->errorCode != 1600)
                    out.errors.push_back(error->errorCode);
            }
        return out;
    }

    ItemDataFixture items;
    TerrainStandIns terrainHosts;
    WorldVendors vendors;
    ScopedHost<VendorHost> vendorHost{vendors};
    SharedPointer<Terrain> terrain = MakeFlatTerrain(true);
    SharedPointer<Player_t> player;
    SharedPointer<NPC_t> vendor;
};

TEST_F(VendorTrade, BuySellAndBuyBackFromTheStockOfTheVendorsDefinition) {
    Move(0, kVendorBag, 0, 0, 3);
    EXPECT_EQ(Sent().errors, std::vector<uint32_t>{1101}) << "no conversation: no vendor";
    EXPECT_EQ(CountOf(kLamp), 0u);

    Talk(0x43);
    Move(0, kVendorBag, 0, 0, 3);
    Answer a = Sent();
    EXPECT_EQ(a.errors, std::vector<uint32_t>{});
    EXPECT_EQ(a.balances, std::vector<uint64_t>{40}) << "twice the value of three lamps";
    EXPECT_EQ(CountOf(kLamp), 3u);

    // Selling two of them: the value of two, and they head the buyback list.
    const auto lamps = Holding(kLamp);
    ASSERT_EQ(lamps.size(), 1u) << "one stack of three";
    Move(lamps[0].second, lamps[0].first, 0, kVendorBag, 2);
    EXPECT_EQ(Sent().balances, std::vector<uint64_t>{60});
    EXPECT_EQ(At(kBuyback, 0).id, kLamp);
    EXPECT_EQ(At(kBuyback, 0).count, 2);
    EXPECT_EQ(CountOf(kLamp), 1u);

    // Bought back at what they fetched; the list closes up.
    Move(0, kBuyback, 0, 0, 0xFFFF);
    EXPECT_EQ(Sent().balances, std::vector<uint64_t>{40});
    EXPECT_TRUE(At(kBuyback, 0).IsEmpty());
    EXPECT_EQ(CountOf(kLamp), 3u);

    // The entry index takes the destination into its upper bits: bag 1 names entry 256.
    Move(0, kVendorBag, 0, 1, 1);
    EXPECT_EQ(Sent().errors, std::vector<uint32_t>{1101});
    Move(2, kVendorBag, 0, 0, 1);
    EXPECT_EQ(Sent().errors, std::vector<uint32_t>{1101}) << "an entry without a definition";
    Move(7, kVendorBag, 0, 0, 1);
    EXPECT_EQ(Sent().errors, std::vector<uint32_t>{1101}) << "past the list";
    Move(0, kVendorBag, 0, 0, 3);
    EXPECT_EQ(Sent().errors, (std::vector<uint32_t>{450, 1101})) << "60 wanted, 40 left";
    EXPECT_EQ(Money(), 40u);

    // After the conversation ends nothing is bought.
    Talk(0x44);
    Move(0, kVendorBag, 0, 0, 1);
    EXPECT_EQ(Sent().errors, std::vector<uint32_t>{1101});
    EXPECT_EQ(Money(), 40u);
}

TEST_F(VendorTrade, AnItemBoughtWithMaterialsSellsBackForWhatWasPaid) {
    Talk(0x43);
    Move(1, kVendorBag, 0, 0, 3);
    EXPECT_EQ(Sent().errors, (std::vector<uint32_t>{451, 1101})) << "six ore wanted, five held";
    EXPECT_EQ(CountOf(kOre), 5u);
    EXPECT_EQ(Money(), 100u);

    Move(1, kVendorBag, 0, 0, 2);
    EXPECT_EQ(Sent().balances, std::vector<uint64_t>{60});
    EXPECT_EQ(CountOf(kOre), 1u);
    // Each unit carries what it cost; units alike share a stack.
    const auto bought = Holding(kLamp);
    ASSERT_FALSE(bought.empty());
    EXPECT_EQ(CountOf(kLamp), 2u);
    for (const auto& [bag, slot] : bought) {
        const InventoryItem_t::DataList records = InventoryItem_t::DeserializeData(At(bag, slot).data);
        ASSERT_EQ(InstanceData::RecordsOf<InventoryItemVendorRefund>(records).size(), 1u);
        const InventoryItemVendorRefund& refund = *InstanceData::RecordsOf<InventoryItemVendorRefund>(records)[0];
        EXPECT_EQ(refund.priceAmounts.at(""), 20u) << "the price of one";
        EXPECT_EQ(refund.characterId, 7u);
    }

    Move(bought[0].second, bought[0].first, 0, kVendorBag, 1);
    EXPECT_EQ(Sent().balances, std::vector<uint64_t>{80}) << "the price paid, not the value";
    EXPECT_EQ(CountOf(kOre), 3u) << "and the two ore";
    EXPECT_TRUE(At(kBuyback, 0).IsEmpty()) << "a refund is no sale";
}

} // namespace
