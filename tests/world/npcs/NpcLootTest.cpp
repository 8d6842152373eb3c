// Looting corpses: who sees which item, the kinds the window shows, taking all, corpses looted
// together, the announced part of a long window, the emptied corpses and stale take callbacks.
#include <gtest/gtest.h>

#include "core/TickEvent.h"
#include "items/Item.h"
#include "net/PlayerNetworkData.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/ItemPackets.h"
#include "net/packets/LoginPackets.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainChunkAccess.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/support/WireBytes.h"
#include "tests/world/npcs/NpcTestSupport.h"
#include "tests/world/players/InventoryTestSupport.h"
#include "world/players/Player.h"
#include "world/players/PlayerLootWindow.h"

namespace {

// Sends loot requests through NPC_t::GetLoot for corpses standing in a terrain chunk and reads the
// result back from three places: the player's send queues, the stored loot window and the loot
// maps on the corpses. Corpse and Loot put the scene together, and each test then fills the loot
// maps by hand. Sent empties the queues, so what it returns belongs to the requests made since the
// previous call. In these tests queue 2 brings the item packets and the codes 1100 and 1600, while
// queue 3 brings the list of emptied corpses or, for an unknown id, the code 700.
constexpr uint64_t kLooter = 7;
// All bits set marks a group item assigned to no one, or a party without a loot master.
constexpr uint64_t kNobody = ~uint64_t(0);

class NpcLoot_f : public NpcWorld_f {
protected:
    void SetUp() override {
        NpcWorld_f::SetUp();
        // The handler ignores the jobs it is given, so no terrain job changes the scene behind a
        // test.
        RouteTerrainJobs(*lootTerrain, [](const SharedPointer<QueueJob>&) {});
        SetTerrainClock(*lootTerrain, [] { return TIME(1000); });
        // The chunk has to exist before the first corpse, because Corpse stores it in the NPC and
        // enters the NPC in its map.
        chunk = TerrainChunkAccess::GetChunk(
            *lootTerrain, {0, 0}, {.load = true, .requireComplete = true, .instanceId = TerrainRecords::kOpenWorld});
        ASSERT_NE(chunk, nullptr);
        player = SharedPointer<Player_t>(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
        player->loginState = ELoginState::InWorld; // the looter plays in this world: its bags are told
        player->characterId = kLooter;
        player->positionRecord->terrain = lootTerrain;
        player->positionRecord->terrainInstanceId = TerrainRecords::kOpenWorld;
        // Distances in the tests start here: a corpse at z 25 is 5 away, one at z 36 is 16 away.
        player->SetPosition({20, 0, 20});
        LOCK lock(player->GetMutex());
        player->vitals->health = 100;
        player->InitializeInventory(true);
        player->inventory->bags[5].slots[0] = InventoryTest::Stack(InventoryTest::BagItem(50, 8), 1);
    }
    void TearDown() override {
        // Ids such as 0x61 come back in test after test, so each NPC has to leave the registry
        // before the next test registers its own.
        for (const SharedPointer<NPC_t>& npc : corpses)
            NPC_t::Unregister(*npc);
        {
            // The NPCs hold their terrain, which holds the chunk.
            LOCK guard(chunk->GetEntityMutex());
            // The chunk's map closes a ring of shared pointers from NPC to terrain to chunk and
            // back to NPC. Without the clear none of them would be released.
            chunk->npcs.clear();
        }
        PlayerLoot::ForgetLootWindow(*player);
        ClearSendQueues(*player);
        NpcWorld_f::TearDown();
    }

    // Registers the NPC under its id and also enters it in the chunk's map, since a request names
    // one corpse but the window gathers its neighbours too. A health fraction above 0 gives a
    // living NPC.
    SharedPointer<NPC_t> Corpse(uint64_t id, VECTOR3<double> at, double health = 0.0) {
        NpcInit_t init;
        init.id = id;
        init.chunk = chunk;
        init.terrain = lootTerrain;
        init.position = at;
        init.healthFraction = health;
        init.terrainInstanceId = TerrainRecords::kOpenWorld;
        // init is moved from here, so the lines below work with the parameter id.
        SharedPointer<NPC_t> npc(new NPC_t(std::move(init)));
        EXPECT_TRUE(NPC_t::Register(npc));
        {
            LOCK guard(chunk->GetEntityMutex());
            chunk->npcs[id] = SharedPointer<ChunkNpc>(npc);
        }
        corpses.push_back(npc);
        return npc;
    }
    // Only ids 100 and 101 have a definition here, and any id but 100 gets the one made for 101. A
    // count of 0 makes a spent item.
    InventoryItem_t Loot(uint16_t count, uint64_t id = 100) const {
        return InventoryItem_t(id, {}, 0, count, id == 100 ? plain : other);
    }
    /// Everything sent since the last call, by queue.
    std::array<std::vector<SharedPointer<NetworkPacket>>, kSendQueueCount> Sent() { return InventoryTest::TakeSent(*player); }
    /// (slot, kind, count) of each loot item packet on queue 2 (not the inventory's own).
    static std::vector<std::array<uint32_t, 3>> Items(const std::vector<SharedPointer<NetworkPacket>>& packets) {
        // The packet's bag field doubles as the kind of a window entry. Values below kOwn are real
        // inventory bags and are skipped.
        std::vector<std::array<uint32_t, 3>> items;
        for (const auto& packet : packets)
            if (auto* item = dynamic_cast<NetworkPacketItem*>(packet.get()); item && item->bag >= PlayerLoot::kOwn)
                items.push_back({item->slot, item->bag, item->count});
        return items;
    }
    static std::vector<uint32_t> ErrorCodes(const std::vector<SharedPointer<NetworkPacket>>& packets) {
        // Keeps the order of sending, so a comparison with {1100, 1600} checks the sequence as
        // well as the codes.
        std::vector<uint32_t> codes;
        for (const auto& packet : packets)
            if (auto* error = dynamic_cast<NetworkPacketErrorCode*>(packet.get()))
                codes.push_back(error->errorCode);
        return codes;
    }
    /// The ids of the emptied-corpses event (the only packet on queue 3).
    static std::vector<uint8_t> EmptiedEvent(const std::vector<SharedPointer<NetworkPacket>>& packets) {
        EXPECT_EQ(packets.size(), 1u);
        return packets.empty() ? std::vector<uint8_t>{} : Payload(*packets[0]);
    }
    uint16_t HeldCount(uint64_t itemId) {
        LOCK lock(player->GetMutex());
        // Sums over all stacks in all bags, so the result does not depend on how the inventory
        // split or merged what it received.
        uint16_t held = 0;
        for (const auto& bag : player->inventory->bags)
            for (const auto& slot : bag.slots)
                if (slot.id == itemId)
                    held += slot.count;
        return held;
    }

    TerrainStandIns terrainHosts;
    TempFolder folder;
    // This initializer already reads folder, which therefore has to be declared above it.
    SharedPointer<Terrain> lootTerrain = MakeTickedFlatTerrain(folder.Path(""));
    TerrainRecords::ChunkContainer_t* chunk = nullptr;
    SharedPointer<Player_t> player;
    std::vector<SharedPointer<NPC_t>> corpses;
    SharedPointer<const Item> plain = InventoryTest::Define(100, new ItemDefault);
    SharedPointer<const Item> other = InventoryTest::Define(101, new ItemDefault);
};

TEST_F(NpcLoot_f, NothingIsSentForTheLivingTheDeadOrThePlayerOutOfReach) {
    NPC_t::GetLoot(player, 0x999, 44, false);
    auto sent = Sent();
    ASSERT_EQ(sent[3].size(), 1u);
    EXPECT_EQ(ErrorCodes(sent[3]), std::vector<uint32_t>{700});
    EXPECT_EQ(sent[3][0]->header.replyId, 44);

    // Both NPCs are 5 away and hold an item for the player, so the silence in a case comes from
    // the one condition it breaks.
    SharedPointer<NPC_t> corpse = Corpse(0x61, {20, 0, 25});
    corpse->loot.PersonalLoot[kLooter] = {Loot(1)};
    SharedPointer<NPC_t> living = Corpse(0x62, {20, 0, 25}, 0.5);
    living->loot.PersonalLoot[kLooter] = {Loot(1)};

    struct Case {
        const char* name;
        uint64_t npc;
        std::function<void()> arrange;
    } cases[] = {
        {"living NPC", 0x62, [] {}},
        {"dead player", 0x61, [&] { player->vitals->health = 0; }},
        {"too far", 0x61, [&] { player->SetPosition({20, 0, 36}); }},
        {"other instance", 0x61, [&] { player->positionRecord->terrainInstanceId = 5; }},
        {"other terrain", 0x61, [&] { player->positionRecord->terrain = terrain; }},
        {"no shared phase", 0x61, [&] { corpse->Phases = {3}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // Asks to take all, so a request that was wrongly accepted would show in the corpse's item
        // list as well as in the queues.
        NPC_t::GetLoot(player, c.npc, 45, true);
        EXPECT_TRUE(InventoryTest::NothingSent(*player));
        EXPECT_EQ(corpse->loot.PersonalLoot[kLooter].size(), 1u);
        // Undoes what any of the cases may have arranged, so that each one starts from a lootable
        // corpse.
        player->vitals->health = 100;
        player->SetPosition({20, 0, 20});
        player->positionRecord->terrainInstanceId = TerrainRecords::kOpenWorld;
        player->positionRecord->terrain = lootTerrain;
        corpse->Phases = corpse->SavedPhases;
    }
    // Within the radius, plus the tolerance for a moving client. The living NPC beside the
    // corpse shows its loot too.
    player->SetPosition({20, 0, 35.4});
    // The corpse at z 25 is now 10.4 away and answers, while the 11 of the case "too far" was
    // refused.
    NPC_t::GetLoot(player, 0x61, 46, false);
    EXPECT_EQ(Items(Sent()[2]).size(), 2u);
}

TEST_F(NpcLoot_f, WindowListsOwnGroupAndDesignatedItemsByKind) {
    SharedPointer<NPC_t> corpse = Corpse(0x61, {20, 0, 25});
    // Each count on these corpses is used once, so an entry can be traced to its source by its
    // count alone.
    corpse->loot.PersonalLoot[kLooter] = {Loot(2), Loot(0), Loot(3)}; // a spent item is never listed
    // Maps each character to its party id; 40 is then the key into involvedParties and GroupLoot.
    corpse->involvedPlayers = {{kLooter, 40}, {8, 40}};
    corpse->involvedParties[40] = {{kLooter, 8}, 0, 0, kLooter};
    // The looter's own item comes as kind 101, the unassigned one as 104 because the looter is
    // loot master, and the one assigned to player 8 stays out.
    corpse->loot.GroupLoot[40] = {{Loot(1), kLooter}, {Loot(4), kNobody}, {Loot(5), 8}};
    // A second corpse in reach whose loot method keeps the group's items from the window.
    SharedPointer<NPC_t> held = Corpse(0x62, {25, 0, 25});
    held->involvedPlayers = {{kLooter, 41}};
    held->involvedParties[41] = {{kLooter, 9}, 2, 0, kNobody};
    held->loot.GroupLoot[41] = {{Loot(6), kNobody}};
    // A group of one: every item is the player's, whoever it was assigned to.
    SharedPointer<NPC_t> alone = Corpse(0x63, {15, 0, 25});
    alone->involvedPlayers = {{kLooter, 42}};
    alone->involvedParties[42] = {{kLooter}, 0, 0, kNobody};
    alone->loot.GroupLoot[42] = {{Loot(7), 8}};
    Corpse(0x64, {20, 0, 36})->loot.PersonalLoot[kLooter] = {Loot(9)}; // beyond the radius

    NPC_t::GetLoot(player, 0x61, 47, false);
    auto sent = Sent();
    std::vector<std::array<uint32_t, 3>> items = Items(sent[2]);
    // Compared without order, because the test does not settle which corpse is listed first.
    std::multiset<std::array<uint32_t, 2>> kindsAndCounts;
    for (const auto& [slot, kind, count] : items)
        kindsAndCounts.insert({kind, count});
    EXPECT_EQ(kindsAndCounts, (std::multiset<std::array<uint32_t, 2>>{
                                  {101, 2}, {101, 3}, {101, 1}, {104, 4}, {101, 7}}));
    for (size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(items[i][0], i) << "the slot is the entry's place in the window";
    EXPECT_EQ(PlayerLoot::GetLootWindow(*player).size(), 5u);
    EXPECT_EQ(Payload(*sent[3].at(0)), Wire().U8(3).bytes) << "nothing was emptied";
    EXPECT_TRUE(ErrorCodes(sent[2]).empty());

    // Nothing but the loot master changes, and the same unassigned item turns from kind 104 into
    // 103.
    corpse->involvedParties[40].lootMaster = 8; // another member designates
    NPC_t::GetLoot(player, 0x61, 48, false);
    items = Items(Sent()[2]);
    auto unassigned = std::find_if(items.begin(), items.end(), [](const auto& item) { return item[2] == 4; });
    // Has to stop the test here, since the next line dereferences the iterator.
    ASSERT_NE(unassigned, items.end());
    EXPECT_EQ((*unassigned)[1], 103u);
}

TEST_F(NpcLoot_f, TakeAllGivesOwnItemsKeepsUnassignedOnesAndReportsEmptiedCorpses) {
    SharedPointer<NPC_t> first = Corpse(0x61, {20, 0, 25});
    first->loot.PersonalLoot[kLooter] = {Loot(2), Loot(3, 101)};
    SharedPointer<NPC_t> second = Corpse(0x62, {25, 0, 25});
    second->involvedPlayers = {{kLooter, 40}, {8, 40}};
    second->involvedParties[40] = {{kLooter, 8}, 0, 0, kNobody};
    second->loot.GroupLoot[40] = {{Loot(4), kLooter}, {Loot(5), kNobody}};
    SharedPointer<NPC_t> spent = Corpse(0x63, {15, 0, 25});
    spent->loot.PersonalLoot[kLooter] = {Loot(0)};
    spent->loot.LootTableRolls[kLooter] = {};

    NPC_t::GetLoot(player, 0x61, 49, true);
    auto sent = Sent();
    // The 2 from the first corpse and the 4 assigned to the looter on the second make 6; the
    // unassigned 5 stays behind.
    EXPECT_EQ(HeldCount(100), 6);
    EXPECT_EQ(HeldCount(101), 3);
    // The window holds only the unassigned item; the received items follow the error 1100.
    std::vector<std::array<uint32_t, 3>> items = Items(sent[2]);
    // One window entry and two receipts, the latter of kind 105.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], (std::array<uint32_t, 3>{0, 103, 5}));
    // (1600 closes the inventory update that follows.)
    EXPECT_EQ(ErrorCodes(sent[2]), (std::vector<uint32_t>{1100, 1600}));
    // Receipts are added up per item: one packet of 6 instead of a 2 and a 4.
    EXPECT_EQ(items[1], (std::array<uint32_t, 3>{0, 105, 6}));
    EXPECT_EQ(items[2], (std::array<uint32_t, 3>{0, 105, 3}));
    // The first corpse is empty now, and so is the one that held only a spent item (its empty
    // entries go).
    EXPECT_EQ(Payload(*sent[3].at(0)), Wire().U8(3).U64(0x61).U64(0x63).bytes);
    EXPECT_TRUE(first->loot.PersonalLoot.empty());
    EXPECT_TRUE(spent->loot.PersonalLoot.empty());
    EXPECT_TRUE(spent->loot.LootTableRolls.empty());
    // The taken item's entry stays in the list next to the unassigned one, and 0x62 is not among
    // the reported ids.
    EXPECT_EQ(second->loot.GroupLoot[40].size(), 2u) << "group loot is not emptied here";

    // With nothing left but the unassigned item, take all again gives nothing and says so.
    second->loot.GroupLoot[40] = {{Loot(5), kNobody}};
    NPC_t::GetLoot(player, 0x62, 50, true);
    // Without a received item there is no inventory update, hence no 1600.
    EXPECT_EQ(ErrorCodes(Sent()[2]), std::vector<uint32_t>{1100});
    second->loot.GroupLoot.clear();
    NPC_t::GetLoot(player, 0x62, 51, true);
    sent = Sent();
    EXPECT_TRUE(sent[2].empty()) << "an empty window: no items and no error";
    EXPECT_EQ(Payload(*sent[3].at(0)), Wire().U8(3).bytes);
}

TEST_F(NpcLoot_f, ALongWindowIsKeptWholeButAnnouncedUpTo256) {
    SharedPointer<NPC_t> corpse = Corpse(0x61, {20, 0, 25});
    // 300 single items exceed the announced part by 44. The limit applies to the packets only, not
    // to the stored window.
    corpse->loot.PersonalLoot[kLooter].assign(300, Loot(1));
    NPC_t::GetLoot(player, 0x61, 52, false);
    EXPECT_EQ(Items(Sent()[2]).size(), 256u);
    EXPECT_EQ(PlayerLoot::GetLootWindow(*player).size(), 300u);
}

TEST_F(NpcLoot_f, TakeCallbacksReachTheItemUntilTheLootIsReplaced) {
    SharedPointer<NPC_t> corpse = Corpse(0x61, {20, 0, 25});
    corpse->loot.PersonalLoot[kLooter] = {Loot(2)};
    // A party of one puts the group item in the window too, so callbacks into both loot maps are
    // tried.
    corpse->involvedPlayers = {{kLooter, 40}};
    corpse->involvedParties[40] = {{kLooter}, 0, 0, kNobody};
    corpse->loot.GroupLoot[40] = {{Loot(4), kNobody}};
    NPC_t::GetLoot(player, 0x61, 53, false);
    // A copy, which plays the old window once the loot has been replaced.
    std::vector<LootWindowEntry_t> window = PlayerLoot::GetLootWindow(*player);
    ASSERT_EQ(window.size(), 2u);
    std::vector<uint16_t> seen;
    // Only notes the count and leaves the item as it was, so a later call could reach it again.
    auto look = [&](InventoryItem_t& item) { seen.push_back(item.count); };
    window[0].TakeCallback(*player, look);
    window[1].TakeCallback(*player, look);
    EXPECT_EQ(seen, (std::vector<uint16_t>{2, 4}));
    {
        LOCK guard(corpse->GetMutex());
        // The items themselves stay in place; the changed generation alone has to turn the old
        // callbacks away. The block ends first so that they run without the corpse's mutex held by
        // the test.
        ++corpse->loot.LootGeneration;
    }
    window[0].TakeCallback(*player, look);
    window[1].TakeCallback(*player, look);
    EXPECT_EQ(seen.size(), 2u) << "a replaced loot is out of the old window's reach";
}

} // namespace
