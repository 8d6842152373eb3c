// Players on a terrain, the chunk answer and release, the edited-blocks payload and the
// per-viewer model word.
#include <gtest/gtest.h>

#include "net/NetworkPeer.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainPresence.h"
#include "tests/support/RecordingTerrainPlayers.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WireBytes.h"
#include "tests/terrain/FlatTerrain.h"
#include "tests/terrain/ManualScheduler.h"
#include "tests/terrain/TestItem.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/characters/CharacterBase.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerTerrainState.h"

namespace {

using ModelDesc = Terrain::ModelDesc_t;

// A loot record that every character may take from.
class OpenLoot final : public AdditionalModelData_t {
public:
    // Passes the loot type to the base, as the type is what marks the record as loot.
    OpenLoot() : AdditionalModelData_t(kTypeLoot) {}
    // Nothing is written or read: the record serves only to ask who may loot, and its bytes are
    // never compared.
    uint64_t GetSerializedSize() const override { return 0; }
    bool Serialize(std::span<uint8_t>) const override { return true; }
    void Deserialize(std::span<const uint8_t>) override {}
    bool MayBeLootedBy(uint64_t) const override { return true; }
};

// Gives each test a fresh terrain, one admitted player and a clock moved by hand. The order of the
// members matters: the folder exists before the terrain that takes a path in it and outlives it,
// and the scheduler goes before the terrain it is attached to.
struct TerrainPlayers : ::testing::Test {
    TempFolder folder;
    RecordingTerrainPlayers host;
    SharedPointer<FlatTerrain> terrain{new FlatTerrain(true, 0, folder.Path(""))};
    ManualScheduler scheduler;
    SharedPointer<Player_t> player = MakePlayer(5);

    TerrainPlayers() {
        terrain->SetSelf(SharedPointer<Terrain>(terrain));
        scheduler.Attach(*terrain);
    }
    // A player entering the world, as the terrain admits it.
    static SharedPointer<Player_t> MakePlayer(uint64_t id) {
        SharedPointer<Player_t> p = MakeTestPlayer(id);
        // AddPlayer admits a player in this state; PlayerSets shows one in LeavingWorld being
        // turned away.
        PlayerAsPeer(p)->loginState = ELoginState::OutOfWorldTicking;
        return p;
    }
    // The terrain's location as packets carry it: FlatTerrain's sector (1, 2, 3), object 4.
    static Wire Location(Wire w) { return w.I64(1).I64(2).I64(3).U64(4); }
    // Asks without the load option, so a chunk that is not loaded comes back as null instead of
    // being created. The tests use this to see whether a chunk is there.
    Terrain::ChunkContainer_t* Chunk(Terrain::ChunkKey_t key) { return terrain->GetChunk(key, {}); }
    bool Holds(Terrain::ChunkContainer_t& chunk, const SharedPointer<Player_t>& p) {
        // Holders are keyed by the owner key of the weak pointer, not by player id.
        return chunk.terrainReceivers.count(WeakPointer<Player_t>(p).OwnerKey()) != 0;
    }
    uint64_t Word(const ModelDesc& model, bool changeFlag = false) {
        // The player's mutex is held while its quests and interactions are read. Do not call Word
        // with the guard already taken.
        LOCK guard(PlayerAsPeer(*player).GetMutex());
        return terrain->GetModelStateForPlayer(model, ModelPosition(10, 20, 30, 0), *player, changeFlag);
    }
};

TEST_F(TerrainPlayers, EditedBlocksOfAnUneditedChunk) {
    Terrain::PhaseChunkContainer_t copy;
    LOCK guard(PlayerAsPeer(*player).GetMutex());
    const TerrainPacket_t packet = terrain->BuildEditedBlocks({-64, 128}, copy, *player);
    // A key of 16 bytes and a location of 32, then two zero counts for each of 32 sections (256
    // bytes) and the zero counts of models and states (8 bytes): 312 in all.
    Wire want = Location(Wire().I64(-64).I64(128));
    for (int i = 0; i < 32; ++i)
        want.U32(0).U32(0);
    want.U32(0).U32(0);
    EXPECT_EQ(packet.type, ETerrainPacket::EditedBlocks);
    EXPECT_EQ(packet.payload.size(), 312u);
    EXPECT_EQ(packet.payload, want.bytes);
}

TEST_F(TerrainPlayers, EditedBlocksWithEditsModelsAndStates) {
    Terrain::PhaseChunkContainer_t copy;
    // Edits are put in the first and the last section, so a section skipped or written out of
    // order shifts the bytes in between.
    copy.sections[0].allChanges.push_back({0x20000001u, 1, 2, 3, 4, 5, 6});
    copy.sections[31].modelIndexAll.emplace(Terrain::LocalCell_t{7, 8, 9}, Terrain::ModelIndexEntry_t{0x01020304u, 1, 0});
    // Sent: an own model with data and a quest entry; a generated model unchanged is not.
    ModelDesc own(nullptr, TestItem(1000, Item::TypeModel), 0, Terrain::QuestInfo_t{{9, {{2, {3, 2, {}, "go"}}}}},
                  ModelDesc::kSourceOwn, {0xAA, 0xBB});
    // The layer is the last argument here but is written right after x. The negative x also shows
    // that the coordinate is sent with its sign.
    copy.modelsSnapshot.emplace(ModelPosition(-1, 300, 2, 300), own);
    copy.modelsSnapshot.emplace(ModelPosition(0, 1, 0, 0),
                                ModelDesc(nullptr, TestItem(1001, Item::TypeModel), 0, ModelDesc::kSourceGenerated, {}));
    // States: one with data, one modified that the viewer interacted with.
    copy.modelStateOverrides[ModelPosition(3, 4, 5, 1)] = {{0x11}, {}, 0x40000};
    copy.modelStateOverrides[ModelPosition(6, 7, 8, 2)] = {{}, {}, ModelDesc::kStateModified};
    LOCK guard(PlayerAsPeer(*player).GetMutex());
    // The interaction is matched by cell and terrain location, so it must name the cell of the
    // second state override, (6, 7, 8).
    AddTestModelInteraction(*player, {{6, 7, 8}, terrain->ownerLocation});
    const TerrainPacket_t packet = terrain->BuildEditedBlocks({0, 64}, copy, *player);

    Wire want = Location(Wire().I64(0).I64(64));
    // Section 0 has a change count of 1, the change in 10 bytes (a word and six single bytes), and
    // an index count of 0.
    want.U32(1).U32(0x20000001u).U8(1).U8(2).U8(3).U8(4).U8(5).U8(6).U32(0);
    for (int i = 1; i < 31; ++i)
        want.U32(0).U32(0);
    want.U32(0).U32(1).U8(7).U8(8).U8(9).U32(0x01020304u);
    want.U32(1);                                   // models
    want.I64(-1).U32(300).U32(300).I64(2);         // x, layer, y, z
    // The model was made with state 0, yet the flag for raw data is sent because it has two bytes.
    // The length and the bytes follow.
    want.U64(1000).U64(ModelDesc::kStateHasRawData).U64(2).U8(0xAA).U8(0xBB);
    want.U64(1).U64(9).U16(2).U16(3).Zero("go");   // one quest entry
    want.U32(2);                                   // states
    want.I64(3).U32(1).U32(4).I64(5).U64(0x40000).U64(1).U8(0x11);
    // Without data there is no length field after the state. The added 4 tells this viewer that it
    // has interacted with the model.
    want.I64(6).U32(2).U32(7).I64(8).U64(ModelDesc::kStateModified | 4);
    EXPECT_EQ(packet.payload, want.bytes);
    // The parts in order: head, section counts with the model and state counts, block change,
    // index entry, model up to its data length, data with the quest count, quest entry, and the
    // two states, the first followed by its 9 bytes of length and data.
    EXPECT_EQ(packet.payload.size(), 48u + 264 + 10 + 7 + 48 + 10 + 15 + 32 + 9 + 32);

    // A viewer who stands in the quest (marker set) is not sent its entries.
    host.quests[9] = {2, 1};
    const TerrainPacket_t standing = terrain->BuildEditedBlocks({0, 64}, copy, *player);
    // Only the entry goes: 8 bytes of quest id, two numbers of 2 bytes and "go" with its
    // terminator. The 8-byte quest count stays in the packet.
    EXPECT_EQ(standing.payload.size(), packet.payload.size() - 15);
}

TEST_F(TerrainPlayers, PerViewerModelWord) {
    // Quest 9: objective 0 lists 1; 1 leads to 2 and 3; 3 leads back to 1 (a cycle).
    host.graphs[9] = {{{1}}, {{1, {2, 3}}, {3, {1}}}};
    // The walk has to notice an objective it has already visited, or this map would keep it going
    // for ever.
    host.graphs[10] = {{}, {{4, {4}}}}; // a map that only cycles
    // Builds a model with a single quest entry. The objective is used both as the key of the entry
    // and as the number inside it.
    auto quest = [](uint64_t id, uint16_t objective, uint16_t flags) {
        return ModelDesc(nullptr, TestItem(1, Item::TypeModel), 0,
                         Terrain::QuestInfo_t{{id, {{objective, {flags, objective, {}, ""}}}}}, ModelDesc::kSourceOwn, {});
    };
    ModelDesc loot(nullptr, TestItem(1, Item::TypeModel), 0, ModelDesc::kSourceOwn, {});
    // Added directly to the parsed records, since the state bit for loot depends on what the
    // record answers, not on raw bytes.
    loot.additionalModelData.push_back(SharedPointer<AdditionalModelData_t>(new OpenLoot));
    ModelDesc interacted(nullptr, TestItem(1, Item::TypeModel), ModelDesc::kStateModified, ModelDesc::kSourceOwn, {});
    {
        LOCK guard(PlayerAsPeer(*player).GetMutex());
        // Every case below is asked about this same cell. The loot case still expects no 4, so the
        // interaction shows only on a model that is marked as modified.
        AddTestModelInteraction(*player, {{10, 20, 30}, terrain->ownerLocation});
    }
    struct Case {
        const char* what;
        ModelDesc model;
        // The quests the viewer holds, by id: the objective it is at, then the marker that has to
        // be set for a hit.
        std::map<uint64_t, ViewerQuest_t> held;
        bool changeFlag;
        uint64_t want;
    };
    const uint64_t kModified = ModelDesc::kStateModified;
    // For the hit through the successors, objective 0 lists 1, which leads on to 2 and 3. The
    // viewer is at 2, which leads nowhere further, so it matches. At 1, which has successors, it
    // does not.
    const std::vector<Case> cases{
        {"plain", ModelDesc(nullptr, TestItem(1, Item::TypeModel), 0x5, ModelDesc::kSourceOwn, {}), {}, false, 0x5},
        {"loot", loot, {}, false, 1ull << 32},
        {"origin kind 2", ModelDesc(nullptr, TestItem(1, Item::TypeModel), 0, ModelDesc::kSourceBigChunk, {}), {}, false,
         1ull << 20},
        {"change flag", ModelDesc(nullptr, TestItem(1, Item::TypeModel), 0, ModelDesc::kSourceOwn, {}), {}, true,
         1ull << 35},
        {"stored change flag cleared", ModelDesc(nullptr, TestItem(1, Item::TypeModel), 1ull << 35, ModelDesc::kSourceOwn, {}),
         {}, false, 0},
        {"quest hit through the successors", quest(9, 0, 0x4), {{9, {2, 1}}}, false, 1ull << 19},
        {"quest hit on the objective itself", quest(9, 2, 0x200), {{9, {2, 1}}}, false, 1ull << 19},
        {"quest miss: an index with successors", quest(9, 0, 0x4), {{9, {1, 1}}}, false, 0},
        {"quest without its marker", quest(9, 0, 0x4), {{9, {2, 0}}}, false, 0},
        {"quest not held", quest(9, 0, 0x4), {}, false, 0},
        {"flags that start nothing", quest(9, 0, 0x1), {{9, {2, 1}}}, false, 0},
        {"cyclic map ends", quest(10, 4, 0x400), {{10, {4, 1}}}, false, 0},
        {"interacted", interacted, {}, false, kModified | 4},
    };
    for (const Case& c : cases) {
        // Replaces the held quests for each case, so none is left over from the one before.
        host.quests = c.held;
        EXPECT_EQ(Word(c.model, c.changeFlag), c.want) << c.what;
    }
    // Not interacted: the cell differs.
    ModelDesc elsewhere = interacted;
    // Held to the end of the test, which is why the terrain is asked directly here and not through
    // Word.
    LOCK guard(PlayerAsPeer(*player).GetMutex());
    EXPECT_EQ(terrain->GetModelStateForPlayer(elsewhere, ModelPosition(10, 20, 31, 0), *player, false), kModified);
}

TEST_F(TerrainPlayers, ChunkAnswerAndRelease) {
    // A misaligned key gets no answer and loads nothing.
    EXPECT_TRUE(TerrainPresence::SendChunkToPlayer(terrain, {100, 0}, player));
    EXPECT_TRUE(host.Take().empty());
    // The chunk that would contain x 100 was not loaded either, so the key is not rounded down to
    // it.
    EXPECT_EQ(Chunk({64, 0}), nullptr);

    // The first request loads the chunk and answers with its edits, then the echo.
    ASSERT_TRUE(TerrainPresence::SendChunkToPlayer(terrain, {64, -128}, player));
    // Take hands over the packets sent so far and empties the record, so the next check sees only
    // new ones.
    auto sent = host.Take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].type, ETerrainPacket::EditedBlocks);
    EXPECT_EQ(sent[0].payload.size(), 312u);
    EXPECT_EQ(sent[0].queue, 5);
    EXPECT_EQ(sent[1].type, ETerrainPacket::ChunkAnswerEnd);
    // The closing packet repeats the key and the location without any content, 48 bytes.
    EXPECT_EQ(sent[1].payload, Location(Wire().I64(64).I64(-128)).bytes);
    Terrain::ChunkContainer_t* chunk = Chunk({64, -128});
    ASSERT_NE(chunk, nullptr);
    EXPECT_TRUE(Holds(*chunk, player));
    EXPECT_EQ(terrain->GetHeldChunkCount(player), 1u);

    // A second answer does not count the chunk twice.
    ASSERT_TRUE(TerrainPresence::SendChunkToPlayer(terrain, {64, -128}, player));
    EXPECT_EQ(host.Take().size(), 2u);
    EXPECT_EQ(terrain->GetHeldChunkCount(player), 1u);

    // The release of the last holder schedules one removal, due 15 s later.
    TerrainPresence::ReleaseChunkForPlayer(terrain, {64, -128}, Terrain::kOpenWorld, player);
    EXPECT_FALSE(Holds(*chunk, player));
    EXPECT_EQ(terrain->GetHeldChunkCount(player), 0u);
    ASSERT_EQ(scheduler.filed.size(), 1u);
    // The due time is measured from the hand-moved clock, so the comparison can be exact.
    EXPECT_EQ(scheduler.filed[0].first, scheduler.now + TIME::FromMilliseconds(15000));
    // A second release (not a holder any more) schedules nothing more.
    TerrainPresence::ReleaseChunkForPlayer(terrain, {64, -128}, Terrain::kOpenWorld, player);
    EXPECT_EQ(scheduler.filed.size(), 1u);
    // One millisecond short of the due time the chunk must still be there; the next step reaches
    // it. After that the pointer taken above must not be used.
    scheduler.Advance(14999);
    EXPECT_NE(Chunk({64, -128}), nullptr);
    scheduler.Advance(1);
    EXPECT_EQ(Chunk({64, -128}), nullptr);
}

TEST_F(TerrainPlayers, ReleaseWhileAViewerRemainsSchedulesNothing) {
    ASSERT_TRUE(TerrainPresence::SendChunkToPlayer(terrain, {0, 0}, player));
    SharedPointer<Player_t> viewer = MakePlayer(6);
    Terrain::ChunkContainer_t* chunk = Chunk({0, 0});
    ASSERT_NE(chunk, nullptr);
    {
        // The receivers are changed under the chunk's entity mutex. A viewer in characterReceivers
        // keeps the chunk in use even when terrainReceivers is empty.
        LOCK guard(chunk->GetEntityMutex());
        chunk->characterReceivers.emplace(WeakPointer<Player_t>(viewer).OwnerKey(), WeakPointer<Player_t>(viewer));
    }
    TerrainPresence::ReleaseChunkForPlayer(terrain, {0, 0}, Terrain::kOpenWorld, player);
    EXPECT_TRUE(scheduler.filed.empty());
}

TEST_F(TerrainPlayers, HeldChunksAreCapped) {
    // The last argument caps how many chunks the player may hold. Two requests fill it, and the
    // third is refused without a packet.
    ASSERT_TRUE(TerrainPresence::SendChunkToPlayer(terrain, {0, 0}, player, 2));
    ASSERT_TRUE(TerrainPresence::SendChunkToPlayer(terrain, {64, 0}, player, 2));
    host.Take();
    EXPECT_FALSE(TerrainPresence::SendChunkToPlayer(terrain, {128, 0}, player, 2));
    EXPECT_TRUE(host.Take().empty());
    // A chunk it holds already is answered again; another player is not limited by it.
    EXPECT_TRUE(TerrainPresence::SendChunkToPlayer(terrain, {64, 0}, player, 2));
    EXPECT_TRUE(TerrainPresence::SendChunkToPlayer(terrain, {128, 0}, MakePlayer(6), 2));
    // The chunk made for the refused request goes again like any chunk nobody holds.
    ASSERT_EQ(scheduler.filed.size(), 1u);
    // Released, a chunk makes room for another.
    TerrainPresence::ReleaseChunkForPlayer(terrain, {0, 0}, Terrain::kOpenWorld, player);
    // The count went from 2 to 1 with the release, so one new chunk fits again.
    EXPECT_TRUE(TerrainPresence::SendChunkToPlayer(terrain, {192, 0}, player, 2));
}

TEST_F(TerrainPlayers, DefaultPhasesAddedOnceForANewHolder) {
    ASSERT_TRUE(TerrainPresence::SendChunkToPlayer(terrain, {0, 0}, player));
    Terrain::ChunkContainer_t* chunk = Chunk({0, 0});
    ASSERT_NE(chunk, nullptr);
    Terrain::PhaseChunkContainer_t* copy = chunk->GetPhaseCopy({});
    ASSERT_NE(copy, nullptr);
    // Two lists of phases: a player should have at least one id from each. With phase 8 the first
    // list is met, and 9 is added for the second.
    copy->group = {{7, 8}, {9}};
    // Phases are given to new holders only, so the player has to let go first. The clock is not
    // moved, so the filed removal does not run and the chunk keeps the group set above.
    TerrainPresence::ReleaseChunkForPlayer(terrain, {0, 0}, Terrain::kOpenWorld, player);
    SetPhases(*player, {8}); // meets the first list
    ASSERT_TRUE(TerrainPresence::SendChunkToPlayer(terrain, {0, 0}, player));
    {
        LOCK guard(PlayerAsPeer(*player).GetMutex());
        EXPECT_EQ(PlayerAsCharacter(*player).GetPhases(), (std::set<uint64_t>{8, 9})) << "the first id of each unmet list";
        // With the phases emptied, neither list is met. Anything added by the next request would
        // show.
        SetPhases(*player, {});
    }
    // A holder asking again is given none.
    ASSERT_TRUE(TerrainPresence::SendChunkToPlayer(terrain, {0, 0}, player));
    LOCK guard(PlayerAsPeer(*player).GetMutex());
    EXPECT_TRUE(PlayerAsCharacter(*player).GetPhases().empty());
}

TEST_F(TerrainPlayers, PlayerSets) {
    SharedPointer<Player_t> other = MakePlayer(3);
    TerrainPresence::AddPlayer(terrain, player);
    TerrainPresence::AddPlayer(terrain, other);
    std::vector<SharedPointer<Player_t>> players;
    TerrainPresence::GetPlayers(terrain, players);
    ASSERT_EQ(players.size(), 2u);
    // The player with id 5 was added first, so the order comes from the ids and not from the order
    // of joining.
    EXPECT_EQ(players[0], other) << "ascending id";
    EXPECT_EQ(players[1], player);

    // A player leaving the world is not admitted.
    SharedPointer<Player_t> leaving = MakePlayer(4);
    // Set after MakePlayer, which gives the admitted state.
    PlayerAsPeer(leaving)->loginState = ELoginState::LeavingWorld;
    TerrainPresence::AddPlayer(terrain, leaving);
    EXPECT_EQ(terrain->players.count(4), 0u);

    // Leaving for another terrain keeps the player as a holder of its chunks.
    ASSERT_TRUE(TerrainPresence::SendChunkToPlayer(terrain, {0, 0}, player));
    // The player must first stand on this terrain, so that the first call to MarkPlayerLeaving has
    // a reason to do nothing.
    SetTestTerrain(*player, terrain);
    TerrainPresence::MarkPlayerLeaving(terrain, player);
    EXPECT_EQ(terrain->players.count(5), 1u) << "not while it stands on the terrain";
    SharedPointer<Terrain> elsewhere(new FlatTerrain(true, 0, folder.Path("b/")));
    SetTestTerrain(*player, elsewhere);
    // Now that the player stands elsewhere, it moves from players to leavingPlayers. A player is
    // expected in one of the two, not in both.
    TerrainPresence::MarkPlayerLeaving(terrain, player);
    EXPECT_EQ(terrain->players.count(5), 0u);
    EXPECT_EQ(terrain->leavingPlayers.count(5), 1u);
    EXPECT_TRUE(Holds(*Chunk({0, 0}), player));

    // Removed, it lets the chunk go.
    TerrainPresence::RemovePlayer(terrain, player);
    EXPECT_EQ(terrain->leavingPlayers.count(5), 0u);
    EXPECT_FALSE(Holds(*Chunk({0, 0}), player));
    // The player was the last holder of the chunk, so its removal also files the chunk for
    // unloading.
    EXPECT_EQ(scheduler.filed.size(), 1u);
    TerrainPresence::RemovePlayer({}, player); // nothing to do
}

} // namespace
