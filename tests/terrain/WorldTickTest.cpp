// The world tick on a small flat terrain with a fixed clock: block updates wait in the queue and
// are applied a bounded number per tick, a queued value counts for cells read later in the same
// tick, activated models switch themselves off, and chunks at the edge of the loaded area wait.
#include <gtest/gtest.h>

#include "items/Item.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainModel.h"
#include "terrain/TerrainSection.h"
#include "terrain/WorldTick.h"
#include "tests/items/ItemTestSupport.h"
#include "terrain/TerrainSaving.h"
#include "tests/support/RecordingTerrainPlayers.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WireBytes.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/players/PlayerHandle.h"
#include "tests/terrain/FlatTerrain.h"

namespace {

using TickCell = Terrain::Cell_t;

struct PlainTerrain final : FlatTerrain {
    explicit PlainTerrain(const std::string& folder = "flat/")
        : Terrain(folder, SpaceLocationKey{{1, 2, 3}, 4}, 77, true), FlatTerrain(true, 0, folder) {
        plain = true;
    }
};

constexpr uint32_t kStill16 = 0x40000000u | 2 | (15u << 5);
constexpr uint64_t kActive = 1ull << 2;
constexpr uint64_t kCountingDown = 1ull << 36;

struct WorldTickTest : ::testing::Test {
    ItemDataFixture items;
    RecordingTerrainPlayers host;
    TempFolder folder;
    SharedPointer<PlainTerrain> terrain;
    BlockUpdateQueue queue;

    WorldTickTest() { Start(); }
    /// A terrain on the test's folder, as a server start makes it, with chunk (0, 0) ready to tick.
    void Start() {
        terrain = SharedPointer<PlainTerrain>(new PlainTerrain(folder.Path("")));
        terrain->SetSelf(SharedPointer<Terrain>(terrain));
        terrain->fileTickEvent = [](const SharedPointer<TickEvent>&, TIME) {};
        terrain->clock = [] { return TIME(1000); };
        // Chunk (0, 0) and its four neighbours, so that the chunk is ticked.
        for (const TickCell& c : {TickCell{0, 0, 0}, TickCell{-1, 0, 0}, TickCell{128, 0, 0}, TickCell{0, 0, -1}, TickCell{0, 0, 128}})
            Chunk(c);
        ClearActiveCells();
    }
    Terrain::ChunkContainer_t& Chunk(const TickCell& cell) {
        return *terrain->GetChunk(terrain->GetChunkKeyOfCell(cell.x, cell.z), {.load = true, .requireComplete = true});
    }
    Terrain::Section_t& Section(const TickCell& cell) { return Chunk(cell).phaseCopies.at(0).sections[size_t(cell.y >> 7)]; }
    uint32_t Get(const TickCell& cell) {
        return *TerrainRecords::LookupCellExact(Section(cell), TerrainRecords::LocalCellOf(cell)).value;
    }
    void Set(const TickCell& cell, uint32_t value) {
        const Terrain::LocalCell_t local = TerrainRecords::LocalCellOf(cell);
        TerrainRecords::MakeBrickDense(Section(cell), TerrainRecords::BrickIndexOf(local))
            [TerrainRecords::GetCellIndexInBrick(local)] = value;
    }
    void Activate(const TickCell& cell) { Section(cell).cellsToReexamine.insert(TerrainRecords::LocalCellOf(cell)); }
    void ClearActiveCells() {
        for (auto& [key, chunk] : terrain->chunks)
            for (auto& [index, copy] : chunk.phaseCopies)
                for (Terrain::Section_t& section : copy.sections)
                    section.cellsToReexamine.clear();
    }
    bool Tick() { return WorldTick::DoWorldTick(*terrain, queue, WorldTick::kIntervalMs); }
};

} // namespace

TEST_F(WorldTickTest, AQueuedValueCountsForACellReadLaterInTheSameTick) {
    // Sea at x = 10; the two air cells beside it are worked in x order: the second one sees the
    // water queued for the first and fills in the same tick.
    const TickCell sea{10, 40, 10}, first{11, 40, 10}, second{12, 40, 10};
    Set(sea, kStill16);
    Activate(first);
    Activate(second);
    ASSERT_TRUE(Tick());
    EXPECT_EQ(Get(first), kStill16);
    EXPECT_EQ(Get(second), kStill16);
    EXPECT_EQ(queue.Size(), 0u);
    // The edits made the cells around active again: the water goes on running at the next tick.
    ASSERT_TRUE(Tick());
    EXPECT_EQ(Get(TickCell{13, 40, 10}), kStill16);
}

TEST_F(WorldTickTest, AppliesAtMost300UpdatesPerTickInQueueOrder) {
    auto cellOf = [](uint32_t i) { return TickCell{int64_t(i % 100), 60, int64_t(i / 100)}; };
    for (uint32_t i = 0; i < 350; ++i)
        WorldTick::QueueBlockUpdate(queue, cellOf(i), BlockUpdateKey::kEveryPhase, 0x20000000u | (i + 1), Terrain::kOpenWorld);
    // Queued again before it is applied: it keeps its place and takes the newer value.
    WorldTick::QueueBlockUpdate(queue, cellOf(10), BlockUpdateKey::kEveryPhase, 0x20000777u, Terrain::kOpenWorld);
    ASSERT_EQ(queue.Size(), 350u);
    ASSERT_TRUE(Tick());
    EXPECT_EQ(queue.Size(), 50u);
    EXPECT_EQ(Get(cellOf(0)), 0x20000001u);
    EXPECT_EQ(Get(cellOf(10)), 0x20000777u);
    EXPECT_EQ(Get(cellOf(299)), 0x20000000u | 300);
    EXPECT_EQ(Get(cellOf(300)), 0u);
    ASSERT_TRUE(Tick());
    EXPECT_EQ(queue.Size(), 0u);
    EXPECT_EQ(Get(cellOf(349)), 0x20000000u | 350);
}

TEST_F(WorldTickTest, AChunkWhoseNeighbourIsNotLoadedWaits) {
    // Chunk (64, 0) lacks its neighbours at +x, -z and +z: its liquids do not move and it keeps
    // no tick count.
    const TickCell sea{130, 40, 10}, beside{131, 40, 10};
    Set(sea, kStill16);
    Activate(beside);
    ASSERT_TRUE(Tick());
    EXPECT_EQ(Get(beside), 0u);
    EXPECT_FALSE(Chunk(beside).lastWorldTickSet);
    EXPECT_TRUE(Chunk(TickCell{0, 0, 0}).lastWorldTickSet);
    // Once the neighbours are there, the waiting cell flows.
    for (const TickCell& c : {TickCell{256, 0, 0}, TickCell{130, 0, -1}, TickCell{130, 0, 128}})
        Chunk(c);
    ASSERT_TRUE(Tick());
    EXPECT_EQ(Get(beside), kStill16);
}

TEST_F(WorldTickTest, ReleasedTerrainEndsTheTick) {
    const uint64_t before = terrain->worldTickCounter;
    terrain->released.store(true);
    EXPECT_FALSE(Tick());
    EXPECT_EQ(terrain->worldTickCounter, before);
}

TEST_F(WorldTickTest, ActivatedModelSwitchesItselfOffWhenItsTimerRunsOut) {
    struct Case {
        uint32_t deactivateAfterMs;
        int ticksUntilOff; // the first tick starts the timer
    };
    int32_t index = 0;
    for (const Case& c : std::initializer_list<Case>{{1000, 5}, {0, 201}}) {
        auto* item = new ItemModel;
        item->id = 5000 + uint64_t(index);
        item->deactivateAfterMs = c.deactivateAfterMs;
        const TerrainModelPosition_t position = ModelPosition(20 + index, 40, 20, 0);
        ++index;
        Terrain::ModelDesc_t model({}, SharedPointer<const Item>(item), kActive | kCountingDown, 0, {});
        Terrain::PhaseChunkContainer_t& copy = Chunk(TickCell{position.x, 40, 20}).phaseCopies.at(0);
        copy.models.emplace(position, model);
        copy.modelsSnapshot.emplace(position, model);
        for (int tick = 1; tick < c.ticksUntilOff; ++tick)
            ASSERT_TRUE(Tick());
        EXPECT_EQ(copy.models.at(position).state & (kActive | kCountingDown), kActive | kCountingDown)
            << c.deactivateAfterMs;
        ASSERT_TRUE(Tick());
        EXPECT_EQ(copy.models.at(position).state & (kActive | kCountingDown), 0u) << c.deactivateAfterMs;
        EXPECT_EQ(copy.modelsSnapshot.at(position).state & kActive, 0u) << c.deactivateAfterMs;
    }
}

TEST_F(WorldTickTest, ATemporaryBlockAmongTheCellsAroundHoldsTheLiquidBack) {
    const TickCell sea{10, 40, 10}, beside{11, 40, 10}, above{11, 41, 10};
    Set(sea, kStill16);
    const uint32_t stone = 0x20000005u;
    uint8_t used = 0;
    ASSERT_TRUE(terrain->UpdateBlock({}, above, nullptr, 0, &stone, Terrain::kEveryPhaseCopy, Terrain::kOpenWorld, used, 7)
                    .first);
    ASSERT_TRUE(Tick());
    EXPECT_EQ(Get(beside), 0u);
    // Withdrawn, the block no longer holds anything back.
    const uint32_t withdraw = Terrain::kWithdrawOverride;
    ASSERT_TRUE(
        terrain->UpdateBlock({}, above, nullptr, 0, &withdraw, Terrain::kEveryPhaseCopy, Terrain::kOpenWorld, used, 7)
            .first);
    ASSERT_TRUE(Tick());
    EXPECT_EQ(Get(beside), kStill16);
}

// A player digs a hole in the shore of a pool: in the next tick the water runs in, and both
// players who see the chunk are told; the water is still there after a restart.
TEST_F(WorldTickTest, WaterRunsIntoAHoleDugBesideTheSeaForEveryViewerAndStays) {
    const TickCell sea{10, 40, 10}, hole{11, 40, 10};
    const uint32_t stone = 0x20000009u, air = 0;
    uint8_t used = 0;
    auto put = [&](const TickCell& c, uint32_t v) {
        ASSERT_TRUE(terrain->UpdateBlock({}, c, nullptr, 0, &v, Terrain::kEveryPhaseCopy, Terrain::kOpenWorld, used,
                                         Terrain::kPermanentEdit).first);
    };
    // The pool and the shore, walled in, made as edits so that they are saved with the chunk.
    for (const TickCell& wall : {TickCell{9, 40, 10}, TickCell{10, 40, 9}, TickCell{10, 40, 11}, TickCell{12, 40, 10}, TickCell{11, 40, 9},
                             TickCell{11, 40, 11}, hole})
        put(wall, stone);
    put(sea, kStill16);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Tick());
    ASSERT_EQ(Get(sea), kStill16) << "the walled pool is quiet";
    SharedPointer<Player_t> viewers[2] = {MakeTestPlayer(), MakeTestPlayer()};
    {
        Terrain::ChunkContainer_t& chunk = Chunk(hole);
        LOCK guard(chunk.GetEntityMutex());
        for (const SharedPointer<Player_t>& p : viewers)
            chunk.terrainReceivers.emplace(WeakPointer<Player_t>(p).OwnerKey(), WeakPointer<Player_t>(p));
    }
    put(hole, air);
    host.Take();
    ASSERT_TRUE(Tick());
    EXPECT_EQ(Get(hole), kStill16);
    const std::vector<uint8_t> water =
        Wire().I64(1).I64(2).I64(3).U64(4).I64(hole.x).I64(hole.y).I64(hole.z).U32(kStill16).bytes;
    auto sent = host.Take();
    ASSERT_EQ(sent.size(), 2u);
    std::set<const Player_t*> told;
    for (const auto& packet : sent) {
        EXPECT_EQ(packet.type, ETerrainPacket::UpdateBlock);
        EXPECT_EQ(packet.payload, water);
        told.insert(packet.player);
    }
    EXPECT_EQ(told, (std::set<const Player_t*>{viewers[0].get(), viewers[1].get()}));

    const uint64_t ticked = Chunk(hole).lastWorldTick;
    bool written = false;
    TerrainSaving::SaveGlobals(*terrain, &written);
    ASSERT_TRUE(written);
    Start();
    EXPECT_EQ(Get(hole), kStill16) << "saved with the chunk";
    EXPECT_EQ(Get(sea), kStill16);
    // The tick count goes on from what the chunk carried over the restart.
    EXPECT_EQ(Chunk(hole).lastWorldTick, ticked);
    ASSERT_LT(terrain->worldTickCounter, ticked);
    ASSERT_TRUE(Tick());
    EXPECT_GT(terrain->worldTickCounter, ticked);
}
