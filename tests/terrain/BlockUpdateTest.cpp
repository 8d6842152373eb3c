// Block edits: the values items place, the checks against each cell kind, merges of liquids and
// covers, temporary edits of override owners, restoring, the neighbour pass across chunk
// borders, phase copies checked together, characters in the way and what the players are sent.
#include <gtest/gtest.h>

#include "items/Item.h"
#include "terrain/TerrainPlayerHost.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainSection.h"
#include "tests/support/WireBytes.h"
#include "tests/terrain/FakeChunkNpc.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/terrain/TestItem.h"
#include "tests/terrain/TwoCopyTerrainFixture.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/players/PlayerHandle.h"

namespace block_update_test {
namespace {

using Cell = Terrain::Cell_t;
using Edit = Terrain::BlockEdit;

// Makes a block item of the concrete type T, owned by the returned pointer. The item id is 1000
// plus the block id, so stone (block 9) is item 1009 and stays apart from the ids 7, 8 and 30 that
// the fixture loads.
template <class T> SharedPointer<Item> BlockItem(uint16_t blockId, uint32_t kind) {
    auto* block = new T;
    block->blockId = blockId;
    block->blockKind = kind;
    block->id = 1000 + blockId;
    return SharedPointer<Item>(block);
}

// The tests prepare cells with Set or SetBoth, which write straight into a section, and then edit
// them with Edit or Put, which go through UpdateBlock. The results are read back from the cells,
// from the sections' change lists and from the packets the fake host collected, which Take hands
// over. Copies 0 and 1 of a chunk are its phase copies.
struct BlockUpdate : TwoCopyTerrainTest {
    SharedPointer<Item> stone = BlockItem<ItemBlockSolid>(9, ItemBlock::kKindSolid);
    SharedPointer<Item> water = BlockItem<ItemBlockLiquid>(2, ItemBlock::kKindLiquid);
    SharedPointer<Item> snow = BlockItem<ItemBlockCover>(4, ItemBlock::kKindCover);
    // Unlike the three block items above, this one comes from the loaded item data, so it is
    // filled in the constructor after the load.
    SharedPointer<const Item> ore;

    BlockUpdate() {
        // The solid block 7 can contain ore, block 8 cannot.
        items.Load(R"(<item Name="Rock" ID="7" Type="block"><blockType>solid</blockType><blockID>7</blockID><canContainOre/></item>
                      <item Name="Brick" ID="8" Type="block"><blockType>solid</blockType><blockID>8</blockID></item>
                      <item Name="Iron" ID="30" Type="ore"><oreID>3</oreID></item>)");
        ore = ItemManager::GetItem(30);
    }
    // Writes the raw word into one copy of the cell without UpdateBlock's checks, change records
    // or packets. A test can therefore set or clear flags that an edit would keep, such as the
    // sticky flag.
    void Set(const Cell& cell, uint32_t value, uint64_t copy = 0) {
        const Terrain::LocalCell_t local = TerrainRecords::LocalCellOf(cell);
        TerrainRecords::MakeBrickDense(Section(cell, copy), TerrainRecords::BrickIndexOf(local))[TerrainRecords::GetCellIndexInBrick(local)] =
            value;
    }
    void SetBoth(const Cell& cell, uint32_t value) { Set(cell, value, 0), Set(cell, value, 1); }
    // Makes a player at `at` and registers it as a receiver of the chunk that holds `cell`, so
    // that it is told of block changes there. With phase 0 no phase is added and the player sees
    // copy 0; the tests use phase 5 for a player who sees copy 1.
    SharedPointer<Player_t> Holder(const Cell& cell, VECTOR3<double> at, int64_t phase = 0) {
        SharedPointer<Player_t> p = MakeTestPlayer();
        SetTestPosition(*p, at);
        if (phase) {
            // This lock ends with the inner block, so the player's mutex is free again before the
            // chunk's entity mutex is taken below.
            LOCK guard(PlayerAsPeer(*p).GetMutex());
            host.AddPhase(*p, phase);
        }
        Terrain::ChunkContainer_t& chunk = Chunk(cell);
        LOCK guard(chunk.GetEntityMutex());
        // The chunk gets weak pointers, so the test must keep the returned pointer alive for as
        // long as the player is to count as a holder.
        chunk.terrainReceivers.emplace(WeakPointer<Player_t>(p).OwnerKey(), WeakPointer<Player_t>(p));
        return p;
    }
    // Calls UpdateBlock in the open world, by default as a permanent edit of all phase copies
    // without an editor. The result is whether the edit was made and, on success, the cell's value
    // before it. The method shares its name with the alias for the edit flags, but `Edit::kStrict`
    // still finds the alias, because a name before `::` is not looked up among functions.
    std::pair<bool, uint32_t> Edit(const Cell& cell, const Item* item, uint64_t flags, const uint32_t* value = nullptr,
                                   uint64_t owner = Terrain::kPermanentEdit, uint8_t* used = nullptr,
                                   const SharedPointer<Player_t>& player = {}, uint64_t copy = Terrain::kEveryPhaseCopy) {
        // Takes the used amount when the caller doesn't ask for it.
        uint8_t amount = 0;
        auto result = terrain->UpdateBlock(player, cell, item, flags, value, copy, Terrain::kOpenWorld,
                                           used ? *used : amount, owner);
        return result;
    }
    // Edits with a raw cell value in place of an item. The value may also be one of the markers
    // kWithdrawOverride and kRestorePreEditValue.
    std::pair<bool, uint32_t> Put(const Cell& cell, uint32_t value, uint64_t flags = 0,
                                  uint64_t owner = Terrain::kPermanentEdit) {
        return Edit(cell, nullptr, flags, &value, owner);
    }
    // The expected payload of one block change, 60 bytes: four leading 64-bit numbers, the cell's
    // three coordinates as 64-bit numbers and the new value in 32 bits.
    static std::vector<uint8_t> Change(const Cell& cell, uint32_t value) {
        return Wire().I64(1).I64(2).I64(3).U64(4).I64(cell.x).I64(cell.y).I64(cell.z).U32(value).bytes;
    }
};

} // namespace

TEST(BlockItemValue, EachKindOfItem) {
    ItemBlockSolid plain, oreBearing, turning;
    plain.blockKind = oreBearing.blockKind = turning.blockKind = ItemBlock::kKindSolid;
    plain.blockId = 0x123, oreBearing.blockId = 5, turning.blockId = 6;
    oreBearing.canContainOre = true;
    turning.allowRotation = true;
    ItemBlockTransparent glass;
    glass.blockKind = ItemBlock::kKindTransparent, glass.blockId = 0x45;
    ItemBlockSemiTransparent leaves;
    leaves.blockKind = ItemBlock::kKindSemiTransparent, leaves.blockId = 0x46;
    ItemBlockLiquid water;
    water.blockKind = ItemBlock::kKindLiquid, water.blockId = 2;
    ItemBlockCover snow;
    snow.blockKind = ItemBlock::kKindCover, snow.blockId = 4;
    ItemOre iron;
    // `value` and `amount` are compared only where `ok` is true.
    struct Case {
        const Item* item;
        uint64_t flags;
        bool ok;
        uint32_t value;
        uint8_t amount;
    };
    // Flag bits from 16 up hold the rotation: 2 and 3 give 0x400, 4 and 5 give 0x800. An ore
    // number is shifted up by 13, so 7 becomes 0xE000. For liquids and covers the low bits are the
    // amount, stored less one: water with 10 gives 0x40001400 | 0x120 | 2 = 0x40001522. An amount
    // of 0 is refused, and so is an ore, which is no block by itself.
    for (const Case& c : std::initializer_list<Case>{
             {&plain, 0x07, true, 0x20000123, 1},          // the ore byte only for ore-bearing blocks
             {&oreBearing, 0x07, true, 0x2000E005, 1},
             {&turning, 0ull << 16, true, 0x20000006, 1},
             {&turning, 2ull << 16, true, 0x20000406, 1},
             {&turning, 3ull << 16, true, 0x20000406, 1},
             {&turning, 4ull << 16, true, 0x20000806, 1},
             {&turning, 5ull << 16, true, 0x20000806, 1},
             {&plain, 5ull << 16, true, 0x20000123, 1},   // no rotation without allowRotation
             {&glass, 0, true, 0x60000245, 1},
             {&leaves, 0, true, 0x80000246, 1},
             {&water, 10, true, 0x40001400 | (9u << 5) | 2, 10},
             {&water, 16, true, 0x40001400 | (15u << 5) | 2, 16},
             {&snow, 3, true, 0xA0000000 | (2u << 5) | 4, 3},
             {&water, 0, false, 0, 0},
             {&snow, 0, false, 0, 0},
             {&iron, 0, false, 0, 0},
         }) {
        uint32_t value = 0;
        uint8_t amount = 0;
        EXPECT_EQ(TerrainRecords::GetBlockValueOfItem(*c.item, c.flags, value, amount), c.ok) << std::hex << c.value;
        if (c.ok) {
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(amount, c.amount);
        }
    }
}

TEST_F(BlockUpdate, PlacingTellsTheHoldersOfTheCopyTheySee) {
    const Cell at{10, 50, 10};
    SharedPointer<Player_t> everyone = Holder(at, {50, 25, 50});
    SharedPointer<Player_t> phased = Holder(at, {60, 25, 60}, 5);
    // A holder's lock is taken with the chunk's stripes free: an NPC's tick takes them under its
    // own lock while a player's ability holds the player and waits for the NPC.
    int underStripes = 0;
    // Called when the host is asked for a player's phases; it counts the calls made while this
    // thread holds the chunk's block mutex.
    host.whenPhasesRead = [&](const Player_t&) { underStripes += Chunk(at).GetBlockMutex().IsHeldByCurrentThread(); };
    uint8_t used = 0;
    // A cell is half a unit wide, so this one spans 5 to 5.5 in x and z. Both players stand far
    // off and the character test passes.
    auto result = terrain->UpdateBlock(everyone, at, stone.get(), Edit::kStrict | Edit::kTestCharacters, nullptr,
                                       0, Terrain::kOpenWorld, used, Terrain::kPermanentEdit);
    EXPECT_EQ(result, (std::pair<bool, uint32_t>{true, 0}));
    EXPECT_EQ(used, 1);
    EXPECT_EQ(Get(at, 0), 0x20000009u);
    EXPECT_EQ(Get(at, 1), 0u) << "only the named copy";
    auto sent = host.Take();
    ASSERT_EQ(sent.size(), 1u) << "the holder of the other copy hears nothing, the editor nothing extra";
    EXPECT_EQ(sent[0].player, everyone.get());
    EXPECT_EQ(sent[0].type, ETerrainPacket::UpdateBlock);
    EXPECT_EQ(sent[0].queue, Terrain::kBlockChangeQueue);
    EXPECT_EQ(sent[0].payload, Change(at, 0x20000009));
    EXPECT_EQ(underStripes, 0) << "the holders' phases were read under the chunk's block stripe";

    // Both copies at once: each holder hears its own copy.
    EXPECT_TRUE(Edit({11, 50, 10}, stone.get(), 0).first);
    sent = host.Take();
    EXPECT_EQ(sent.size(), 2u);
    const Terrain::Section_t& section = Section(at);
    ASSERT_FALSE(section.phaseOnlyChanges.empty());
    // A permanent edit is recorded in both lists, so they grow together; a temporary one goes into
    // `allChanges` alone.
    EXPECT_EQ(section.allChanges.size(), section.phaseOnlyChanges.size());
    EXPECT_TRUE(section.cellsToReexamine.count({10, 50, 10}));
}

TEST_F(BlockUpdate, EditFlagsAgainstEachCellKind) {
    // The level is stored less one, so these are covers of 4 and of 16, the full height.
    const uint32_t coverPart = 0xA0000000 | (3u << 5) | 4, coverFull = 0xA0000000 | (15u << 5) | 4;
    struct Case {
        uint32_t cell;
        uint64_t flags;
        bool ok;
    };
    // kNotFull refuses solid, transparent and semi-transparent blocks and a full cover, but lets a
    // partial cover or a liquid be replaced. kStrict lets only air and liquid be replaced in these
    // rows. A sticky cell refuses even an edit without flags unless kChangeSticky is given.
    for (const Case& c : std::initializer_list<Case>{
             {0x20000001, Edit::kNotFull, false},
             {0x60000005, Edit::kNotFull, false},
             {0x80000005, Edit::kNotFull, false},
             {coverFull, Edit::kNotFull, false},
             {coverPart, Edit::kNotFull, true},
             {0x40000062, Edit::kNotFull, true},
             {0x40000062, Edit::kNotLiquid, false},
             {0x20000001, Edit::kNotLiquid, true},
             {0, Edit::kStrict, true},
             {0x40000062, Edit::kStrict, true},
             {0x20000001, Edit::kStrict, false},
             {coverPart, Edit::kStrict, false},
             {TerrainBlock::kModelFlag, Edit::kStrict, false}, // a model's cell under strict placement
             {TerrainBlock::kModelFlag, 0, true},
             {TerrainBlock::kStickyFlag | 0x20000001, 0, false},
             {TerrainBlock::kStickyFlag | 0x20000001, Edit::kChangeSticky, true},
         }) {
        const Cell at{20, 60, 20};
        // The raw write starts the row afresh; an edit would carry over the model or sticky flag
        // of the row before.
        SetBoth(at, c.cell);
        const auto result = Edit(at, stone.get(), c.flags);
        EXPECT_EQ(result.first, c.ok) << std::hex << c.cell << " flags " << c.flags;
        if (c.ok) {
            // The value returned is the whole old word, flags included.
            EXPECT_EQ(result.second, c.cell);
            // The model flag stays as it was, a sticky cell stays sticky.
            EXPECT_EQ(Get(at), 0x20000009u | (c.cell & (TerrainBlock::kModelFlag | TerrainBlock::kStickyFlag)));
        } else {
            EXPECT_EQ(Get(at), c.cell);
        }
    }
}

// Placing a liquid or cover on the same kind and id fills the cell up to 16 units and reports how
// many were taken. Other pairs depend on the flags.
TEST_F(BlockUpdate, LiquidAndCoverMergesAndPlacementRules) {
    const Cell at{30, 60, 30};
    auto liquid = [](uint32_t amount, uint32_t id = 2) { return 0x40000000u | ((amount - 1) << 5) | id; };
    auto cover = [](uint32_t amount, uint32_t id = 4) { return 0xA0000000u | ((amount - 1) << 5) | id; };
    struct Case {
        uint32_t cell;
        const SharedPointer<Item>* item;
        // The amount offered sits in the low bits, with the edit flags or'ed on top.
        uint64_t flags;
        bool ok;
        uint8_t used;
        uint32_t level; // the cell's amount afterwards
    };
    // With 10 units held and 10 offered, 6 fit and the cell ends at 16. A full cell refuses. Under
    // kLiquidCoverRules, snow replaces another cover or a liquid and does not add to it: 3 held
    // and 4 placed leaves 4. A solid block still refuses water, and its expected level is 0
    // because it holds no amount.
    for (const Case& c : std::initializer_list<Case>{
             {liquid(10), &water, 10, true, 6, 16},
             {liquid(16), &water, 10, false, 0, 16},
             {liquid(15) | 0x800, &water, 1, false, 0, 16},  // 15 and the extra unit: full already
             {liquid(14) | 0x800, &water, 10, true, 1, 16},   // 15 held, one more fits
             {cover(3), &snow, 4, true, 4, 7},
             {cover(16), &snow, 4, false, 0, 16},
             {cover(3, 5), &snow, 4 | Edit::kStrict, false, 0, 3}, // another cover under strict rules
             {cover(3, 5), &snow, 4 | Edit::kLiquidCoverRules, true, 4, 4},
             {liquid(3), &snow, 4 | Edit::kStrict, false, 0, 3},
             {liquid(3), &snow, 4 | Edit::kLiquidCoverRules, true, 4, 4},
             {0x20000001, &water, 4 | Edit::kLiquidCoverRules, false, 0, 0},
         }) {
        SetBoth(at, c.cell);
        uint8_t used = 0;
        const auto result = Edit(at, c.item->get(), c.flags, nullptr, Terrain::kPermanentEdit, &used);
        EXPECT_EQ(result.first, c.ok) << std::hex << c.cell << " flags " << c.flags;
        if (c.ok) {
            EXPECT_EQ(used, c.used) << std::hex << c.cell;
        }
        // Read after refusals too, which shows that a refused edit left the amount alone.
        const uint32_t now = Get(at);
        const uint32_t kind = TerrainBlock::GetKind(now);
        const uint32_t held = kind == TerrainBlock::KindLiquid ? TerrainBlock::GetLiquidAmount(now)
                              : kind == TerrainBlock::KindCover ? TerrainBlock::GetLevel(now)
                                                                 : 0;
        EXPECT_EQ(held, c.level) << std::hex << now;
    }
}

// Two owners put overrides on one cell and withdraw them in turn. An owner's withdrawal takes away
// its own value only, and the cell's earlier value returns once the last override is gone.
TEST_F(BlockUpdate, TemporaryEditsOfTwoOwnersAndTheirWithdrawal) {
    const Cell at{40, 60, 40};
    SharedPointer<Player_t> holder = Holder(at, {50, 25, 50});
    const uint32_t before = Get(at);
    EXPECT_TRUE(Put(at, 0x20000001, 0, 100).first);
    EXPECT_TRUE(Put(at, 0x20000002, 0, 200).first);
    Terrain::Section_t& section = Section(at);
    EXPECT_TRUE(section.phaseOnlyChanges.empty()) << "temporary edits are not saved";
    EXPECT_EQ(section.allChanges.size(), 2u);
    auto sent = host.Take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].type, ETerrainPacket::UpdateBlockTemporary);

    // Owner 100 came first and its value is covered by that of owner 200, so this withdrawal does
    // not change what the cell shows.
    EXPECT_TRUE(Put(at, Terrain::kWithdrawOverride, 0, 100).first);
    EXPECT_EQ(Get(at), 0x20000002u) << "the other owner's value stays";
    EXPECT_TRUE(Put(at, Terrain::kWithdrawOverride, 0, 200).first);
    EXPECT_EQ(Get(at), before);
    // The cell's entry is erased with its last override, so no empty list stays behind.
    EXPECT_FALSE(section.temporaryOverrides.count(TerrainRecords::LocalCellOf(at)));
    EXPECT_TRUE(Put(at, Terrain::kWithdrawOverride, 0, 200).first) << "nothing left to withdraw";
    EXPECT_EQ(Get(at), before);
    // Without an owner the marker would be stored as the cell's value.
    EXPECT_FALSE(Put(at, Terrain::kWithdrawOverride).first);
    EXPECT_EQ(Get(at), before);

    // A permanent edit over a temporary one discards the temporary list.
    EXPECT_TRUE(Put(at, 0x20000001, 0, 100).first);
    EXPECT_TRUE(Put(at, 0x20000003).first);
    // This withdrawal succeeds but finds nothing: owner 100's override went with the permanent
    // edit, and the cell keeps 0x20000003.
    EXPECT_TRUE(Put(at, Terrain::kWithdrawOverride, 0, 100).first);
    EXPECT_EQ(Get(at), 0x20000003u);
}

// A sticky value put in for a while (a structure a fight raised) goes without a trace; a cell
// that was sticky before stays sticky under any edit.
TEST_F(BlockUpdate, WithdrawnStickyEditsLeaveTheCellAsItWas) {
    constexpr uint32_t kSticky = 0x10000000;
    const Cell at{42, 60, 40}, stickyGround{43, 60, 40};
    const uint32_t before = Get(at);
    // The comparisons below show something only if the generated cell is not sticky to begin with.
    ASSERT_EQ(before & kSticky, 0u);
    // With kChangeSticky the sticky bit of the new value enters the cell; the first half checks
    // that both ways back, withdrawal and restoring, take it out again.
    EXPECT_TRUE(Put(at, 0x20000001 | kSticky, Terrain::BlockEdit::kChangeSticky, 300).first);
    EXPECT_EQ(Get(at), 0x20000001u | kSticky);
    EXPECT_TRUE(Put(at, Terrain::kWithdrawOverride, Terrain::BlockEdit::kChangeSticky, 300).first);
    EXPECT_EQ(Get(at), before) << "no stickiness left behind";
    EXPECT_TRUE(Put(at, 0x20000001 | kSticky, Terrain::BlockEdit::kChangeSticky).first);
    EXPECT_TRUE(Put(at, Terrain::kRestorePreEditValue, Terrain::BlockEdit::kChangeSticky).first);
    EXPECT_EQ(Get(at), before);

    // Written raw, so the flag belongs to the ground itself and not to an edit that could be
    // withdrawn.
    SetBoth(stickyGround, 0x20000004 | kSticky);
    EXPECT_TRUE(Put(stickyGround, 0x20000005, Terrain::BlockEdit::kChangeSticky, 301).first);
    EXPECT_EQ(Get(stickyGround), 0x20000005u | kSticky) << "an edit never takes a cell's stickiness";
    EXPECT_TRUE(Put(stickyGround, Terrain::kWithdrawOverride, Terrain::BlockEdit::kChangeSticky, 301).first);
    EXPECT_EQ(Get(stickyGround), 0x20000004u | kSticky);
}

// Restoring an unedited cell succeeds and changes nothing. Restoring an edited one goes back to
// the value before its first edit, however many followed.
TEST_F(BlockUpdate, RestoringEditedAndUneditedCells) {
    const Cell fresh{50, 30, 50}, edited{51, 30, 50};
    const uint32_t freshValue = Get(fresh), editedValue = Get(edited);
    EXPECT_EQ(Put(fresh, Terrain::kRestorePreEditValue), (std::pair<bool, uint32_t>{true, freshValue}));
    EXPECT_EQ(Get(fresh), freshValue);
    EXPECT_TRUE(Put(edited, 0).first);
    // The second edit must not overwrite the remembered value: restoring has to give the generated
    // value and not the 0 of the first edit.
    EXPECT_TRUE(Put(edited, 0x60000007).first);
    EXPECT_TRUE(Put(edited, Terrain::kRestorePreEditValue).first);
    EXPECT_EQ(Get(edited), editedValue);
    EXPECT_EQ(Get(edited, 1), editedValue);
    // The remembered value is dropped once it is restored.
    EXPECT_FALSE(Section(edited).preEditValues.count(TerrainRecords::LocalCellOf(edited)));
}

// Chunks and sections are 128 cells long. A section also records edits one cell beyond its border,
// so its records count from 1 for its own first cell: 0 is the cell before it and 129 the one
// after.
TEST_F(BlockUpdate, EditsOnAChunksFirstAndLastRowReachTheNeighboursSection) {
    struct Case {
        Cell cell;
        Cell neighbour;          // a cell of the neighbouring chunk or section next to it
        Terrain::BlockChange_t record; // the rebased record there
    };
    // Cell x = 0 is 128 cells from the start of the chunk at -128, plus one gives 129. Cell x =
    // 127 is one before the chunk at 128, which gives 0. In the last row the section below sees y
    // = 128 as 129. Coordinates that don't cross the border just gain one, 60 becoming 61.
    for (const Case& c : std::initializer_list<Case>{
             {{0, 60, 10}, {-1, 60, 10}, {0x20000009, 129, 61, 11, 1, 1, 1}},
             {{127, 60, 10}, {128, 60, 10}, {0x20000009, 0, 61, 11, 1, 1, 1}},
             {{10, 60, 127}, {10, 60, 128}, {0x20000009, 11, 61, 0, 1, 1, 1}},
             {{10, 128, 10}, {10, 127, 10}, {0x20000009, 11, 129, 11, 1, 1, 1}},
         }) {
        // The last row's neighbour is the section edited by the first three rows, so without
        // clearing the lists it would hold more than the one record expected.
        for (const Cell& cell : {c.cell, c.neighbour})
            for (uint64_t copy : {0, 1}) {
                Section(cell, copy).allChanges.clear();
                Section(cell, copy).phaseOnlyChanges.clear();
            }
        ASSERT_TRUE(Edit(c.cell, stone.get(), 0).first);
        for (uint64_t copy : {0, 1}) {
            const Terrain::Section_t& next = Section(c.neighbour, copy);
            ASSERT_EQ(next.allChanges.size(), 1u) << c.cell.x << "," << c.cell.y << "," << c.cell.z;
            const Terrain::BlockChange_t& r = next.allChanges[0];
            EXPECT_EQ(std::tie(r.value, r.x, r.y, r.z, r.sizeX, r.sizeY, r.sizeZ),
                      std::tie(c.record.value, c.record.x, c.record.y, c.record.z, c.record.sizeX, c.record.sizeY,
                               c.record.sizeZ));
            EXPECT_EQ(next.phaseOnlyChanges.size(), 1u);
            // The neighbour's cell next to the border is marked too, since what lies beside it has
            // changed.
            EXPECT_TRUE(next.cellsToReexamine.count(TerrainRecords::LocalCellOf(c.neighbour)));
        }
    }
}

// A model four cells long stands across the border to the next chunk; an edit under its part in
// the first chunk queues the footprint's cells in the other chunk too, at the model's height,
// in every copy of that chunk.
TEST_F(BlockUpdate, AnEditUnderAModelAcrossAChunkBorderQueuesItsCellsInTheOtherChunk) {
    // The model covers the cells 126 to 129 in x: two in the first chunk and two in the next.
    const Cell anchor{126, 50, 10};
    SharedPointer<VoxelModel_t> bar(new VoxelModel_t);
    // The extents are half sizes: 1.0 each way is 2 units, or four half-unit cells, and 0.25 is
    // one cell.
    bar->Extents = {1.0, 0.25, 0.25}; // four cells along x
    const SharedPointer<Item> item = TestItem(901, Item::TypeModel);
    Chunk({128, 50, 10}); // the neighbour is loaded
    for (uint64_t copy : {0, 1}) {
        // The model is put into both copies by hand: a snapshot entry at its anchor, then an index
        // entry and the model flag for its cells.
        Terrain::PhaseChunkContainer_t& own = Chunk(anchor).phaseCopies.at(copy);
        Terrain::ModelDesc_t desc;
        desc.model = bar;
        desc.item = item;
        own.modelsSnapshot.emplace(ModelPosition(anchor.x, int32_t(anchor.y), anchor.z, 0), desc);
        // Just the two cells in the first chunk are indexed and flagged. Cells 128 and 129 can
        // thus be reached only through the model's footprint, which is what the test is after.
        for (int64_t dx : {0, 1}) {
            const Cell cell{anchor.x + dx, anchor.y, anchor.z};
            Section(cell, copy).modelIndex.emplace(TerrainRecords::LocalCellOf(cell),
                                                   Terrain::ModelIndexEntry_t{uint32_t(dx) << 16, 1, 0});
            Set(cell, TerrainBlock::kModelFlag, copy);
        }
    }
    auto queued = [&](const Cell& cell, uint64_t copy) {
        return Chunk(cell).phaseCopies.at(copy).variationQueued.count(cell) == 1;
    };
    // The edit is in the cell below the anchor, but the queued cells are those of the model, one
    // higher.
    ASSERT_TRUE(Edit({anchor.x, anchor.y - 1, anchor.z}, stone.get(), 0).first);
    for (uint64_t copy : {0, 1}) {
        EXPECT_TRUE(queued(anchor, copy)) << copy;
        EXPECT_TRUE(queued({127, 50, 10}, copy)) << copy;
        EXPECT_TRUE(queued({128, 50, 10}, copy)) << "the other chunk, copy " << copy;
        EXPECT_TRUE(queued({129, 50, 10}, copy)) << "the other chunk, copy " << copy;
        EXPECT_FALSE(queued({130, 50, 10}, copy)) << "past the footprint";
    }
}

TEST_F(BlockUpdate, EveryCopyIsCheckedBeforeAnyIsWritten) {
    const Cell at{60, 20, 60};
    // The second copy refuses: the first must stay as it was.
    Set(at, 0x20000007, 0);
    // The order matters: copy 0 would accept the stone, so writing it before copy 1 is checked
    // would leave the two copies different.
    Set(at, 0x20000007 | TerrainBlock::kStickyFlag, 1);
    EXPECT_FALSE(Edit(at, stone.get(), 0).first);
    EXPECT_EQ(Get(at, 0), 0x20000007u);
    // The ore rule too: rock holds ore, brick does not.
    Set(at, 0x20000007, 0);
    Set(at, 0x20000008, 1);
    const uint32_t none = 0;
    // Block 7 in copy 0 takes ore and block 8 in copy 1 does not, so the edit fails as a whole.
    EXPECT_FALSE(Edit(at, ore.get(), 0, &none).first);
    EXPECT_EQ(Get(at, 0), 0x20000007u);
    Set(at, 0x20000007, 1);
    EXPECT_EQ(Edit(at, ore.get(), 0, &none), (std::pair<bool, uint32_t>{true, 0x20000007}));
    // The block stays and the ore number 3 is added at bit 13: 0x20000007 becomes 0x20006007.
    EXPECT_EQ(Get(at, 0), 0x20000007u | (3u << 13));
    EXPECT_EQ(Get(at, 1), 0x20000007u | (3u << 13));
    EXPECT_TRUE(TerrainRecords::CanContainOre(0x20000007));
    EXPECT_FALSE(TerrainRecords::CanContainOre(0x20000008));
    // The block id alone does not decide: this cell also has id 7 but is a liquid.
    EXPECT_FALSE(TerrainRecords::CanContainOre(0x40000007));
}

TEST_F(BlockUpdate, CharactersInTheWayAndTheCorrectionToTheEditorAlone) {
    const Cell at{70, 50, 70};
    const VECTOR3<double> floor{35.25, 25.0, 35.25}; // the cell's floor, middle
    // The editor stands some five units away, so only the second player is in the way.
    SharedPointer<Player_t> editor = Holder(at, {30, 25, 30});
    SharedPointer<Player_t> standing = Holder(at, floor);
    const uint64_t flags = Edit::kTestCharacters;
    EXPECT_FALSE(Edit(at, stone.get(), flags, nullptr, Terrain::kPermanentEdit, nullptr, editor).first);
    auto sent = host.Take();
    // Both players are holders of the chunk, but the refusal goes to the editor alone, with the
    // value 0 that the cell still has.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].player, editor.get());
    EXPECT_EQ(sent[0].queue, Terrain::kBlockCorrectionQueue);
    EXPECT_EQ(sent[0].payload, Change(at, 0));
    // Liquids and air never collide; a refusal before the cell was read tells nobody.
    EXPECT_TRUE(Edit(at, water.get(), 4 | flags).first);
    EXPECT_TRUE(Put(at, 0, flags).first);
    // Drops the packets of the two accepted edits, which would otherwise be found by the check for
    // silence below.
    host.Take();
    EXPECT_FALSE(Edit({70, 5000, 70}, stone.get(), flags, nullptr, Terrain::kPermanentEdit, nullptr, editor).first);
    EXPECT_TRUE(host.Take().empty());

    // Touching the block's side within 1/2048 does not count; a little more does.
    SetTestPosition(*standing, {35.5 + 0.25 - 1.0 / 4096, 25.0, 35.25});
    EXPECT_TRUE(Edit(at, stone.get(), flags).first);
    EXPECT_TRUE(Put(at, 0).first);
    // The block's side is at 35.5 and the player reaches 0.25 to either side of its position. It
    // now overlaps by 1/1024, above the limit of 1/2048; the 1/4096 before was below it.
    SetTestPosition(*standing, {35.5 + 0.25 - 1.0 / 1024, 25.0, 35.25});
    EXPECT_FALSE(Edit(at, stone.get(), flags).first);

    // An NPC that is present blocks; one whose stage has run out does not.
    SetTestPosition(*standing, {0, 200, 0});
    Terrain::ChunkContainer_t& chunk = Chunk(at);
    // Starts as not present. The chunk's pointer takes ownership below, and this raw one stays
    // usable while the chunk holds the NPC, so that the test can switch `present` later.
    auto* npc = new FakeChunkNpc(1, floor, {~uint64_t(0)}, false);
    {
        // Guards the chunk's `npcs`, and is released before the edit below.
        LOCK guard(chunk.GetEntityMutex());
        chunk.npcs[1] = SharedPointer<ChunkNpc>(npc);
    }
    EXPECT_TRUE(Edit(at, stone.get(), flags).first);
    EXPECT_TRUE(Put(at, 0).first);
    // Nothing but this switch differs from the accepted edit above, so the refusal comes from the
    // NPC's presence.
    npc->present = true;
    EXPECT_FALSE(Edit(at, stone.get(), flags).first);
}

}  // namespace block_update_test
