// The players' terrain edits (type 19) and model texts (type 31): the wire forms, who may edit,
// how the slot's items are used and given back, what digging and picking up yield, and the
// refusals of hostile requests.
#include <gtest/gtest.h>

#include <bit>
#include <functional>

#include "handlers/BlockEdits.h"
#include "items/ItemHandle.h"
#include "items/ItemDefinitions.h"
#include "net/PlayerNetworkData.h"
#include "net/packets/PacketHandlers.h"
#include "net/packets/TerrainPackets.h"
#include "terrain/DroppedItemHost.h"
#include "terrain/TerrainChunkAccess.h"
#include "terrain/TerrainEdits.h"
#include "terrain/TerrainHandle.h"
#include "world/items/DroppedItem.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainModel.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainSection.h"
#include "terrain/VoxelModel.h"
#include "tests/items/ItemTestSupport.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/support/RecordingTerrainPlayers.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/support/WireBytes.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/terrain/OneCellModel.h"
#include "tests/world/players/InventoryTestSupport.h"
#include "world/players/Player.h"

namespace {

using Cell = TerrainRecords::Cell_t;
using Bytes = std::vector<uint8_t>;

// The bits from 29 up give the kind of a cell: 1 solid, 2 liquid, 5 cover. The block id is in the
// low bits, so kSolid | 1 is Stone. Liquid levels and cover thickness start at bit 5, the flag
// byte of a solid at bit 13.
constexpr uint32_t kSolid = 0x20000000u;
constexpr uint32_t kLiquid = 0x40000000u;
constexpr uint32_t kCover = 0xA0000000u;

// A world that takes no pile. Tests install it with a ScopedHost for one block, after which the
// usual host is back.
struct RefusingDrops final : DroppedItemHost {
    bool DropItemStack(const SharedPointer<Terrain>&, InventoryItem_t&, const VECTOR3<double>&, const VECTOR3<float>&,
                       const TerrainRecords::PhaseSet_t&, uint64_t) override {
        return false;
    }
};

// A flat terrain with one living player in it. Tests prepare cells with Set and bag slots with
// Give, make the player a receiver of the chunk with Hold, send an edit with Request, and compare
// cells and slots afterwards.
struct BlockEdits : ::testing::Test {
    ItemDataFixture items;
    TerrainStandIns standIns;
    RecordingTerrainPlayers host;
    TempFolder folder;
    SharedPointer<Terrain> terrain = MakeTickedFlatTerrain(folder.Path(""));
    SharedPointer<Player_t> player{new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t))};
    // Small enough for the tests to exceed: one request names 9 positions, another a cell 40 above
    // the player.
    BlockEditLimits_t limits{.maxPositions = 8, .reachCells = 24};
    // The player stands in cell (20, 46, 20) of chunk (0, 0): solid below cell 40, liquid of
    // level 3 from 40 to 43, air above.
    const Cell air{22, 46, 20};
    // The topmost solid layer, just below the liquid that starts at 40.
    const Cell ground{22, 39, 21};

    BlockEdits() {
        const Bytes modelFile = OneCellModelFile();
        // Chair and Crate both name this file, so it is put in place before the items are loaded.
        items.Put("chair.model", std::string(modelFile.begin(), modelFile.end()));
        // Block ids repeat between the kinds: 2 is Slate as a solid and Water as a liquid, 4 is
        // Granite as a solid and Snow as a cover. An item is therefore found by kind and id
        // together. Crate differs from Chair only in allowing shifted placement.
        items.Load(R"(<item Name="Stone" ID="101" Type="block"><blockType>solid</blockType><blockID>1</blockID></item>
                      <item Name="Slate" ID="102" Type="block"><blockType>solid</blockType><blockID>2</blockID></item>
                      <item Name="Basalt" ID="103" Type="block"><blockType>solid</blockType><blockID>3</blockID><canContainOre/></item>
                      <item Name="Granite" ID="104" Type="block"><blockType>solid</blockType><blockID>4</blockID></item>
                      <item Name="Water" ID="110" Type="block"><blockType>liquid</blockType><blockID>2</blockID></item>
                      <item Name="Snow" ID="111" Type="block"><blockType>cover</blockType><blockID>4</blockID></item>
                      <item Name="Sword" ID="120" Type="item"></item>
                      <item Name="Fern" ID="140" Type="plant"><plantID>3</plantID></item>
                      <item Name="Chair" ID="130" Type="model"><fileName>chair.model</fileName></item>
                      <item Name="Crate" ID="131" Type="model"><fileName>chair.model</fileName><allowShiftedPlacement/></item>)");
        host.extents = VECTOR3<double>{0.25, 0.9, 0.25};
        player->characterId = 5;
        player->loginState = ELoginState::InWorld;
        player->positionRecord->terrain = terrain;
        // A cell is half a unit wide, so 10.1 lies in cell 20 and 23.1 in cell 46.
        player->SetPosition({10.1, 23.1, 10.1});
        LOCK guard(player->GetMutex());
        player->InitializeInventory(true);
        player->vitals->health = 100;
    }
    ~BlockEdits() override { ClearSendQueues(*player); }

    // Loads the chunk if it is not there yet. A test that wants to see a chunk stay unloaded must
    // not look at it through this, nor through Get, Set or Hold.
    TerrainRecords::ChunkContainer_t& Chunk(const Cell& cell) {
        return *TerrainChunkAccess::GetChunkAtCell(*terrain, cell.x, cell.z, {.load = true, .requireComplete = true});
    }
    // Makes the player a receiver of the cell's chunk. Edits in a chunk the player does not hold
    // are refused, so tests that expect an edit to succeed call this first.
    void Hold(const Cell& cell) {
        TerrainRecords::ChunkContainer_t& chunk = Chunk(cell);
        LOCK guard(chunk.GetEntityMutex());
        chunk.terrainReceivers.emplace(WeakPointer<Player_t>(player).OwnerKey(), WeakPointer<Player_t>(player));
    }
    // Reads the first phase copy. Sections are 128 cells high: y 46 and y 86 both lie in section
    // 0, since y >> 7 is 0 for each.
    uint32_t Get(const Cell& cell) {
        const TerrainRecords::Section_t& section = Chunk(cell).phaseCopies.at(0).sections[size_t(cell.y >> 7)];
        return *TerrainRecords::LookupCellExact(section, TerrainRecords::LocalCellOf(cell)).value;
    }
    // Writes straight through TerrainEdits, past the checks on reach, held chunks and items that a
    // request meets. A failed assertion leaves only this helper, not the test that called it.
    void Set(const Cell& cell, uint32_t value) {
        uint8_t used = 0;
        ASSERT_TRUE(TerrainEdits::UpdateBlock(*terrain, {}, cell, nullptr, TerrainRecords::BlockEdit::kChangeSticky,
                                              &value, TerrainRecords::kEveryPhaseCopy, TerrainRecords::kOpenWorld, used,
                                              TerrainRecords::kPermanentEdit)
                        .first);
    }
    // Returns the slot itself, so tests can also assign to it; the bags must have been
    // initialized.
    InventoryItem_t& Slot(uint8_t bag, uint16_t slot) { return player->inventory->bags[bag].slots[slot]; }
    /// Every slot taken by a sword: nothing more fits.
    void FillTheBags() { InventoryTest::FillBags(*player, 120); }
    // Replaces whatever the slot held. Bag 7 is the one that the slot number of a request refers
    // to.
    void Give(uint8_t slot, uint64_t itemId, uint16_t count, uint16_t flags = 0) {
        Slot(7, slot) = InventoryItem_t(itemId, {}, flags, count, ItemManager::GetItem(itemId));
    }
    /// Every stack of the bags, summed by item id.
    std::map<uint64_t, uint32_t> Carried() {
        std::map<uint64_t, uint32_t> out;
        for (auto& bag : player->inventory->bags)
            for (auto& stack : bag.slots)
                if (!stack.IsEmpty())
                    out[stack.id] += stack.count;
        return out;
    }
    // Hands a finished packet to the handler without the wire form. Slot 255 means taking away,
    // that is digging or picking up; other slots place what they hold. The default location is the
    // one of the fixture's terrain.
    void Request(uint8_t slot, uint64_t placement, std::vector<Cell> cells, SpaceLocationKey location = {{1, 2, 3}, 4},
                 int32_t layer = 0) {
        NetworkHeader_t header;
        header.type = 19;
        NetworkPacketUpdateBlockReceive packet(player, header);
        packet.sector = location.x;
        packet.objectIndex = location.y;
        packet.slot = slot;
        packet.placement = placement;
        // A cell is x, y, z, but a position is x, z, y and layer, so y and z change places here.
        for (const Cell& c : cells)
            packet.positions.push_back({c.x, c.z, int32_t(c.y), layer});
        HandleBlockEditRequest(packet, limits);
    }
};

TEST(BlockEditWire, RequestsAreReadInTheirFieldOrder) {
    // The element callback is a static member, so it is set for this test and cleared again once
    // the packet has been read.
    MultiPacketHandler<NetworkPacketUpdateBlockReceive>::perElement = CollectBlockEditPosition;
    // The fixed part has 41 bytes and each element 24, so the single byte at the end is no
    // element. On the wire an element is x, layer, y, z, which is neither the order of a cell nor
    // that of the position it fills. The height travels as 32 unsigned bits and comes out signed,
    // here as -6.
    auto edit = Receive<NetworkPacketUpdateBlockReceive>(
        19, Wire().I64(1).I64(-2).I64(3).U64(4).U8(7).U64(0x0123456789ABCDEFull)
                .I64(-5).U32(300).U32(uint32_t(-6)).I64(7) // x, layer, y, z
                .I64(8).U32(9).U32(10).I64(11)
                .U8(0xEE) // a partial element is not read
                .bytes);
    MultiPacketHandler<NetworkPacketUpdateBlockReceive>::perElement = nullptr;
    EXPECT_EQ(edit->sector, (VECTOR3<int64_t>{1, -2, 3}));
    EXPECT_EQ(edit->objectIndex, 4u);
    EXPECT_EQ(edit->slot, 7);
    EXPECT_EQ(edit->placement, 0x0123456789ABCDEFull);
    ASSERT_EQ(edit->positions.size(), 2u);
    EXPECT_EQ(edit->positions[0], (TerrainModelPosition_t{-5, 7, -6, 300}));
    EXPECT_EQ(edit->positions[1], (TerrainModelPosition_t{8, 11, 10, 9}));

    // The fields of the position have the same order as in an edit: 1, 2, 3, 4 are x, layer, y, z.
    // Whatever follows them is the data, zero bytes included.
    auto text = Receive<NetworkPacketUpdateModelReceive>(31, Wire().I64(1).U32(2).U32(3).I64(4).U8(0).U8(9).bytes);
    EXPECT_EQ(text->position, (TerrainModelPosition_t{1, 4, 3, 2}));
    EXPECT_EQ(text->data, (Bytes{0, 9}));
}

TEST(BlockEditWire, TooManyPositionsAreRefusedBeforeAnyIsRead) {
    // 41 bytes of fixed fields, followed by three elements of 24 bytes each: 113 bytes in all.
    Bytes wire = Wire().I64(1).I64(2).I64(3).U64(4).U8(7).U64(0).bytes;
    for (int i = 0; i < 3; ++i) {
        const Bytes element = Wire().I64(i).U32(0).U32(0).I64(0).bytes;
        wire.insert(wire.end(), element.begin(), element.end());
    }
    NetworkPacketUpdateBlockReceive packet(SharedPointer<NetworkPeer>{}, ReceivedHeader(19, wire.size()));
    ASSERT_TRUE(packet.FillReceived(0, wire));
    // The limit is inclusive: three elements are too many for 2 and just right for 3.
    EXPECT_FALSE(AcceptBlockEditCount(packet, {.maxPositions = 2}));
    EXPECT_TRUE(AcceptBlockEditCount(packet, {.maxPositions = 3}));
}

TEST_F(BlockEdits, SurvivalPlacesFromTheSlotOnce) {
    Hold(air);
    Give(2, 101, 4);
    // Three cells are filled from a stack of four, which leaves one.
    Request(2, 0, {air, air + Cell{0, 0, 1}, air + Cell{0, 1, 0}});
    EXPECT_EQ(Get(air), kSolid | 1);
    EXPECT_EQ(Get(air + Cell{0, 0, 1}), kSolid | 1);
    EXPECT_EQ(Get(air + Cell{0, 1, 0}), kSolid | 1);
    EXPECT_EQ(Slot(7, 2).count, 1u) << "the rest went back to its slot";
    // More positions than the slot holds: nothing is placed, nothing taken.
    Request(2, 0, {air + Cell{1, 0, 0}, air + Cell{2, 0, 0}});
    EXPECT_EQ(Get(air + Cell{1, 0, 0}), 0u);
    EXPECT_EQ(Slot(7, 2).count, 1u);
}

TEST_F(BlockEdits, OnlyAVisitorsHomeServerHearsOfTheSlotUsed) {
    Hold(air);
    Give(2, 101, 4);
    // Counts the packets of type 115 in queue 2 and then empties the queues, so each call reports
    // only what came since the last one.
    auto batches = [this] {
        size_t n = 0;
        for (const auto& entry : player->connection->sendQueues[2])
            n += entry->packet->header.type == 115;
        ClearSendQueues(*player);
        return n;
    };
    Request(2, 0, {air});
    EXPECT_EQ(batches(), 0u) << "this server stores the player's bags itself";

    // Played from another server, which stores the bags: it is told of the changed slot.
    player->homeId = 0x77;
    // Gives the player its own home back when the test body ends, before the fixture is torn down.
    struct Restore {
        Player_t& p;
        ~Restore() { p.homeId = Player_t::kNone; }
    } restore{*player};
    Request(2, 0, {air + Cell{0, 0, 1}});
    EXPECT_EQ(Slot(7, 2).count, 2u);
    EXPECT_EQ(batches(), 1u);
}

TEST_F(BlockEdits, CreativeLeavesTheSlotAsItWas) {
    Hold(air);
    player->gameMode = 2;
    Give(2, 101, 3);
    // Four positions from a stack of three: a creative player's request is not held to the number
    // of items in the slot.
    Request(2, 0, {air, air + Cell{0, 0, 1}, air + Cell{0, 0, 2}, air + Cell{0, 0, 3}});
    EXPECT_EQ(Get(air + Cell{0, 0, 3}), kSolid | 1);
    EXPECT_EQ(Slot(7, 2).id, 101u);
    EXPECT_EQ(Slot(7, 2).count, 3u);
}

// Each case breaks a single condition of an otherwise valid request, and the block and the stack
// must both stay as they were.
TEST_F(BlockEdits, RefusedRequestsChangeNothing) {
    Hold(air);
    struct Case {
        const char* what;
        std::function<void()> setUp;
        // The right location and one position, so a case names these only where it wants them
        // wrong.
        SpaceLocationKey location{{1, 2, 3}, 4};
        size_t positions = 1;
    };
    const std::vector<Case> cases{
        {"another terrain's location", [] {}, {{1, 2, 3}, 5}},
        {"dead", [&] { player->vitals->health = 0; }},
        {"spectator", [&] { player->gameMode = 4; }},
        {"in a terrain instance", [&] { player->positionRecord->terrainInstanceId = 9; }},
        {"using an interaction object", [&] { player->positionRecord->interactionObjectId = 3; }},
        {"not in the world", [&] { player->loginState = ELoginState::LeavingWorld; }},
        {"more positions than a request may name", [] {}, {{1, 2, 3}, 4}, 9},
    };
    for (const Case& c : cases) {
        // Twenty items cover even the nine positions of the last case, so a refusal cannot come
        // from a lack of items.
        Give(2, 101, 20);
        c.setUp();
        std::vector<Cell> cells;
        for (size_t i = 0; i < c.positions; ++i)
            cells.push_back(air + Cell{0, 0, int64_t(i)});
        // Request skips AcceptBlockEditCount, so the nine positions are refused here by the
        // handler's own check against the limit of 8.
        Request(2, 0, cells, c.location);
        EXPECT_EQ(Get(air), 0u) << c.what;
        EXPECT_EQ(Slot(7, 2).count, 20u) << c.what;
        // Everything a case may have changed is put back; otherwise the next one could be refused
        // for the wrong reason.
        player->vitals->health = 100;
        player->gameMode = 0;
        player->positionRecord->terrainInstanceId = Player_t::kNone;
        player->positionRecord->interactionObjectId = Player_t::kNone;
        player->loginState = ELoginState::InWorld;
    }
}

TEST_F(BlockEdits, HostilePositionsAndBitsEditNothing) {
    Hold(air);
    const Cell far{air.x, air.y + 40, air.z};      // 40 cells above the player's cell
    const Cell notHeld{130, 46, 20};               // chunk (64, 0), loaded but not held
    // Loads the chunk without entering the player as a receiver.
    Chunk(notHeld);
    Give(2, 101, 10);
    Request(2, 0, {far, notHeld});
    EXPECT_EQ(Get(far), 0u);
    EXPECT_EQ(Get(notHeld), 0u);
    EXPECT_EQ(Slot(7, 2).count, 10u);
    // A survival player's own control bits (the sticky-cell bit 36 among them) are not taken:
    // water merges into a liquid cell, but not into a sticky one.
    const Cell pool = air + Cell{1, 0, 0};
    // Two cells with the same water of level 3. The second also has bit 28, which marks it as
    // sticky, so only that bit can make the outcome differ.
    Set(pool, kLiquid | (3u << 5) | 2);
    Set(air, kLiquid | (3u << 5) | 2 | (1u << 28));
    Give(3, 110, 10);
    // Sets the bits 32 to 63 of the placement, bit 36 among them. If they were taken over, the
    // sticky cell below would accept the water too.
    Request(3, ~uint64_t(0) << 32, {pool});
    EXPECT_NE(Get(pool), kLiquid | (3u << 5) | 2) << "the water merged";
    Request(3, ~uint64_t(0) << 32, {air});
    EXPECT_EQ(Get(air), kLiquid | (3u << 5) | 2 | (1u << 28));
    // A chunk not loaded is not loaded by an edit.
    Request(2, 0, {Cell{20, 46, -140}});
    // Cell z -140 is at -70 units, in the chunk that begins at -128, as chunks are 64 units wide.
    // The empty options look the chunk up without loading it.
    EXPECT_EQ(TerrainChunkAccess::GetChunk(*terrain, {0, -128}, {}), nullptr);
}

TEST_F(BlockEdits, DiggingYieldsByWhatTheCellHeld) {
    Hold(ground);
    struct Case {
        const char* what;
        uint32_t value;
        uint64_t itemId;
        uint16_t count;
        uint16_t flags;
    };
    // A liquid gives one more item than its level: level 3 gives 4. The full cell gives 15 + 1,
    // and one more with bit 11 set, hence 17. A cover likewise gives its thickness plus one, so
    // thickness 0 still gives an item. A solid gives one item, which carries the cell's flag byte.
    const std::vector<Case> cases{
        {"full liquid", kLiquid | (15u << 5) | (1u << 11) | 2, 110, 17, 0},
        {"liquid of level 3", kLiquid | (3u << 5) | 2, 110, 4, 0},
        {"cover of thickness 0", kCover | 4, 111, 1, 0},
        {"cover of thickness 5", kCover | (5u << 5) | 4, 111, 6, 0},
        {"solid with flag byte 7", kSolid | (7u << 13) | 3, 103, 1, 7},
    };
    for (const Case& c : cases) {
        Set(ground, c.value);
        // Empties all bags, so that the sum below holds the yield of this case alone.
        for (auto& bag : player->inventory->bags)
            for (auto& stack : bag.slots)
                stack = InventoryItem_t{};
        Request(255, 0, {ground});
        EXPECT_EQ(Get(ground), 0u) << c.what;
        // Summed over all stacks, because the yield need not end up in a single one.
        uint32_t count = 0;
        uint16_t flags = 0;
        for (auto& bag : player->inventory->bags)
            for (auto& stack : bag.slots)
                if (stack.id == c.itemId)
                    count += stack.count, flags = stack.flags;
        EXPECT_EQ(count, c.count) << c.what;
        EXPECT_EQ(flags, c.flags) << c.what;
    }
    // The stack with flags 7 places them back into the block.
    Give(0, 103, 1, 7);
    // The way back: the flags of the stack return to bits 13 and up, and the cell has the very
    // value it had before it was dug.
    Request(0, 0, {ground});
    EXPECT_EQ(Get(ground), kSolid | (7u << 13) | 3);
}

// A yield no bag takes lies on the cell's floor as a pile; only a world that takes no pile keeps
// the block, so that nothing is lost.
TEST_F(BlockEdits, AYieldThatFitsNowhereLiesOnTheFloor) {
    Hold(ground);
    Set(ground, kSolid | 2);
    FillTheBags();
    {
        // Must outlive the ScopedHost that refers to it, hence the order of the two lines. At the
        // closing brace the world accepts piles again.
        RefusingDrops refusing;
        ScopedHost<DroppedItemHost> dropHost(refusing);
        Request(255, 0, {ground});
        EXPECT_EQ(Get(ground), kSolid | 2) << "the world took nothing: the block stays";
    }
    // The same request as before with the bags still full; only the host has changed, so it is the
    // pile that lets the block go.
    Request(255, 0, {ground});
    EXPECT_EQ(Get(ground), 0u);
    // The middle of the cell in x and z and its lower edge in y: cell (22, 39, 21) gives (11.25,
    // 19.5, 10.75).
    const VECTOR3<double> floor{ground.x * 0.5 + 0.25, ground.y * 0.5, ground.z * 0.5 + 0.25};
    TerrainRecords::ChunkContainer_t& chunk = Chunk(ground);
    SharedPointer<DroppedItem_t> pile;
    {
        SHAREDLOCK guard(chunk.GetEntityMutex());
        ASSERT_EQ(chunk.droppedItems.size(), 1u);
        // Takes a strong reference before the chunk's list is cleared, so the pile can still be
        // examined afterwards.
        pile = SharedPointer<DroppedItem_t>(chunk.droppedItems[0]);
        chunk.droppedItems.clear();
    }
    ASSERT_TRUE(pile);
    LOCK own(pile->GetMutex());
    EXPECT_EQ(pile->position, floor);
    ASSERT_EQ(pile->stacks.size(), 1u);
    EXPECT_EQ(pile->stacks[0].id, 102u);
    EXPECT_EQ(pile->stacks[0].count, 1u);
    own.Unlock();
    // Clearing the chunk's list did not undo the pile's registration, so the test ends that
    // itself.
    DroppedItem_t::Unregister(*pile);
}

TEST_F(BlockEdits, ModelStateTakesNoServerBitsFromTheClient) {
    Hold(air);
    // Sets all bits except 21 and the two lowest. The lowest two are the orientation, which the
    // request adds as 2.
    const uint64_t hostile = ~uint64_t(0) & ~(1ull << 21) & ~3ull;
    struct Case {
        uint64_t itemId;
        uint64_t kept;
    };
    // Bits 37 and 38 survive only for the Crate, whose definition allows shifted placement. For
    // the Chair nothing from bit 32 up may remain.
    const std::vector<Case> cases{{130, 0}, {131, (1ull << 37) | (1ull << 38)}};
    int64_t dx = 0;
    for (const Case& c : cases) {
        Give(1, c.itemId, 1);
        const Cell at = air + Cell{dx, 0, 0};
        // The next model goes three cells further along x, clear of the one just placed.
        dx += 3;
        Request(1, hostile | 2, {at}, {{1, 2, 3}, 4}, 256);
        const TerrainRecords::ModelMap_t& models = Chunk(at).phaseCopies.at(0).models;
        const auto model = models.find(TerrainModelPosition_t{at.x, at.z, int32_t(at.y), 0});
        ASSERT_NE(model, models.end()) << c.itemId;
        const uint64_t state = model->second.state;
        EXPECT_EQ(state & 3, 2u) << "its own orientation";
        // Bits 16 to 20 were all set in the request and must be gone from the stored state.
        EXPECT_EQ(state & (0x1Full << 16), 0u);
        EXPECT_EQ(state >> 32, c.kept >> 32) << c.itemId;
        EXPECT_EQ(Slot(7, 1).count, 0u);
    }
}

TEST_F(BlockEdits, PickingUpTakesTheModelAndLeavesTheBlock) {
    Hold(air);
    const Cell floor = air + Cell{0, -1, 0};
    Set(floor, kSolid | 2);
    TerrainModelPosition_t at{floor.x, floor.z, int32_t(floor.y), 256};
    TerrainRecords::QuestInfo_t quests;
    // Places the model directly, so no item is used up and the bags hold no Chair yet.
    ASSERT_TRUE(TerrainEdits::SetModel(*terrain, at, OneCellModel(), ItemManager::GetItem(130), 0, 130, false, {},
                                       TerrainRecords::kOpenWorld, false, quests)
                    .first);
    const auto placed = [&] { return Chunk(floor).phaseCopies.at(0).models.size(); };
    // Bags full and the world takes no pile: the model stays where it was.
    FillTheBags();
    {
        RefusingDrops refusing;
        ScopedHost<DroppedItemHost> dropHost(refusing);
        Request(255, 0, {floor});
    }
    EXPECT_EQ(placed(), 1u);
    // The refused attempt must not leave a Chair in the bags while the model still stands, or
    // there would be two of them.
    EXPECT_EQ(Carried().count(130), 0u);
    // With room, the model goes into the bags and the block it stood in stays.
    Slot(7, 3) = InventoryItem_t{};
    // The cell holds both a model and a block, and slot 255 takes the model first. The same
    // request in a cell without a model digs the block.
    Request(255, 0, {floor});
    EXPECT_EQ(placed(), 0u);
    EXPECT_EQ(Carried()[130], 1u);
    EXPECT_EQ(Get(floor), kSolid | 2);
}

TEST_F(BlockEdits, PlantsWithoutHeightsGrowOneCell) {
    Hold(air);
    const Cell soil = air + Cell{0, -1, 0};
    // Solid ground right under the cell the plant goes into.
    Set(soil, kSolid | 2);
    Give(4, 140, 2);
    Request(4, 0, {air});
    // A plant is a column model: its cell's index entry holds its plant id and height.
    const TerrainRecords::Section_t& section = Chunk(air).phaseCopies.at(0).sections[size_t(air.y >> 7)];
    const TerrainRecords::ModelIndexEntry_t* entry =
        TerrainRecords::FindModelIndexEntry(section, TerrainRecords::LocalCellOf(air), -1);
    // Stops the test here if there is no entry, since the lines below read through the pointer.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->anchor >> 31, 1u);
    EXPECT_EQ((entry->anchor >> 12) & 255, 3u) << "the plant id";
    // The field holds the height less one, so a plant of one cell stores 0.
    EXPECT_EQ((entry->anchor >> 20) & 255, 0u) << "height 1";
    EXPECT_EQ(Slot(7, 4).count, 1u);
}

// --- type 31 ---------------------------------------------------------------------------------

Bytes Record(uint8_t kind, const Bytes& body) {
    Bytes out = Wire().U8(kind).U64(body.size()).bytes;
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
// A text has kind 0, and its body is a zero byte, the characters and a closing zero. "hello" thus
// makes a body of 7 and a record of 16 bytes. With `terminated` false the closing zero is left
// out, though the length still fits the body.
Bytes Text(const std::string& text, bool terminated = true) {
    Bytes body{0};
    body.insert(body.end(), text.begin(), text.end());
    if (terminated)
        body.push_back(0);
    return Record(0, body);
}
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(ClientModelData, OnlyWholeTextRecordsWithinTheSizes) {
    // The sizes count the 9 leading bytes of a record. Thirty letters make a record of 41 bytes,
    // over 32. Ten digits make one of 21, which passes alone, but three of them come to 63, over
    // 60.
    const ModelTextLimits_t limits{.maxRecordBytes = 32, .maxDataBytes = 60};
    struct Case {
        const char* what;
        Bytes data;
        bool accepted;
    };
    // C0 80 is an overlong encoding of the zero character, which UTF-8 forbids. The huge length is
    // the largest 64-bit number: adding the 9 leading bytes to it would wrap around to 8, so a
    // check by such a sum would let it through. Three bytes are too few even for the kind and
    // length. No data at all is fine.
    const std::vector<Case> cases{
        {"no records", {}, true},
        {"two texts", Join({Text("hello"), Text("world")}), true},
        {"a loot record", Record(1, Bytes(40, 0)), false},
        {"a text lacking its zero byte", Text("open", false), false},
        {"a text that is no valid text", Text("\xC0\x80"), false},
        {"a length past the end", Join({Wire().U8(0).U64(1000).bytes, Bytes{0, 'a', 0}}), false},
        {"a huge length", Join({Wire().U8(0).U64(~uint64_t(0)).bytes, Bytes{0, 0}}), false},
        {"a record over its size", Text(std::string(30, 'a')), false},
        {"all records over the size", Join({Text("0123456789"), Text("0123456789"), Text("0123456789")}), false},
        {"a cut-off length field", Bytes{0, 0, 0}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsAcceptableClientModelData(c.data, limits), c.accepted) << c.what;
}

// Adds a model that carries records to the terrain and player of BlockEdits. Place stores it
// directly, Write sends the player's texts through the handler, and Stored shows what the model
// holds afterwards.
struct ModelTexts : BlockEdits {
    // In the order x, z, y, layer: this is the cell `air`.
    TerrainModelPosition_t sign{22, 20, 46, 256};
    ModelTextLimits_t textLimits{.maxRecordBytes = 64, .maxDataBytes = 256, .reachCells = 24};
    // 49 bytes as a record, which is within textLimits, so when a request with it is refused the
    // cause is its kind and not its size.
    Bytes loot = Record(1, Bytes(40, 0));

    // The data goes in without the checks a client's data meets, which is how a loot record gets
    // onto the model. The chunk is held too, so that Write is not refused for that.
    void Place(uint64_t state, const Bytes& data) {
        Hold(air);
        TerrainRecords::QuestInfo_t quests;
        ASSERT_TRUE(TerrainEdits::SetModel(*terrain, sign, OneCellModel(), ItemManager::GetItem(130), state, 130, true,
                                           data, TerrainRecords::kOpenWorld, false, quests)
                        .first);
    }
    // Refers to the entry in the chunk's map, and throws if the model is no longer there.
    const TerrainRecords::ModelDesc_t& Stored() { return Chunk(air).phaseCopies.at(0).models.at(sign); }
    void Write(const Bytes& data) {
        NetworkHeader_t header;
        header.type = 31;
        NetworkPacketUpdateModelReceive packet(player, header);
        packet.position = sign;
        packet.data = data;
        HandleModelTextRequest(packet, textLimits);
    }
};

TEST_F(ModelTexts, TextsReplaceTextsAndLootStays) {
    Place(0, Join({Text("old"), loot}));
    Write(Text("new"));
    // The old text is gone, and the loot follows the new text byte for byte.
    EXPECT_EQ(Stored().rawData, Join({Text("new"), loot}));
    // The parsed records are kept in step with the raw bytes: one text and one loot record.
    ASSERT_EQ(Stored().additionalModelData.size(), 2u);
    // A loot record from the client is refused whole.
    Write(Join({Text("mine"), loot}));
    EXPECT_EQ(Stored().rawData, Join({Text("new"), loot}));
    // No texts: only the loot stays.
    Write({});
    EXPECT_EQ(Stored().rawData, loot);
}

TEST_F(ModelTexts, LockedModelsAndFarOnesRefuseTheWriter) {
    Place(TerrainRecords::ModelDesc_t::kStateStorageLocked, Text("old"));
    Write(Text("new"));
    EXPECT_EQ(Stored().rawData, Text("old"));
    // The model is still locked; with this game mode the player may write to it all the same.
    player->gameMode = 5;
    Write(Text("new"));
    EXPECT_EQ(Stored().rawData, Text("new"));
    // Height 60 is cell 120, 74 cells above the sign and far past the reach of 24. The game mode
    // that passes the lock does not lift this limit.
    player->SetPosition({10.1, 60, 10.1});
    Write(Text("far"));
    EXPECT_EQ(Stored().rawData, Text("new"));
    // The model still has data after the accepted write, so its state must go on saying so.
    EXPECT_EQ(Stored().state & TerrainRecords::ModelDesc_t::kStateHasRawData,
              TerrainRecords::ModelDesc_t::kStateHasRawData);
}

} // namespace
