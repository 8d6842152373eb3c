// The move request (type 32) through its handler: the normal move with its refusal, the create
// and replace forms of the creative and admin game modes, the buyback, and the moves into, out of
// and within a placed model's storage on a terrain whose chunks keep two copies of the model.
#include "handlers/ItemRequests.h"

#include "handlers/ModelInteraction.h"
#include "handlers/RelayedRequests.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/Host.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/ItemPackets.h"
#include "net/packets/LoginPackets.h"
#include "terrain/DroppedItemHost.h"
#include "terrain/TerrainBlocks.h"
#include "terrain/TerrainModel.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/support/WireBytes.h"
#include "tests/terrain/TestItem.h"
#include "tests/terrain/TwoCopyTerrainFixture.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/world/players/InventoryTestSupport.h"
#include "world/players/Player.h"
#include "world/players/PlayerRepair.h"

namespace {

using namespace InventoryTest;
using Bytes = std::vector<uint8_t>;

// The values as `player->gameMode` holds them. The create and replace forms are expected to work
// in modes 2 and 5 and to be ignored in the others tried here.
constexpr uint32_t kGameModeAdventure = 0, kGameModeBuild = 1, kGameModeCreative = 2, kGameModeSpectator = 4,
                   kGameModeAdmin = 5;
// Put into each move request's header, so that a refusal can be matched to its request through
// `replyId`.
constexpr int32_t kRequestId = 41;

// The 19 bytes of a move request: source slot and bag, target slot and bag (or mode byte), the
// count, the id, then the third bag and slot.
Bytes MoveRequest(uint16_t sourceSlot, uint8_t sourceBag, uint16_t targetSlot, uint8_t targetBag, uint16_t count,
                  uint64_t id = 0, uint8_t thirdBag = 0, uint16_t thirdSlot = 0) {
    // The order and widths here are what FillReceived parses, so both must change together. For
    // example, MoveRequest(31, 8, 0, 7, 0xFFFF) asks for the whole stack in bag 8, slot 31 to go
    // to bag 7, slot 0.
    return Wire()
        .U16(sourceSlot)
        .U8(sourceBag)
        .U16(targetSlot)
        .U8(targetBag)
        .U16(count)
        .U64(id)
        .U8(thirdBag)
        .U16(thirdSlot)
        .bytes;
}

// Takes a request along the received path: the payload is parsed first, then DoJob runs the
// handler on the test's thread, so its results can be checked as soon as this returns.
void Send(const SharedPointer<Player_t>& player, const Bytes& payload) {
    SharedPointer<NetworkPacket> packet(
        new NetworkPacketMoveItem(PlayerAsPeer(player), ReceivedHeader(32, payload.size())));
    // A failed ASSERT leaves only this helper; the calling test is marked as failed but carries
    // on.
    ASSERT_TRUE(packet->FillReceived(0, payload));
    // Set before DoJob, because the handler copies this id into the answer.
    packet->header.packetId = kRequestId;
    packet->self = packet;
    packet->DoJob();
}

// Every stack the world was asked to take.
struct RecordingDrops final : DroppedItemHost {
    // Accepts every drop. The stack is copied before it is cleared, since the caller's own stack
    // is passed by reference and must end up empty once the world has taken it.
    bool DropItemStack(const SharedPointer<Terrain>&, InventoryItem_t& stack, const VECTOR3<double>& position,
                       const VECTOR3<float>&, const TerrainRecords::PhaseSet_t&, uint64_t) override {
        dropped.push_back(stack);
        heights.push_back(position.y);
        stack = {};
        return true;
    }
    std::vector<InventoryItem_t> dropped;
    std::vector<double> heights;
};

// Runs move requests against a player's bags with a small item table. The helpers lock the player
// for themselves, so a test calls them without holding the lock.
class ItemRequests : public InventoryFixture {
protected:
    ItemRequests() {
        RegisterItemRequestHandlers();
        items.Put("weapontypes.xml", kTestWeaponTypes);
        items.Put("armortypes.xml", kTestArmorTypes);
        // The create test relies on Bread stacking to 20, and the create and replace tests on
        // there being no item 999.
        items.Load(R"(<item Name="Bread" ID="700" Type="food"><stackSize>20</stackSize></item>
                      <item Name="Ore" ID="701" Type="item"/>)");
    }
    void Mode(uint32_t gameMode) {
        LOCK lock(player->GetMutex());
        player->gameMode = gameMode;
    }
    // Returns a copy made under the lock, so the result stays valid and unchanged while later
    // requests run.
    InventoryItem_t At(uint8_t bag, uint16_t slot) {
        LOCK lock(player->GetMutex());
        return Bag(bag, slot);
    }
    void Put(uint8_t bag, uint16_t slot, InventoryItem_t stack) {
        LOCK lock(player->GetMutex());
        Bag(bag, slot) = std::move(stack);
    }
    // The item packets (type 20) the player was sent, as (bag, slot, id, count).
    struct Shown {
        uint8_t bag;
        uint16_t slot;
        uint64_t id;
        uint16_t count;
        // Compares all four fields, so comparing two lists checks the packets' contents, number
        // and order.
        bool operator==(const Shown&) const = default;
    };
    // Empties every queue and drops packets of other types. A later call, or NothingSent,
    // therefore sees only what was sent since.
    std::vector<Shown> ItemPackets() {
        std::vector<Shown> out;
        for (const auto& queue : TakeSent(*player))
            for (const SharedPointer<NetworkPacket>& p : queue)
                if (auto* item = dynamic_cast<NetworkPacketItem*>(p.get()))
                    out.push_back({item->bag, item->slot, item->itemId, item->count});
        return out;
    }

    ItemDataFixture items;
    RecordingDrops drops;
    // Has to follow `drops`, so that the host is taken down before the recorder it refers to.
    ScopedHost<DroppedItemHost> dropHost{drops};
};

TEST_F(ItemRequests, NormalMoveUpdatesTheSlotsOrAnswersTheRequestWithARefusal) {
    Put(7, 0, Stack(block, 5));
    // The count 0xFFFF asks for the whole stack: all 5 move although 5 is far less. An ordinary
    // count above the stack's size, like the 6 further down, is refused instead.
    Send(player, MoveRequest(0, 7, 1, 7, 0xFFFF));
    EXPECT_EQ(At(7, 1).count, 5);
    EXPECT_TRUE(At(7, 0).IsEmpty());
    // Both ends of the move are reported, the emptied source first with id 0 and count 0.
    EXPECT_EQ(ItemPackets(), (std::vector<Shown>{{7, 0, 0, 0}, {7, 1, block->id, 5}}));

    // More than the stack holds: refused, with the request's packet id as the answer's id B.
    Send(player, MoveRequest(1, 7, 2, 7, 6));
    EXPECT_EQ(At(7, 1).count, 5);
    // The item packets of the first move were already taken by ItemPackets; the refusal is looked
    // for as the last packet in queue 2.
    const auto sent = Drain(2);
    ASSERT_FALSE(sent.empty());
    auto* refusal = dynamic_cast<NetworkPacketErrorCode*>(sent.back().get());
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->errorCode, 1101u);
    EXPECT_EQ(refusal->header.replyId, kRequestId);
}

TEST_F(ItemRequests, CreateFormOnlyInCreativeAndAdminModesWithAKnownItemUpToItsStackSize) {
    struct Case {
        const char* what;
        uint32_t gameMode;
        uint64_t id;
        uint16_t count, flags;
        // Zero marks a case that must be ignored, with the slot left empty and no packet sent.
        uint16_t wantCount; // placed into bag 7, slot 0
    };
    for (const Case& c : std::initializer_list<Case>{
             {"creative", kGameModeCreative, 700, 3, 0x0040, 3},
             {"admin, cut to the stack size", kGameModeAdmin, 700, 500, 0, 20},
             {"adventure", kGameModeAdventure, 700, 3, 0, 0},
             {"build", kGameModeBuild, 700, 3, 0, 0},
             {"spectator", kGameModeSpectator, 700, 3, 0, 0},
             {"an unknown item", kGameModeAdmin, 999, 3, 0, 0},
             {"no count", kGameModeAdmin, 700, 0, 0, 0},
         }) {
        // Clears what the case before created; otherwise its stack could pass for this case's
        // result.
        Put(7, 0, {});
        Mode(c.gameMode);
        // In the create form the byte 'n' stands where the target bag would be, and the source
        // slot field carries the new stack's flags. In the first case 0x0040 goes in there and
        // must come back in `made.flags`.
        Send(player, MoveRequest(c.flags, 0, 0, 'n', c.count, c.id));
        const InventoryItem_t made = At(7, 0);
        EXPECT_EQ(made.count, c.wantCount) << c.what;
        if (c.wantCount == 0) {
            EXPECT_TRUE(NothingSent(*player)) << c.what;
            continue;
        }
        EXPECT_EQ(made.id, c.id) << c.what;
        EXPECT_EQ(made.flags, c.flags) << c.what;
        // The created stack must also point to its item definition, not just carry the id.
        EXPECT_NE(made.item, nullptr) << c.what;
        EXPECT_EQ(ItemPackets(), (std::vector<Shown>{{7, 0, c.id, c.wantCount}})) << c.what;
    }
}

TEST_F(ItemRequests, ReplaceFormSwapsTheSlotAndThrowsTheOldStackOut) {
    struct Case {
        const char* what;
        uint32_t gameMode;
        InventoryItem_t before;
        uint64_t id;
        // Two separate results, because filling an empty slot replaces its content but has nothing
        // to throw out.
        bool replaced, dropped;
    };
    // The helmet case uses admin mode and a known item, so only the 0x8000 flag on the stack
    // already in the slot can be the reason for its refusal.
    for (const Case& c : std::initializer_list<Case>{
             {"a stack that may go", kGameModeAdmin, Stack(block, 4), 700, true, true},
             {"an empty slot", kGameModeCreative, {}, 700, true, false},
             {"a bound piece stays", kGameModeAdmin, Stack(plainHelmet, 1, 0x8000), 700, false, false},
             {"adventure", kGameModeAdventure, Stack(block, 4), 700, false, false},
             {"an unknown item", kGameModeAdmin, Stack(block, 4), 999, false, false},
         }) {
        Put(7, 2, c.before);
        Mode(c.gameMode);
        drops.dropped.clear();
        {
            LOCK lock(player->GetMutex());
            // A thrown-out stack needs a terrain and a position to land at. The y of 20 set here
            // is what the drop height is compared with below.
            player->positionRecord->terrain = MakeFlatTerrain(false);
            player->positionRecord->position = {10, 20, 10};
        }
        // Source bag 0 together with an item id is the replace form: bag 7, slot 2 is to hold
        // seven of that item.
        Send(player, MoveRequest(0, 0, 2, 7, 7, c.id));
        const InventoryItem_t now = At(7, 2);
        if (c.replaced) {
            EXPECT_EQ(now.id, c.id) << c.what;
            EXPECT_EQ(now.count, 7) << c.what;
            EXPECT_EQ(ItemPackets(), (std::vector<Shown>{{7, 2, c.id, 7}})) << c.what;
        } else {
            EXPECT_EQ(now.id, c.before.id) << c.what;
            EXPECT_EQ(now.count, c.before.count) << c.what;
            // Unlike a refused normal move, a refused replace is not answered with an error code.
            EXPECT_TRUE(NothingSent(*player)) << c.what;
        }
        ASSERT_EQ(drops.dropped.size(), c.dropped ? 1u : 0u) << c.what;
        // Only the first case gets here, so index 0 of `heights`, which is not cleared between
        // cases, is its drop.
        if (c.dropped) {
            EXPECT_EQ(drops.dropped[0].id, block->id) << c.what;
            EXPECT_EQ(drops.dropped[0].count, 4) << c.what;
            EXPECT_GT(drops.heights[0], 20.0) << c.what; // raised by the character's height
        }
    }
}

TEST_F(ItemRequests, BuyingBackTheLastBuybackSlotEmptiesIt) {
    // Each piece costs 1, so the balance tells how many purchases were charged.
    const SharedPointer<const Item> worthOne = Plain(120, 1);
    {
        LOCK lock(player->GetMutex());
        player->npcPartnerId = 33;
        player->inventory->currencies[""] = 100;
        // Fills all 32 slots, which makes slot 31 the last one and leaves no stack behind it.
        for (uint16_t slot = 0; slot < 32; ++slot)
            Bag(8, slot) = Stack(worthOne, 1);
    }
    Send(player, MoveRequest(31, 8, 0, 7, 0xFFFF));
    EXPECT_EQ(At(7, 0).count, 1);
    EXPECT_TRUE(At(8, 31).IsEmpty());
    // Asked again, the slot has nothing left to give.
    Send(player, MoveRequest(31, 8, 1, 7, 0xFFFF));
    EXPECT_TRUE(At(7, 1).IsEmpty());
    LOCK lock(player->GetMutex());
    // 100 less one purchase is 99; the second request found an empty slot and must not cost
    // anything.
    EXPECT_EQ(player->inventory->currencies[""], 99u);
}

// --- the storage of a placed model ---------------------------------------------------------------

constexpr uint8_t kStorage = Player_t::kModelStorageBag;

// The terrain world's stand-ins outlive the terrain of the fixture.
struct WithTerrainStandIns {
    TerrainStandIns standIns;
};

// The order of the bases matters: they are built left to right and destroyed right to left, so the
// first one is still there while the terrain is torn down.
struct ModelStorageMoves : WithTerrainStandIns, TwoCopyTerrainTest {
    SharedPointer<Item> chest = [] {
        SharedPointer<Item> item = TestItem(860, Item::TypeModel);
        // Gives the storage slots 0 to 3, which is why a request for slot 9 is refused below. The
        // cast relies on TestItem making an ItemModel for TypeModel.
        static_cast<ItemModel&>(*item).storageSlotCount = 4;
        return item;
    }();
    SharedPointer<const Item> ore = [] {
        auto* item = new ItemDefault;
        return Define(701, item);
    }();
    SharedPointer<VoxelModel_t> oneCell{new VoxelModel_t};
    TerrainModelPosition_t at{10, 10, 50, 256};
    SharedPointer<Player_t> player = MakeTestPlayer(7, SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t));
    SharedPointer<Player_t> watcher = MakeTestPlayer(8, SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t));

    ModelStorageMoves() {
        RegisterItemRequestHandlers();
        // Jobs the terrain hands out are dropped, so nothing runs besides what the test itself
        // calls.
        terrain->addJob = [](const SharedPointer<QueueJob>&) {};
        oneCell->Extents = {0.25, 0.25, 0.25};
        Terrain::QuestInfo_t quests;
        // An EXPECT, because GoogleTest's fatal ASSERT macros return from the function and cannot
        // be used in a constructor.
        EXPECT_TRUE(terrain->SetModel(at, oneCell, chest, 0, 0, false, {}, Terrain::kOpenWorld, false, quests).first);
        SetUpInventory(*player, 10);
        // Both players start with the chest open: `usedModelPosition` decides which storage a move
        // means, and the position map lists them as viewers of the model.
        for (const SharedPointer<Player_t>& p : {player, watcher}) {
            SetTestTerrain(*p, terrain);
            LOCK lock(p->GetMutex());
            p->vitals->health = 100;
            p->movement.usedModelPosition = at;
            terrain->AddPlayerToPositionMap(at, p.get(), WeakPointer<Player_t>(p), Terrain::kOpenWorld);
        }
    }
    ~ModelStorageMoves() override {
        TakeSent(*player);
        TakeSent(*watcher);
    }
    // The storage stacks of the model in phase copy `copy`.
    std::vector<InventoryItem_t> StorageIn(uint64_t copy) {
        Terrain::ModelInfo_t found;
        // The empty phase set finds copy 0 and the set with phase 5 finds copy 1, so a test can
        // check that both received a change.
        EXPECT_TRUE(TerrainBlocks::FindModelAt(*terrain, at, copy == 0 ? PhaseSet_t{} : PhaseSet_t{5},
                                               Terrain::kOpenWorld, found));
        return found.desc.items;
    }
    // Lists the storage slots shown to the player as (slot, count), leaving out packets for
    // ordinary bags. It empties the queues, so each call covers only the requests since the one
    // before.
    std::vector<std::pair<uint16_t, uint16_t>> StorageShownTo(Player_t& p) {
        std::vector<std::pair<uint16_t, uint16_t>> out;
        for (const auto& queue : TakeSent(p))
            for (const SharedPointer<NetworkPacket>& packet : queue)
                if (auto* item = dynamic_cast<NetworkPacketItem*>(packet.get()); item && item->bag == kStorage)
                    out.emplace_back(item->slot, item->count);
        return out;
    }
    uint16_t BagCount(uint16_t slot) {
        LOCK lock(player->GetMutex());
        return Slot(*player, 7, slot).count;
    }
};

TEST_F(ModelStorageMoves, StacksGoInAndOutOnEveryCopyAndEveryViewerSeesThem) {
    {
        LOCK lock(player->GetMutex());
        Slot(*player, 7, 0) = Stack(ore, 9);
    }
    // Into storage slot 2, then four of them on to slot 3, then back into the bags.
    Send(player, MoveRequest(0, 7, 2, kStorage, 0xFFFF));
    Send(player, MoveRequest(2, kStorage, 3, kStorage, 4));
    // Nine went into slot 2 and four of them on to slot 3, which leaves 5 and 4 on each copy.
    for (uint64_t copy : {0, 1}) {
        const std::vector<InventoryItem_t> slots = StorageIn(copy);
        ASSERT_EQ(slots.size(), 4u) << copy;
        EXPECT_EQ(slots[2].count, 5) << copy;
        EXPECT_EQ(slots[3].count, 4) << copy;
        EXPECT_EQ(slots[3].id, ore->id) << copy;
    }
    EXPECT_EQ(BagCount(0), 0);
    // The first move shows slot 2 with 9; the second shows its source with the remaining 5, then
    // its target with 4.
    const std::vector<std::pair<uint16_t, uint16_t>> seen{{2, 9}, {2, 5}, {3, 4}};
    EXPECT_EQ(StorageShownTo(*watcher), seen);

    Send(player, MoveRequest(3, kStorage, 1, 7, 0xFFFF));
    EXPECT_EQ(BagCount(1), 4);
    ASSERT_EQ(StorageIn(1).size(), 4u);
    EXPECT_TRUE(StorageIn(1)[3].IsEmpty());
    // Viewers learn of an emptied slot through a packet with count 0.
    EXPECT_EQ(StorageShownTo(*watcher), (std::vector<std::pair<uint16_t, uint16_t>>{{3, 0}}));

    // A slot the storage does not have is refused and changes nothing.
    Send(player, MoveRequest(9, kStorage, 1, 7, 0xFFFF));
    EXPECT_EQ(BagCount(1), 4);
    EXPECT_TRUE(StorageShownTo(*watcher).empty());
}

TEST_F(ModelStorageMoves, NoStorageOpenOrAModelWithoutStorageRefuses) {
    {
        LOCK lock(player->GetMutex());
        Slot(*player, 7, 0) = Stack(ore, 9);
        // No model in use. The player is still in the chest's position map, so this shows that
        // being listed there is not enough to move stacks into it.
        player->movement.usedModelPosition = {-1, -1, -1, -1};
    }
    Send(player, MoveRequest(0, 7, 0, kStorage, 0xFFFF));
    EXPECT_EQ(BagCount(0), 9);
    {
        LOCK lock(player->GetMutex());
        player->movement.usedModelPosition = {20, 20, 50, 0}; // no model there
    }
    Send(player, MoveRequest(0, 7, 0, kStorage, 0xFFFF));
    EXPECT_EQ(BagCount(0), 9);
    // The slot list is empty, not four empty slots: a chest gets its list only when something is
    // first stored.
    EXPECT_TRUE(StorageIn(0).empty()) << "the storage was never touched";
}

// The repair request (type 92) on a storage slot repairs the stack there with materials from the
// bags, on every copy of the model.
TEST_F(ModelStorageMoves, AStoredPieceIsRepairedWithMaterialsFromTheBags) {
    RegisterRelayedRequestHandlers();
    auto* piece = new ItemDefault;
    piece->durability = 10; // 500 points
    piece->repairWith = {"Metal"};
    const SharedPointer<const Item> armour = Define(110, piece);
    auto* metal = new ItemDefault;
    metal->repairs["Metal"] = 2; // 100 points an item
    const SharedPointer<const Item> ingot = Define(40, metal);
    {
        LOCK lock(player->GetMutex());
        player->loginState = ELoginState::InWorld;
        InventoryItem_t worn(armour->id, {}, 0, 1, armour);
        // The piece has 300 of 500 points. The missing 200 at 100 points an ingot take 2 ingots,
        // so 5 become 3.
        PlayerRepair::WriteDurability(worn, 300);
        Slot(*player, 7, 0) = std::move(worn);
        Slot(*player, 7, 1) = Stack(ingot, 5);
    }
    Send(player, MoveRequest(0, 7, 1, kStorage, 0xFFFF));
    // Discards the packets of the move into storage, so that the last check sees those of the
    // repair alone.
    TakeSent(*watcher);
    SharedPointer<NetworkPacket> repair(
        new NetworkPacketItemPosition(PlayerAsPeer(player), ReceivedHeader(92, 3)));
    // Three bytes, matching the header's size: the slot as 16 bits, then the bag.
    ASSERT_TRUE(repair->FillReceived(0, Wire().U16(1).U8(kStorage).bytes));
    repair->self = repair;
    repair->DoJob();
    for (uint64_t copy : {0, 1}) {
        const std::vector<InventoryItem_t> slots = StorageIn(copy);
        ASSERT_EQ(slots.size(), 4u) << copy;
        EXPECT_EQ(PlayerRepair::CurrentDurability(slots[1]), 500u) << copy;
    }
    EXPECT_EQ(BagCount(1), 3) << "two ingots for the 200 points missing";
    // The count stays 1; the slot is sent again because the repaired stack differs in its
    // durability.
    EXPECT_EQ(StorageShownTo(*watcher), (std::vector<std::pair<uint16_t, uint16_t>>{{1, 1}}));
}

// The storage a player opens with the model request (type 72) is the one its moves go into. (The
// fixture's terrain is a ship's: a storage of its own for each player opens for anyone.)
TEST_F(ModelStorageMoves, TheStorageOpenedByItsModelRequestTakesTheMoves) {
    RegisterModelInteractionHandlers();
    TerrainModelPosition_t locker{12, 10, 50, 256};
    Terrain::QuestInfo_t quests;
    // This second model is placed in the locked-storage state, in which stacks are kept per
    // character in `itemLists` and not in the `items` list that StorageIn reads.
    ASSERT_TRUE(terrain
                    ->SetModel(locker, oneCell, chest, Terrain::ModelDesc_t::kStateStorageLocked, 0, false, {},
                               Terrain::kOpenWorld, false, quests)
                    .first);
    {
        LOCK lock(player->GetMutex());
        // Undoes what the fixture's constructor set up for this player, so that only the model
        // request can open a storage.
        terrain->RemovePlayerFromPositionMap(at, player.get(), Terrain::kOpenWorld);
        player->movement.usedModelPosition = {-1, -1, -1, -1};
        player->loginState = ELoginState::InWorld;
        player->SetPosition({5.6, 25.1, 5.1}); // beside the locker's cell
        Slot(*player, 7, 0) = Stack(ore, 9);
    }
    Send(player, MoveRequest(0, 7, 0, kStorage, 0xFFFF));
    EXPECT_EQ(BagCount(0), 9) << "no storage open yet";

    // The wire order is x, index, y, z, with x and z as 64 bits and the other two as 32, 24 bytes
    // in all.
    const Bytes open = Wire().I64(locker.x).U32(uint32_t(locker.index)).U32(uint32_t(locker.y)).I64(locker.z).bytes;
    SharedPointer<NetworkPacket> use(new NetworkPacketInteractModel(PlayerAsPeer(player), ReceivedHeader(72, open.size())));
    ASSERT_TRUE(use->FillReceived(0, open));
    use->self = use;
    // Opens the locker. The move sent next is the same one that was refused above, so the opening
    // alone makes the difference.
    use->DoJob();
    Send(player, MoveRequest(0, 7, 0, kStorage, 0xFFFF));
    EXPECT_EQ(BagCount(0), 0);
    Terrain::ModelInfo_t found;
    ASSERT_TRUE(TerrainBlocks::FindModelAt(*terrain, locker, {}, Terrain::kOpenWorld, found));
    // Checked with ASSERT because the next line reads through `itemLists` and calls at(), which
    // needs the character's entry to exist.
    ASSERT_TRUE(found.desc.itemLists && found.desc.itemLists->contains(player->characterId));
    EXPECT_EQ(found.desc.itemLists->at(player->characterId)[0].count, 9);
    // The only storage packet is that of the stored stack: opening the empty locker showed no
    // slots.
    EXPECT_EQ(StorageShownTo(*player), (std::vector<std::pair<uint16_t, uint16_t>>{{0, 9}}));
    EXPECT_TRUE(StorageShownTo(*watcher).empty()) << "a storage of its own is shown to its owner only";
}

} // namespace
