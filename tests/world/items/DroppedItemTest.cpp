// Piles on a flat terrain run by its NPC tick: falling and sliding to rest, pick-up after the
// delay (whole, in part, by one of two players at once), merging, the lifetime, the chunk's side
// file that keeps them, and damaged stored records.
#include "world/items/DroppedItem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "core/Host.h"
#include "core/Log.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "items/PlayerInventory.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/ItemPackets.h"
#include "net/packets/MovementPackets.h"
#include "terrain/NpcTick.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainPlayerHost.h"
#include "terrain/TerrainSaving.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/support/TestLogs.h"
#include "tests/terrain/FlatTerrain.h"
#include "tests/terrain/ManualScheduler.h"
#include "tests/world/players/PlayerInWorld.h"
#include "world/items/TerrainDroppedItems.h"
#include "world/players/Player.h"
#include "world/players/PlayerTerrainHost.h"

namespace {

constexpr uint64_t kPlank = 41, kIngot = 40;
constexpr double kGround = FlatTerrain::kGroundHeight * 0.5;
const Terrain::ChunkKey_t kChunk{0, 0};

struct NoNpcTicks final : NpcTickHost {
    void TickNpc(Terrain&, NpcTickEntry_t&, const NpcTickSnapshot_t&, TIME, uint64_t) override {}
};

InventoryItem_t Stack(uint64_t id, uint16_t count) { return InventoryItem_t(id, {}, 0, count, ItemManager::GetItem(id)); }

uint32_t Count(const DroppedItem_t& pile) NO_THREAD_SAFETY_ANALYSIS {
    uint32_t n = 0;
    for (const InventoryItem_t& s : pile.stacks)
        n += s.count;
    return n;
}

// The removal events (type 43, code 12) of pile `id` among a queue's packets.
int RemovalsOf(const std::vector<SharedPointer<NetworkPacket>>& queue, uint64_t id) {
    int n = 0;
    for (const NetworkPacketCharacterEvent* e : SentOf<NetworkPacketCharacterEvent>(queue))
        n += e->eventCode == DroppedItem_t::kRemovedEvent && e->value == id;
    return n;
}

// The item packets (type 20) that tell a player what it received from a pile, as a loot
// window's rewards do; the inventory update's item packets go to the slots.
std::vector<NetworkPacketItem*> Received(const std::vector<SharedPointer<NetworkPacket>>& queue) {
    std::vector<NetworkPacketItem*> out;
    for (NetworkPacketItem* item : SentOf<NetworkPacketItem>(queue))
        if (item->bag == NetworkPacketItem::kLootRewardsBag)
            out.push_back(item);
    return out;
}

class Piles : public ::testing::Test {
protected:
    Piles() {
        TestLogFolder();
        static const bool loaded = [] {
            ItemManager::Initialize1(std::string(TESSAROTH_SOURCE_DIR) + "/data/");
            ItemManager::FinishInitialization();
            return true;
        }();
        (void)loaded;
        terrain->plain = true;
        terrain->SetSelf(SharedPointer<Terrain>(terrain));
        scheduler.Attach(*terrain);
        terrain->addJob = [](const SharedPointer<QueueJob>&) {}; // the tick thread does all the work
        chunk = Load();
        viewer = PlayerAt(9, {40, kGround, 40});
    }
    ~Piles() override {
        for (const SharedPointer<Player_t>& p : players)
            InventoryTest::TakeSent(*p);
        if (Terrain::ChunkContainer_t* loaded = terrain->GetChunk(kChunk, {})) {
            LOCK guard(loaded->GetEntityMutex());
            for (const SharedPointer<ChunkDroppedItem>& item : loaded->droppedItems)
                item->RemoveFromRegistry();
            loaded->droppedItems.clear();
        }
    }
    Terrain::ChunkContainer_t* Load() {
        return terrain->GetChunk(kChunk, {.load = true, .requireComplete = true, .instanceId = Terrain::kOpenWorld});
    }
    // A player in the world standing at `at` in the chunk, which it views, with empty bags.
    SharedPointer<Player_t> PlayerAt(uint64_t id, VECTOR3<double> at) {
        SharedPointer<Player_t> p = PlayerInWorld(id, {100, 100, 100, 100, 100, 100, 100, 100});
        InventoryTest::SetUpInventory(*p, 10);
        StandPlayerIn(*p, SharedPointer<Terrain>(terrain), {kChunk.x, kChunk.y});
        SetTestPosition(*p, at);
        LOCK guard(chunk->GetEntityMutex());
        chunk->characterReceivers.emplace(WeakPointer<Player_t>(p).OwnerKey(), WeakPointer<Player_t>(p));
        players.push_back(p);
        return p;
    }
    SharedPointer<DroppedItem_t> Drop(VECTOR3<double> at, InventoryItem_t stack, VECTOR3<float> motion = {0, 0, 0}) {
        return DropItem(SharedPointer<Terrain>(terrain), stack, at, motion, {}, Terrain::kOpenWorld);
    }
    void Tick(int times = 1) {
        for (int i = 0; i < times; ++i) {
            scheduler.now += TIME::FromMilliseconds(50);
            ASSERT_TRUE(DoNPCTick(*terrain, scheduler.now));
        }
    }
    size_t PilesInChunk() {
        SHAREDLOCK guard(chunk->GetEntityMutex());
        return chunk->droppedItems.size();
    }
    uint32_t CarriedPlanks(Player_t& p) {
        LOCK guard(p.GetMutex());
        return p.CountItemsWithFlags([](const InventoryItem_t& s) { return s.id == kPlank; }, UINT32_MAX,
                                     Player_t::SearchBags);
    }

    TerrainProgramHosts hosts;
    PlayerTerrainHost playerHost;
    ScopedHost<TerrainPlayerHost> installedPlayers{playerHost};
    NoNpcTicks npcTicks;
    ScopedHost<NpcTickHost> installedTicks{npcTicks};
    DroppedItemTickPass pilePass;
    ScopedHost<NpcTickPassHost> installedPass{pilePass};
    TempFolder folder{"tessaroth-piles-"};
    SharedPointer<FlatTerrain> terrain{new FlatTerrain(true, 0, folder.Path(""))};
    ManualScheduler scheduler;
    Terrain::ChunkContainer_t* chunk = nullptr;
    std::vector<SharedPointer<Player_t>> players;
    SharedPointer<Player_t> viewer;
};

// A pile in the air falls with the terrain's gravity and comes to rest on the ground; one thrown
// along it slides to a stop. The first step's position reaches the viewer.
TEST_F(Piles, FallAndSlideToRest) {
    const SharedPointer<DroppedItem_t> falling = Drop({10, kGround + 5, 10}, Stack(kPlank, 3));
    const SharedPointer<DroppedItem_t> thrown = Drop({20, kGround, 20}, Stack(kPlank, 3), {5, 0, 0});
    ASSERT_TRUE(falling && thrown);
    Tick();
    {
        LOCK own(falling->GetMutex());
        EXPECT_LT(falling->position.y, kGround + 5);
        EXPECT_LT(falling->verticalSpeed, 0.0f);
    }
    const auto sent = InventoryTest::TakeSent(*viewer);
    EXPECT_FALSE(sent[1].empty()) << "the first step's position is sent";
    Tick(60);
    LOCK own(falling->GetMutex());
    EXPECT_TRUE(falling->flags.onGround);
    EXPECT_NEAR(falling->position.y, kGround, 0.05);
    EXPECT_EQ(falling->verticalSpeed, 0.0f);
    own.Unlock();
    LOCK other(thrown->GetMutex());
    EXPECT_GT(thrown->position.x, 20.05) << "it slid forward";
    EXPECT_LT(thrown->position.x, 21.0);
    EXPECT_EQ(thrown->motion, (VECTOR3<float>{0, 0, 0}));
    EXPECT_NEAR(thrown->position.y, kGround, 0.05);
}

// Nobody takes a pile in its first 40 ticks; on the next the player standing on it gets it
// whole: the item packet, the removal event to the viewers, the registry forgets it.
TEST_F(Piles, TakenWholeAfterItsDelay) {
    const SharedPointer<Player_t> taker = PlayerAt(10, {30, kGround, 30});
    const SharedPointer<DroppedItem_t> pile = Drop({30, kGround, 30}, Stack(kPlank, 20));
    Tick(DroppedItem_t::kPickupDelayTicks);
    EXPECT_EQ(CarriedPlanks(*taker), 0u);
    EXPECT_EQ(PilesInChunk(), 1u);
    InventoryTest::TakeSent(*viewer);
    Tick();
    EXPECT_EQ(CarriedPlanks(*taker), 20u);
    EXPECT_EQ(PilesInChunk(), 0u);
    EXPECT_FALSE(DroppedItem_t::Find(pile->id));
    const auto sent = InventoryTest::TakeSent(*taker);
    const auto items = Received(sent[2]);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->count, 20);
    const auto seen = InventoryTest::TakeSent(*viewer);
    EXPECT_EQ(RemovalsOf(seen[2], pile->id), 1);
}

// A pile that slides over the chunk border moves into the next chunk's register: a viewer of the
// old chunk alone is told it left its view; one who sees both chunks keeps seeing it move.
TEST_F(Piles, SlidingOverAChunkBorderChangesItsChunk) {
    Terrain::ChunkContainer_t* east =
        terrain->GetChunk({64, 0}, {.load = true, .requireComplete = true, .instanceId = Terrain::kOpenWorld});
    const SharedPointer<Player_t> both = PlayerAt(11, {60, kGround, 30});
    {
        LOCK guard(east->GetEntityMutex());
        east->characterReceivers.emplace(WeakPointer<Player_t>(both).OwnerKey(), WeakPointer<Player_t>(both));
    }
    const SharedPointer<DroppedItem_t> pile = Drop({63.95, kGround, 30}, Stack(kPlank, 2), {5, 0, 0});
    Tick(30);
    {
        LOCK own(pile->GetMutex());
        ASSERT_GT(pile->position.x, 64.0) << "it slid over the border";
        EXPECT_EQ(pile->chunk, east);
    }
    EXPECT_EQ(PilesInChunk(), 0u);
    {
        SHAREDLOCK guard(east->GetEntityMutex());
        ASSERT_EQ(east->droppedItems.size(), 1u);
        EXPECT_EQ(east->droppedItems[0].get(), pile.get());
    }
    auto leftView = [&](const std::vector<SharedPointer<NetworkPacket>>& queue) {
        int n = 0;
        for (const NetworkPacketCharacterEvent* e : SentOf<NetworkPacketCharacterEvent>(queue))
            n += e->eventCode == TerrainEventCode::kDroppedItemLeftView && e->value == pile->id;
        return n;
    };
    const auto seenByOne = InventoryTest::TakeSent(*viewer);
    const auto seenByBoth = InventoryTest::TakeSent(*both);
    EXPECT_EQ(leftView(seenByOne[1]), 1) << "the viewer of the old chunk alone";
    EXPECT_EQ(leftView(seenByBoth[1]), 0);
    EXPECT_FALSE(SentOf<NetworkPacketCharacterPositionEx>(seenByBoth[1]).empty()) << "its moves still reach both";
    {
        LOCK guard(east->GetEntityMutex());
        for (const SharedPointer<ChunkDroppedItem>& item : east->droppedItems)
            item->RemoveFromRegistry();
        east->droppedItems.clear();
        east->characterReceivers.clear();
    }
}

// With room for 4 of 10 the player takes 4; the 6 stay in the registered pile.
TEST_F(Piles, TakenInPartWhenTheBagsFillUp) {
    const SharedPointer<Player_t> taker = PlayerAt(10, {30, kGround, 30});
    {
        LOCK guard(taker->GetMutex());
        const uint16_t max = ItemManager::GetItem(kPlank)->GetMaxStackSize();
        for (uint8_t bag : PlayerInventory_t::kSearchOrder)
            for (uint16_t i = 0; i < taker->inventory->bags[bag].slotCount; ++i)
                InventoryTest::Slot(*taker, bag, i) = Stack(kIngot, ItemManager::GetItem(kIngot)->GetMaxStackSize());
        ASSERT_GT(taker->inventory->bags[7].slotCount, 0);
        InventoryTest::Slot(*taker, 7, 0) = Stack(kPlank, uint16_t(max - 4));
    }
    const SharedPointer<DroppedItem_t> pile = Drop({30, kGround, 30}, Stack(kPlank, 10));
    pile->pickupDelay = 0;
    Tick();
    LOCK own(pile->GetMutex());
    EXPECT_EQ(Count(*pile), 6u);
    EXPECT_FALSE(pile->removed);
    own.Unlock();
    EXPECT_TRUE(DroppedItem_t::Find(pile->id));
    const auto sent = InventoryTest::TakeSent(*taker);
    const auto items = Received(sent[2]);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->count, 4);
}

// Two players taking one pile at the same moment: one gets all of it, the other nothing, round
// after round.
TEST_F(Piles, OfTwoTakersAtOnceOnlyOneGetsThePile) {
    const SharedPointer<Player_t> a = PlayerAt(10, {30, kGround, 30});
    const SharedPointer<Player_t> b = PlayerAt(11, {30, kGround, 30});
    constexpr int kRounds = 40;
    int bothTook = 0;
    for (int round = 0; round < kRounds; ++round) {
        const SharedPointer<DroppedItem_t> pile = Drop({30, kGround, 30}, Stack(kPlank, 5));
        std::atomic<int> ready{0};
        bool tookA = false, tookB = false;
        auto take = [&](const SharedPointer<Player_t>& p, bool& took) {
            ready.fetch_add(1);
            while (ready.load() < 2)
                std::this_thread::yield();
            took = DroppedItem_t::PickUp(pile, p);
        };
        std::thread first(take, a, std::ref(tookA));
        std::thread second(take, b, std::ref(tookB));
        first.join();
        second.join();
        bothTook += tookA && tookB;
        EXPECT_TRUE(tookA || tookB) << round;
    }
    EXPECT_EQ(bothTook, 0);
    EXPECT_EQ(CarriedPlanks(*a) + CarriedPlanks(*b), uint32_t(5 * kRounds)) << "no item twice, none lost";
}

// Piles 0.9 apart become one holding both stacks as they were, at the lower age; 1.1 apart they
// stay two.
TEST_F(Piles, NearPilesMerge) {
    struct Case {
        double apart;
        size_t left;
    };
    for (const Case& c : {Case{0.9, 1}, Case{1.1, 2}}) {
        const SharedPointer<DroppedItem_t> first = Drop({10, kGround, 10}, Stack(kPlank, 3));
        const SharedPointer<DroppedItem_t> second = Drop({10 + c.apart, kGround, 10}, Stack(kIngot, 4));
        first->age = 300;
        second->age = 100;
        Tick();
        EXPECT_EQ(PilesInChunk(), c.left) << c.apart;
        if (c.left == 1) {
            SharedPointer<DroppedItem_t> kept = DroppedItem_t::Find(first->id) ? first : second;
            LOCK own(kept->GetMutex());
            EXPECT_EQ(kept->stacks.size(), 2u);
            EXPECT_EQ(Count(*kept), 7u);
            EXPECT_LE(kept->age, 101u);
        }
        LOCK guard(chunk->GetEntityMutex());
        for (const SharedPointer<ChunkDroppedItem>& item : chunk->droppedItems)
            item->RemoveFromRegistry();
        chunk->droppedItems.clear();
    }
}

// A pile at age 5999 goes at its next tick and tells the viewers.
TEST_F(Piles, GoneAtTheEndOfItsLifetime) {
    const SharedPointer<DroppedItem_t> pile = Drop({10, kGround, 10}, Stack(kPlank, 1));
    pile->age = DroppedItem_t::kLifetimeTicks - 2;
    Tick();
    EXPECT_EQ(PilesInChunk(), 1u);
    InventoryTest::TakeSent(*viewer);
    Tick();
    EXPECT_EQ(PilesInChunk(), 0u);
    EXPECT_FALSE(DroppedItem_t::Find(pile->id));
    const auto sent = InventoryTest::TakeSent(*viewer);
    EXPECT_EQ(RemovalsOf(sent[2], pile->id), 1);
}

// At shutdown no unload follows the last save: the chunk's piles let go of the terrain there,
// or pile, terrain and chunk would keep each other alive past the end.
TEST_F(Piles, LetGoOfTheirTerrainAtShutdown) {
    const SharedPointer<DroppedItem_t> pile = Drop({10, kGround, 10}, Stack(kPlank, 1));
    {
        LOCK own(pile->GetMutex());
        ASSERT_TRUE(pile->terrain);
    }
    TerrainSaving::ReleaseChunkObjects(*terrain);
    LOCK own(pile->GetMutex());
    EXPECT_FALSE(pile->terrain);
    EXPECT_EQ(pile->chunk, nullptr);
    EXPECT_FALSE(DroppedItem_t::Find(pile->id));
}

// The chunk's side file keeps its piles: unloaded and loaded again, a pile comes back with its
// id, stacks, age, phases, motion and reported velocity, and a fresh pickup delay.
TEST_F(Piles, KeptInTheChunkFile) {
    const SharedPointer<DroppedItem_t> pile = Drop({12.5, kGround, 13.25}, Stack(kPlank, 7), {1, 0, 2});
    InventoryItem_t second(kIngot, {1, 2, 3}, 5, 2, ItemManager::GetItem(kIngot));
    {
        LOCK own(pile->GetMutex());
        pile->stacks.push_back(second);
        pile->age = 1234;
        pile->phases.insert(77);
        pile->pickupDelay = 0;
        pile->reportedVelocity = {0, 2.5f, 0};
    }
    const uint64_t id = pile->id;
    {
        LOCK guard(chunk->GetEntityMutex());
        chunk->characterReceivers.clear();
    }
    for (const SharedPointer<Player_t>& p : players)
        InventoryTest::TakeSent(*p);
    players.clear();
    viewer = nullptr;
    TerrainSaving::SaveGlobals(*terrain);
    scheduler.Advance(Terrain::kChunkRemovalDelayMs);
    ASSERT_EQ(terrain->GetChunk(kChunk, {}), nullptr);
    EXPECT_FALSE(DroppedItem_t::Find(id)) << "unloading unregisters it";

    chunk = Load();
    const SharedPointer<DroppedItem_t> back = DroppedItem_t::Find(id);
    ASSERT_TRUE(back);
    LOCK own(back->GetMutex());
    EXPECT_EQ(back->position, (VECTOR3<double>{12.5, kGround, 13.25}));
    ASSERT_EQ(back->stacks.size(), 2u);
    EXPECT_EQ(back->stacks[0].count, 7);
    EXPECT_EQ(back->stacks[1].data, second.data);
    EXPECT_EQ(back->stacks[1].flags, 5);
    EXPECT_EQ(back->age, 1234u);
    EXPECT_EQ(back->phases, (PhaseSet_t{back->phase, 77}));
    EXPECT_EQ(back->motion, (VECTOR3<float>{1, 0, 2}));
    EXPECT_EQ(back->reportedVelocity, (VECTOR3<float>{0, 2.5f, 0}));
    EXPECT_EQ(back->pickupDelay, DroppedItem_t::kPickupDelayTicks);
    EXPECT_EQ(back->chunk, chunk);
}

// Stored records read back: lengths that cannot be trusted give the rest up, a record whose
// bounds are sound but whose content is unusable is skipped alone, and the next one still loads.
TEST_F(Piles, DamagedRecordsAreSkipped) {
    std::vector<uint8_t> good;
    {
        const SharedPointer<DroppedItem_t> model = Drop({5, kGround, 5}, Stack(kPlank, 2));
        LOCK own(model->GetMutex());
        ASSERT_TRUE(model->Save(good));
        own.Unlock();
        LOCK guard(chunk->GetEntityMutex());
        model->RemoveFromRegistry();
        chunk->droppedItems.clear();
    }
    auto patched = [&](size_t offset, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> record = good;
        std::copy(bytes.begin(), bytes.end(), record.begin() + ptrdiff_t(offset));
        return record;
    };
    constexpr size_t kStackCount = 4 + 52, kFirstStack = 4 + 80, kDataLength = kFirstStack + 8;
    struct Case {
        const char* what;
        std::vector<uint8_t> record;
        bool nextLoads; // the good record behind it is still found
    };
    const std::vector<Case> cases{
        {"head length beyond the file", patched(0, {0x7F, 0xFF, 0xFF, 0xFF}), false},
        {"head length below its fields", patched(0, {0, 0, 0, 40}), false},
        {"more stacks than bytes", patched(kStackCount, {0, 0, 0, 0, 0x10, 0, 0, 0}), false},
        {"stack data beyond the file", patched(kDataLength, {0, 0, 0, 0, 0, 0x10, 0, 0}), false},
        {"an item nobody defines", patched(kFirstStack, {0, 0, 0, 0, 0, 0, 0x7F, 0x7F}), true},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = c.record;
        bytes.insert(bytes.end(), good.begin(), good.end());
        Network::CBuffer_t records(bytes);
        EXPECT_FALSE(DroppedItem_t::Load(records, SharedPointer<Terrain>(terrain), chunk, Terrain::kOpenWorld)) << c.what;
        if (!c.nextLoads) {
            EXPECT_EQ(records.remaining, 0u) << c.what << ": the rest is given up";
            continue;
        }
        EXPECT_EQ(records.remaining, good.size()) << c.what;
        const SharedPointer<DroppedItem_t> next =
            DroppedItem_t::Load(records, SharedPointer<Terrain>(terrain), chunk, Terrain::kOpenWorld);
        ASSERT_TRUE(next) << c.what;
        EXPECT_EQ(records.remaining, 0u);
        Network::CBuffer_t again(good);
        EXPECT_FALSE(DroppedItem_t::Load(again, SharedPointer<Terrain>(terrain), chunk, Terrain::kOpenWorld))
            << "its id is taken while it lives";
        EXPECT_EQ(again.remaining, 0u) << "skipped alone";
        DroppedItem_t::Unregister(*next);
    }
}

} // namespace
