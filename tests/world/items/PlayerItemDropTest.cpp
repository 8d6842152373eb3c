// Dropping and destroying the stack of one slot, by the item's removal state, and the refusals
// that leave the slot as it was.
#include "terrain/TerrainChunkAccess.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "world/items/PlayerItemDrop.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/Host.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "net/packets/ItemPackets.h"
#include "net/packets/LoginPackets.h"
#include "terrain/TerrainChunk.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/support/TestLogs.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/world/players/InventoryTestSupport.h"
#include "tests/world/players/PlayerInWorld.h"
#include "world/items/DroppedItem.h"
#include "world/players/Player.h"
#include "world/players/PlayerTerrainHost.h"

namespace {

// Each test puts a stack into one bag slot of a single player standing on flat ground, asks for a
// drop or a destroy, and then checks three results: the slot's count, the piles listed in the
// chunk, and the packets queued for the player. The fixture's helpers take the player's or the
// chunk's lock themselves, so a test must not hold that lock when it calls them. Reading the
// packets also empties the queue, so tests drain it before the request they want to measure.
constexpr uint64_t kPlankItem = 41, kBlade = 100, kSatchel = 210;
constexpr double kGroundTop = kFlatTerrainGroundHeight * 0.5;

// A quest item its quest no longer needs: neither dropped nor destroyed here.
struct SpentQuestItem final : ItemDefault {
    // The same state is given for whatever player and stack is asked about, so the outcome depends
    // on the request alone.
    uint32_t GetRemovalState(const Player_t&, const InventoryItem_t&) const override { return 2; }
};

class ItemDrop : public ::testing::Test {
protected:
    ItemDrop() {
        TestLogFolder();
        // The fixture is built anew for each test; the static initializer loads the item
        // definitions only once per process.
        static const bool loaded = [] {
            ItemManager::Initialize1(std::string(TESSAROTH_SOURCE_DIR) + "/data/");
            ItemManager::FinishInitialization();
            return true;
        }();
        (void)loaded;
        UsePlainGround(*terrain);
        chunk = TerrainChunkAccess::GetChunk(
            *terrain, {0, 0}, {.load = true, .requireComplete = true, .instanceId = TerrainRecords::kOpenWorld});
        player = PlayerInWorld(7, {100, 100, 100, 100, 100, 100, 100, 100});
        InventoryTest::SetUpInventory(*player, 10);
        StandPlayerIn(*player, SharedPointer<Terrain>(terrain), {0, 0});
        SetTestPosition(*player, {10, kGroundTop, 10});
        // Held to the end of the constructor, since the rotation is written under the player's
        // lock.
        LOCK guard(player->GetMutex());
        player->positionRecord->rotation = {0, kFacing, 0};
    }
    ~ItemDrop() override {
        InventoryTest::TakeSent(*player);
        LOCK guard(chunk->GetEntityMutex());
        // Clearing the list alone would leave the piles' ids in the registry, which outlives this
        // test's terrain.
        for (const SharedPointer<ChunkDroppedItem>& item : chunk->droppedItems)
            item->RemoveFromRegistry();
        chunk->droppedItems.clear();
    }
    // Takes no lock and returns a reference into the inventory, so the caller holds the player's
    // mutex for as long as it uses the result.
    InventoryItem_t& Slot(uint8_t bag, uint16_t slot) { return InventoryTest::Slot(*player, bag, slot); }
    void Put(uint8_t bag, uint16_t slot, InventoryItem_t stack) {
        LOCK guard(player->GetMutex());
        Slot(bag, slot) = std::move(stack);
    }
    uint16_t CountAt(uint8_t bag, uint16_t slot) {
        LOCK guard(player->GetMutex());
        return Slot(bag, slot).count;
    }
    // Copies the pointers under the shared chunk lock, so the piles stay alive after it is
    // released; a caller then locks each pile's own mutex to read it.
    std::vector<SharedPointer<DroppedItem_t>> Piles() {
        std::vector<SharedPointer<DroppedItem_t>> out;
        SHAREDLOCK guard(chunk->GetEntityMutex());
        for (const SharedPointer<ChunkDroppedItem>& item : chunk->droppedItems)
            out.emplace_back(item);
        return out;
    }
    // The inventory update the player was sent: its item packets (type 20), or -1 when no update
    // ended (code 1600).
    int UpdatedSlots() {
        const auto sent = InventoryTest::TakeSent(*player);
        int items = 0;
        bool ended = false;
        for (const auto& queue : sent) {
            items += int(SentOf<NetworkPacketItem>(queue).size());
            for (const NetworkPacketErrorCode* code : SentOf<NetworkPacketErrorCode>(queue))
                ended = ended || code->errorCode == 1600;
        }
        // Zero means an update that ended without naming a slot, which is how most refusals are
        // answered.
        return ended ? items : -1;
    }
    // Count comes before flags here, the reverse of the constructor's order.
    static InventoryItem_t Stack(uint64_t id, uint16_t count, uint16_t flags = 0) {
        return InventoryItem_t(id, {}, flags, count, ItemManager::GetItem(id));
    }

    // An angle in radians that gives unequal, nonzero sine and cosine: the expected throw is about
    // (2.40, 0, 4.39), so swapped axes would show.
    static constexpr float kFacing = 0.5f;
    // Members are destroyed in reverse order, so the player and terrain go before the folder and
    // the hosts they were set up with.
    TerrainProgramHosts hosts;
    PlayerTerrainHost playerHost;
    ScopedHost<TerrainPlayerHost> installedPlayers{playerHost};
    TempFolder folder{"tessaroth-item-drop-"};
    SharedPointer<Terrain> terrain = MakeTickedFlatTerrain(folder.Path(""));
    TerrainRecords::ChunkContainer_t* chunk = nullptr;
    SharedPointer<Player_t> player;
};

// Dropping a stack of 20 empties its slot into one pile at the player's feet raised by 0.9375,
// thrown forward at 5 units per second.
TEST_F(ItemDrop, DropThrowsTheWholeStackForward) {
    Put(0, 3, Stack(kPlankItem, 20));
    DropItem(player, 0, 3);
    EXPECT_EQ(CountAt(0, 3), 0);
    const auto piles = Piles();
    ASSERT_EQ(piles.size(), 1u);
    LOCK own(piles[0]->GetMutex());
    EXPECT_EQ(piles[0]->position, (VECTOR3<double>{10, kGroundTop + 0.9375, 10}));
    EXPECT_EQ(piles[0]->motion, (VECTOR3<float>{5 * std::sin(kFacing), 0, 5 * std::cos(kFacing)}));
    ASSERT_EQ(piles[0]->stacks.size(), 1u);
    EXPECT_EQ(piles[0]->stacks[0].id, kPlankItem);
    EXPECT_EQ(piles[0]->stacks[0].count, 20);
    EXPECT_EQ(piles[0]->pickupDelay, DroppedItem_t::kPickupDelayTicks);
}

// Each request by removal state: what stays in the slot, whether a pile appears, and that the
// client always gets its slot back (an empty update when refused).
TEST_F(ItemDrop, ByRemovalState) {
    auto spent = InventoryTest::Define(9001, new SpentQuestItem);
    struct Case {
        const char* what;
        InventoryItem_t stack;
        bool drop;
        bool emptied;
    };
    // The plank and the bound blade are opposites: what may be dropped is not destroyed, and the
    // reverse. The spent item refuses both.
    const std::vector<Case> cases{
        {"ordinary stack dropped", Stack(kPlankItem, 4), true, true},
        {"ordinary stack destroyed", Stack(kPlankItem, 4), false, false},
        {"bound blade dropped", Stack(kBlade, 1, ItemEquipment::kFlagBound), true, false},
        {"bound blade destroyed", Stack(kBlade, 1, ItemEquipment::kFlagBound), false, true},
        {"spent quest item dropped", InventoryTest::Stack(spent, 1), true, false},
        {"spent quest item destroyed", InventoryTest::Stack(spent, 1), false, false},
    };
    for (const Case& c : cases) {
        Put(0, 1, c.stack);
        InventoryTest::TakeSent(*player);
        // Piles from earlier cases stay in the chunk, so only the difference counts: the first
        // case goes from 0 to 1, and the destroyed blade empties its slot but leaves the number at
        // 1.
        const size_t pilesBefore = Piles().size();
        c.drop ? DropItem(player, 0, 1) : DestroyItem(player, 0, 1);
        EXPECT_EQ(CountAt(0, 1), c.emptied ? 0 : c.stack.count) << c.what;
        EXPECT_EQ(Piles().size(), pilesBefore + (c.drop && c.emptied ? 1 : 0)) << c.what;
        EXPECT_EQ(UpdatedSlots(), c.emptied ? 1 : 0) << c.what << ": the slot is sent, or an empty update";
    }
}

// Refusals: a stack a use in progress holds, positions outside the carried bags, and a bag whose
// holder slot is asked for while the bag still holds items (that one answers nothing).
TEST_F(ItemDrop, RefusalsLeaveTheSlot) {
    Put(0, 2, Stack(kPlankItem, 6));
    {
        LOCK guard(player->GetMutex());
        player->inventory->pendingUse = InventoryPosition_t{0, 2};
    }
    InventoryTest::TakeSent(*player);
    DropItem(player, 0, 2);
    DestroyItem(player, 0, 2);
    EXPECT_EQ(CountAt(0, 2), 6) << "a pending use holds it";
    EXPECT_TRUE(Piles().empty());
    {
        LOCK guard(player->GetMutex());
        player->inventory->pendingUse.reset();
    }
    // The first two pairs name a bag number out of range; the third names bag 0, valid elsewhere
    // in these tests, with a slot index out of range.
    for (const auto& [bag, slot] : std::initializer_list<std::pair<uint8_t, uint16_t>>{{8, 0}, {200, 0}, {0, 32}}) {
        InventoryTest::TakeSent(*player);
        DropItem(player, bag, slot);
        EXPECT_TRUE(Piles().empty()) << int(bag) << "," << slot;
        EXPECT_EQ(UpdatedSlots(), 0) << "an empty update";
    }
    Put(5, 1, Stack(kSatchel, 1));
    {
        LOCK guard(player->GetMutex());
        // The satchel in bag 5, slot 1 provides bag 1, which must get its size before its slot 0
        // can be filled.
        player->UpdateBagSize(1);
        Slot(1, 0) = Stack(kPlankItem, 1);
    }
    InventoryTest::TakeSent(*player);
    DropItem(player, 5, 1);
    DestroyItem(player, 5, 1);
    EXPECT_EQ(CountAt(5, 1), 1) << "its bag still holds a plank";
    // Unlike the refusals above, not even an empty update is sent.
    EXPECT_TRUE(InventoryTest::NothingSent(*player));
    {
        LOCK guard(player->GetMutex());
        Slot(1, 0) = InventoryItem_t{};
    }
    // Only the plank has gone since the refused request, so this success shows that the bag's
    // contents were what blocked it.
    DropItem(player, 5, 1);
    EXPECT_EQ(CountAt(5, 1), 0) << "an empty bag goes";
    // Every earlier request in this test was refused, so the one pile is the satchel's.
    EXPECT_EQ(Piles().size(), 1u);
}

} // namespace
