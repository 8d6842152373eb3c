// Models put into the terrain, replaced and removed; their state changed and toggled; the
// interaction spots characters take.
#include <gtest/gtest.h>

#include "core/Host.h"
#include "items/Item.h"
#include "terrain/TerrainHosts.h"
#include "terrain/TerrainModel.h"
#include "terrain/TerrainPlayerHost.h"
#include "terrain/TerrainPresence.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainSection.h"
#include "tests/support/WireBytes.h"
#include "tests/terrain/FakeChunkNpc.h"
#include "tests/terrain/TestItem.h"
#include "tests/terrain/TwoCopyTerrainFixture.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/players/PlayerHandle.h"

namespace model_placement_test {
namespace {

using Cell = Terrain::Cell_t;

struct RecordingMarkers final : TeleporterMarkerHost {
    void RemoveTeleporter(const SpaceLocationKey&, uint64_t, const Terrain::Cell_t& cell) override {
        removed.push_back(cell);
    }
    std::vector<Cell> removed;
    // Makes this object the host that receives removed markers. It is declared after the list, so
    // it is built later and destroyed earlier, and the list exists as long as the host is
    // installed.
    ScopedHost<TeleporterMarkerHost> installed{*this};
};

// Terrain with phase copies 0 and 1. The tests place in the open world, which must reach both
// copies, and check each of them where that matters.
struct ModelPlacement : TwoCopyTerrainTest {
    RecordingMarkers markers;
    SharedPointer<Item> bench = TestItem(900, Item::TypeModel);
    SharedPointer<Item> chair = TestItem(901, Item::TypeModel);
    SharedPointer<VoxelModel_t> twoByOne{new VoxelModel_t};
    Terrain::QuestInfo_t noQuests;
    const std::vector<uint8_t> noData;

    ModelPlacement() {
        // Plant 3 is item 40.
        items.Load(R"(<item Name="Fern" ID="40" Type="plant"><plantID>3</plantID></item>)");
        // Drops queued jobs, so nothing runs behind a test's back. Tests that care about jobs put
        // their own collector here.
        terrain->addJob = [](const SharedPointer<QueueJob>&) {};
        // Extents are half sizes in world units and a cell is half a unit wide: 2 * 0.5 / 0.5 = 2
        // cells along x.
        twoByOne->Extents = {0.5, 0.25, 0.25}; // 2 x 1 x 1 cells
    }
    // The position is a reference because SetModel writes the index it chose into it. A caller
    // that reuses the position for a new placement must set the index to 256 again.
    std::pair<bool, uint64_t> Place(TerrainModelPosition_t& at, const SharedPointer<Item>& item, uint64_t state = 0,
                                    bool testCharacters = false) {
        Terrain::QuestInfo_t quests;
        return terrain->SetModel(at, twoByOne, item, state, 0, false, noData, Terrain::kOpenWorld, testCharacters,
                                 quests);
    }
    // SetModel with neither model nor item removes what stands at the position. The index must be
    // the exact one, and the second part of the result is the id of the removed item.
    std::pair<bool, uint64_t> Remove(TerrainModelPosition_t at, bool force = false) {
        Terrain::QuestInfo_t quests;
        return terrain->SetModel(at, {}, {}, 0, 0, force, noData, Terrain::kOpenWorld, false, quests);
    }
    // Registers a player with the chunk so that messages about it have someone to go to. The chunk
    // keeps only weak pointers, so the caller must hold the returned pointer for as long as the
    // viewer is needed, even if it never uses it.
    SharedPointer<Player_t> Holder(const Cell& cell, VECTOR3<double> at) {
        SharedPointer<Player_t> p = MakeTestPlayer();
        SetTestPosition(*p, at);
        Terrain::ChunkContainer_t& chunk = Chunk(cell);
        LOCK guard(chunk.GetEntityMutex());
        chunk.terrainReceivers.emplace(WeakPointer<Player_t>(p).OwnerKey(), WeakPointer<Player_t>(p));
        chunk.characterReceivers.emplace(WeakPointer<Player_t>(p).OwnerKey(), WeakPointer<Player_t>(p));
        return p;
    }
};

// Captures a weak pointer, so that holding a spot does not keep the character alive. Once the last
// strong pointer is gone the check returns false and the spot counts as free. The final true marks
// an NPC; players pass false.
Terrain::ModelInteractor_t Interactor(const SharedPointer<FakeChunkNpc>& npc) {
    WeakPointer<FakeChunkNpc> weak(npc);
    return {weak.OwnerKey(), [weak] { return !weak.Expired(); }, npc->id, true};
}

} // namespace

TEST_F(ModelPlacement, IndexChoiceCellsRecordsAndTheHoldersMessage) {
    const Cell origin{10, 50, 10};
    SharedPointer<Player_t> viewer = Holder(origin, {50, 25, 50});
    // Index 256 leaves the choice to SetModel, which takes the first free index, here 0.
    TerrainModelPosition_t at = ModelPosition(10, 50, 10, 256);
    EXPECT_EQ(Place(at, bench, 0x6), (std::pair<bool, uint64_t>{true, 900}));
    EXPECT_EQ(at.index, 0);
    for (uint64_t copy : {0, 1})
        for (const Cell& cell : {origin, Cell{11, 50, 10}}) {
            EXPECT_TRUE(Get(cell, copy) & TerrainBlock::kModelFlag);
            const Terrain::ModelIndexEntry_t* entry =
                TerrainRecords::FindModelIndexEntry(Section(cell, copy), TerrainRecords::LocalCellOf(cell), 0);
            ASSERT_NE(entry, nullptr);
            // The anchor tells how far the cell lies from the model's origin, with the x distance
            // from bit 16 up: 0 for the first cell and 0x10000 for the second.
            EXPECT_EQ(entry->anchor, uint32_t(cell.x - origin.x) << 16);
            EXPECT_TRUE(Chunk(origin).phaseCopies.at(copy).models.count(at));
        }
    EXPECT_FALSE(Get({12, 50, 10}) & TerrainBlock::kModelFlag);
    EXPECT_EQ(Section(origin).phaseOnlyChanges.size(), 2u);
    auto sent = host.Take();
    // One viewer gets one message for the whole placement, not one per cell or per copy.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, ETerrainPacket::UpdateModel);
    EXPECT_EQ(sent[0].payload, Wire()
                                   .I64(1).I64(2).I64(3).U64(4)          // the terrain
                                   .I64(10).U32(0).U32(50).I64(10)       // x, index, y, z
                                   .U64(900).U64(0x6 | (1ull << 35)).U8(1) // item, word, present
                                   .U64(0)                              // no quest entries
                                   .bytes);

    // The same model at the same origin takes the next index; any other model is refused,
    // whichever copy holds it.
    TerrainModelPosition_t again = ModelPosition(10, 50, 10, 256);
    EXPECT_TRUE(Place(again, bench).first);
    EXPECT_EQ(again.index, 1);
    // The chair's origin is the second cell of the bench, so an overlap away from the origin is
    // enough for a refusal.
    TerrainModelPosition_t other = ModelPosition(11, 50, 10, 256);
    EXPECT_FALSE(Place(other, chair).first);
    // An entry put by hand into copy 1 alone, at the second of the two cells the next placement
    // would cover. Copy 0 is free there, so a check of that copy alone would let the chair
    // through.
    Section({20, 50, 20}, 1).modelIndex.emplace(TerrainRecords::LocalCellOf({21, 50, 20}),
                                                Terrain::ModelIndexEntry_t{});
    TerrainModelPosition_t phased = ModelPosition(20, 50, 20, 256);
    EXPECT_FALSE(Place(phased, chair).first);
    EXPECT_FALSE(Get({20, 50, 20}) & TerrainBlock::kModelFlag) << "a refusal leaves no model flag behind";

    // Removing one of two models on the same cells keeps the flag and the other's entries.
    EXPECT_EQ(Remove(ModelPosition(10, 50, 10, 0)), (std::pair<bool, uint64_t>{true, 900}));
    EXPECT_TRUE(Get(origin) & TerrainBlock::kModelFlag);
    EXPECT_EQ(TerrainRecords::FindModelIndexEntry(Section(origin), TerrainRecords::LocalCellOf(origin), 0), nullptr);
    EXPECT_NE(TerrainRecords::FindModelIndexEntry(Section(origin), TerrainRecords::LocalCellOf(origin), 1), nullptr);
    EXPECT_TRUE(Remove(ModelPosition(10, 50, 10, 1)).first);
    EXPECT_FALSE(Get(origin) & TerrainBlock::kModelFlag);
    EXPECT_TRUE(Chunk(origin).phaseCopies.at(0).models.empty()) << "the records go with the models";
    EXPECT_TRUE(Chunk(origin).models.empty());
    EXPECT_FALSE(Remove(ModelPosition(10, 50, 10, 1)).first) << "nothing left to remove";
}

TEST_F(ModelPlacement, CharactersTouchingWithinTheMarginDoNotBlock) {
    const Cell origin{30, 50, 30};
    // The model spans x 15.0 to 16.0 (world units); a player half 0.25 wide.
    SharedPointer<Player_t> p = Holder(origin, {16.25 + 1.0 / 4096, 25, 15.25});
    TerrainModelPosition_t at = ModelPosition(30, 50, 30, 256);
    EXPECT_TRUE(Place(at, bench, 0, true).first);
    EXPECT_TRUE(Remove(at).first);
    // Now the near side is at 16.0 - 1/1024, about 0.001 units inside the model, and that is
    // enough to refuse.
    SetTestPosition(*p, {16.25 - 1.0 / 1024, 25, 15.25});
    at.index = 256;
    EXPECT_FALSE(Place(at, bench, 0, true).first);
    at.index = 256;
    EXPECT_TRUE(Place(at, bench, 0, false).first) << "only when asked for";
}

TEST_F(ModelPlacement, PlantsLiveInTheIndexAlone) {
    const Cell origin{40, 50, 40};
    // The plant id starts at bit 4, and bit 16 marks the state as that of a plant.
    const uint64_t state = (3u << 4) | (1ull << 16) | (1ull << 24); // plant 3, two cells high
    TerrainModelPosition_t at = ModelPosition(40, 50, 40, 256);
    Terrain::QuestInfo_t quests;
    // A plant comes without model and item pointer; its item id 40 is passed as a number and
    // returned on success.
    EXPECT_EQ(terrain->SetModel(at, {}, {}, state, 40, false, noData, Terrain::kOpenWorld, false, quests),
              (std::pair<bool, uint64_t>{true, 40}));
    EXPECT_TRUE(Get({40, 51, 40}) & TerrainBlock::kModelFlag);
    // Ordinary models also get a record in each phase copy. A plant gets none, so the index entry
    // has to carry what is needed to find it again.
    EXPECT_TRUE(Chunk(origin).phaseCopies.at(0).models.empty());
    const auto* entry = TerrainRecords::FindModelIndexEntry(Section({40, 51, 40}),
                                                            TerrainRecords::LocalCellOf({40, 51, 40}), 0);
    ASSERT_NE(entry, nullptr);
    // Of the state only the low 12 bits go into the anchor: 3 << 4 is 0x30, moved up by 8 it is
    // 0x3000, and the whole value for the upper cell is 0x80103001.
    EXPECT_EQ(entry->anchor, 0x80000000u | (1u << 20) | (uint32_t(state & 0xFFF) << 8) | 1u);
    // Starts at the upper cell of the first plant, so it is refused although its own upper cell is
    // free.
    TerrainModelPosition_t over = ModelPosition(40, 51, 40, 256);
    EXPECT_FALSE(terrain->SetModel(over, {}, {}, state, 40, false, noData, Terrain::kOpenWorld, false, quests).first);
    EXPECT_EQ(Remove(at), (std::pair<bool, uint64_t>{true, 40})) << "its item found through the plant id";
    EXPECT_FALSE(Get({40, 51, 40}) & TerrainBlock::kModelFlag);
}

TEST_F(ModelPlacement, RemovalRefusalsAndTheTeleporterMarker) {
    TerrainModelPosition_t at = ModelPosition(50, 50, 50, 256);
    // Bit 34 marks the model as a teleporter, which is what makes its removal report a marker.
    ASSERT_TRUE(Place(at, bench, 1ull << 34).first);
    // A character using it keeps it in place.
    SharedPointer<FakeChunkNpc> sitting(new FakeChunkNpc(7, {25, 25, 25}));
    EXPECT_EQ(terrain->StartInteractingWithModel(at, Interactor(sitting), 1, bench, Terrain::kOpenWorld), 0);
    EXPECT_FALSE(Remove(at).first);
    // Drops the only strong pointer without ending the interaction. The spot is still recorded,
    // but its character no longer exists.
    sitting = {};
    EXPECT_TRUE(Remove(at).first) << "a spot whose character is gone is free";
    // One report for the origin cell, though the model covers two cells. The refused attempt
    // before it reported nothing.
    ASSERT_EQ(markers.removed.size(), 1u);
    EXPECT_EQ(markers.removed[0], (Cell{50, 50, 50}));
    // A locked storage refuses unless forced.
    at.index = 256;
    ASSERT_TRUE(Place(at, bench, Terrain::ModelDesc_t::kStateStorageLocked).first);
    EXPECT_FALSE(Remove(at).first);
    EXPECT_TRUE(Remove(at, true).first);
    EXPECT_EQ(markers.removed.size(), 1u) << "only teleporters take their marker";
}

TEST_F(ModelPlacement, ToggleCyclesAndChangeRefusesPlants) {
    ItemModel& item = static_cast<ItemModel&>(*bench);
    Terrain::ModelDesc_t desc;
    desc.item = bench;
    // With this flag a toggle counts up the number kept from bit 22 and wraps at randomStateCount:
    // with three states 0 becomes 1, 2, 0, 1.
    item.activationFlags = ItemModel::kActivationChangesRandomState;
    item.randomStateCount = 3;
    std::vector<uint64_t> states;
    for (int i = 0; i < 4; ++i) {
        TerrainRecords::ToggleModel(desc);
        states.push_back(desc.state >> 22);
    }
    EXPECT_EQ(states, (std::vector<uint64_t>{1, 2, 0, 1}));
    // With no random states there is nothing to count through, and the number stays at the 1 it
    // had reached.
    item.randomStateCount = 0;
    TerrainRecords::ToggleModel(desc);
    EXPECT_EQ(desc.state >> 22, 1u);
    // Without the flag a toggle flips bit 2 instead. The same desc is used throughout, so the 1 at
    // bit 22 must survive.
    item.activationFlags = 0;
    TerrainRecords::ToggleModel(desc);
    EXPECT_EQ(desc.state, (1ull << 22) | 4);

    TerrainModelPosition_t at = ModelPosition(60, 50, 60, 256);
    ASSERT_TRUE(Place(at, bench, 0).first);
    host.Take();
    // A copy of the record, so the change has to be looked for in the terrain, where both phase
    // copies must show it.
    Terrain::ModelDesc_t placed = Chunk({60, 50, 60}).phaseCopies.at(0).models.at(at);
    EXPECT_TRUE(terrain->ToggleModelActive(at, placed, Terrain::kOpenWorld));
    for (uint64_t copy : {0, 1})
        EXPECT_EQ(Chunk({60, 50, 60}).phaseCopies.at(copy).models.at(at).state & 4, 4u);
    Terrain::ModelDesc_t plant;
    // Bit 16 makes this description a plant. Its state lives in the index and not in a model
    // record, so the change is refused.
    plant.state = 1ull << 16;
    EXPECT_FALSE(terrain->ChangeModelState(at, plant, true, [](Terrain::ModelDesc_t&) {}, Terrain::kOpenWorld, true));
}

TEST_F(ModelPlacement, TwoSpotModel) {
    const TerrainModelPosition_t at = ModelPosition(70, 50, 70, 0);
    SharedPointer<Player_t> viewer = Holder({70, 50, 70}, {50, 25, 50});
    std::vector<SharedPointer<QueueJob>> jobs;
    terrain->addJob = [&](const SharedPointer<QueueJob>& job) { jobs.push_back(job); };
    SharedPointer<FakeChunkNpc> a(new FakeChunkNpc(1, {})), b(new FakeChunkNpc(2, {})), c(new FakeChunkNpc(3, {}));
    // The third argument is the number of spots and the result the spot taken, or -1. No model is
    // placed here: taking a spot needs just the position and the item.
    EXPECT_EQ(terrain->StartInteractingWithModel(at, Interactor(a), 2, bench, Terrain::kOpenWorld), 0);
    // A character holds at most one spot of a model, so a holds 0 and gets no second one although
    // spot 1 is free.
    EXPECT_EQ(terrain->StartInteractingWithModel(at, Interactor(a), 2, bench, Terrain::kOpenWorld), -1);
    EXPECT_EQ(terrain->StartInteractingWithModel(at, Interactor(b), 2, bench, Terrain::kOpenWorld), 1);
    EXPECT_EQ(terrain->StartInteractingWithModel(at, Interactor(c), 2, bench, Terrain::kOpenWorld), -1);
    // Spots are 0 and 1, so 2 names none, and spot 0 belongs to a, not b. Neither call frees
    // anything or queues a notice.
    EXPECT_FALSE(terrain->StopInteractingWithModel(at, Interactor(a), 2, true, Terrain::kOpenWorld));
    EXPECT_FALSE(terrain->StopInteractingWithModel(at, Interactor(b), 0, true, Terrain::kOpenWorld));
    EXPECT_TRUE(jobs.empty());
    EXPECT_EQ(terrain->StopInteractingWithModel(at, Interactor(a), 0, true, Terrain::kOpenWorld), bench);
    // Takes the freed spot before the notice has run. The job looks at the spot when it runs, so
    // it must compare the holder with a instead of merely finding the spot taken.
    EXPECT_EQ(terrain->StartInteractingWithModel(at, Interactor(c), 2, bench, Terrain::kOpenWorld), 0);
    ASSERT_EQ(jobs.size(), 1u);
    Chunk({70, 50, 70});
    host.Take();
    jobs[0]->DoJob();
    auto sent = host.Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, ETerrainPacket::CharacterInteractModel);
    // a no longer holds spot 0 (c does): bit 1 clear.
    EXPECT_EQ(sent[0].payload, Wire().U8(1).U8(0).U64(1).I64(70).U32(0).U32(50).I64(70).bytes);
}

TEST_F(ModelPlacement, APlayersInteractionEndsByFreeingItsSpot) {
    const TerrainModelPosition_t at = ModelPosition(80, 50, 80, 0);
    SharedPointer<Player_t> viewer = Holder({80, 50, 80}, {50, 25, 50});
    std::vector<SharedPointer<QueueJob>> jobs;
    terrain->addJob = [&](const SharedPointer<QueueJob>& job) { jobs.push_back(job); };
    SharedPointer<Player_t> player = MakeTestPlayer(44);
    const WeakPointer<Player_t> weak(player);
    // The owner key identifies the holder, and it comes from the player's own pointer. That is how
    // the stop call below, which is given just the player, finds the same spot.
    const Terrain::ModelInteractor_t asPlayer{weak.OwnerKey(), [weak] { return !weak.Expired(); }, 44, false};
    ASSERT_EQ(terrain->StartInteractingWithModel(at, asPlayer, 2, bench, Terrain::kOpenWorld), 0);
    // The interaction kind names the spot: a spot the player does not hold stays as it is.
    EXPECT_FALSE(TerrainPresence::StopInteractingWithModel(terrain, at, player, 1, true, Terrain::kOpenWorld));
    // Without a terrain the call returns nothing instead of failing.
    EXPECT_FALSE(TerrainPresence::StopInteractingWithModel({}, at, player, 0, true, Terrain::kOpenWorld));
    EXPECT_TRUE(jobs.empty());
    EXPECT_EQ(TerrainPresence::StopInteractingWithModel(terrain, at, player, 0, true, Terrain::kOpenWorld), bench);
    // Freed: the player may take a spot again, and the first free one is spot 0.
    EXPECT_EQ(terrain->StartInteractingWithModel(at, asPlayer, 2, bench, Terrain::kOpenWorld), 0);
    ASSERT_EQ(jobs.size(), 1u);
    // With the notify argument false the spot is freed and the item returned, but no second job is
    // queued.
    EXPECT_TRUE(TerrainPresence::StopInteractingWithModel(terrain, at, player, 0, false, Terrain::kOpenWorld));
    EXPECT_EQ(jobs.size(), 1u);
    host.Take();
    jobs[0]->DoJob();
    auto sent = host.Take();
    ASSERT_EQ(sent.size(), 1u);
    // The first byte is 0 where the NPC test has 1, since this character is a player. The spot was
    // freed again before the job ran, so bit 1 is clear here as well.
    EXPECT_EQ(sent[0].payload, Wire().U8(0).U8(0).U64(44).I64(80).U32(0).U32(50).I64(80).bytes);
}

// Viewers hear of a freed spot as soon as a worker can tell them, ahead of chunk work.
TEST_F(ModelPlacement, AStopNoticeIsQueuedAsANotification) {
    const TerrainModelPosition_t at = ModelPosition(90, 50, 90, 0);
    // Without a collector the notice goes to the JobManager's own queues, where its priority can
    // be seen.
    terrain->addJob = nullptr;
    SharedPointer<FakeChunkNpc> a(new FakeChunkNpc(1, {}));
    ASSERT_EQ(terrain->StartInteractingWithModel(at, Interactor(a), 1, bench, Terrain::kOpenWorld), 0);
    // The queues are shared by the whole process and may already hold jobs, so the test compares
    // with the counts before the stop instead of expecting fixed numbers.
    const uint64_t notices = JobManager::GetQueuedCount(EQueuePriority::TimeCritical);
    const uint64_t chunkWork = JobManager::GetQueuedCount(EQueuePriority::Low);
    EXPECT_EQ(terrain->StopInteractingWithModel(at, Interactor(a), 0, true, Terrain::kOpenWorld), bench);
    EXPECT_EQ(JobManager::GetQueuedCount(EQueuePriority::TimeCritical), notices + 1);
    EXPECT_EQ(JobManager::GetQueuedCount(EQueuePriority::Low), chunkWork);
}

}  // namespace model_placement_test
