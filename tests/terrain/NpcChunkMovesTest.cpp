// NPCs moving between chunks: the NPC maps and cell claims, the update to the new chunk's
// viewers who share a phase, and the leave event to those of the old chunk alone.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <numeric>
#include <thread>

#include "net/packets/TerrainPackets.h"
#include "terrain/NpcChunkMoves.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainChunkAccess.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainSaving.h"
#include "tests/support/RecordingTerrainPlayers.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/FakeChunkNpc.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/terrain/NpcTickTerrain.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/players/PlayerHandle.h"

namespace {

struct RecordedChunks final : NpcChunkMoveHost {
    TerrainRecords::ChunkContainer_t* GetChunkContainer(const ChunkNpc& npc) const override {
        auto found = chunks.find(&npc);
        return found == chunks.end() ? nullptr : found->second;
    }
    void SetChunkContainer(ChunkNpc& npc, TerrainRecords::ChunkContainer_t* chunk) override { chunks[&npc] = chunk; }
    bool KeepsOutOfCellClaims(const ChunkNpc& npc) const override { return keepsOut.count(&npc) != 0; }
    std::map<const ChunkNpc*, TerrainRecords::ChunkContainer_t*> chunks;
    std::set<const ChunkNpc*> keepsOut;
};

class NpcChunkMoves_f : public ::testing::Test {
protected:
    NpcChunkMoves_f() {
        RouteTerrainJobs(*terrain, [](const SharedPointer<QueueJob>&) {});
    }
    TerrainRecords::ChunkContainer_t* Load(TerrainRecords::ChunkKey_t key) { return world.Load(key); }
    SharedPointer<Player_t> Viewer(std::initializer_list<TerrainRecords::ChunkContainer_t*> chunks, uint64_t phase) {
        SharedPointer<Player_t> p = MakeTestPlayer();
        SetPhases(*p, {phase});
        for (TerrainRecords::ChunkContainer_t* chunk : chunks)
            NpcTickTerrain_t::AddViewer(*chunk, p);
        viewers.push_back(p);
        return p;
    }
    SharedPointer<FakeChunkNpc> Npc(TerrainRecords::ChunkContainer_t& chunk, uint64_t id, VECTOR3<double> at) {
        SharedPointer<FakeChunkNpc> npc(new FakeChunkNpc(id, at, {1}));
        {
            LOCK guard(chunk.GetEntityMutex());
            chunk.npcs[id] = SharedPointer<ChunkNpc>(npc);
        }
        recorded.chunks[npc.get()] = &chunk;
        return npc;
    }
    static bool Holds(TerrainRecords::ChunkContainer_t& chunk, uint64_t id) {
        SHAREDLOCK guard(chunk.GetEntityMutex());
        return chunk.npcs.count(id) != 0;
    }
    std::vector<const Player_t*> Updated() {
        std::vector<const Player_t*> out;
        for (const auto& sent : host.packets)
            out.push_back(sent.player);
        host.packets.clear();
        return out;
    }
    std::vector<const Player_t*> Left(uint64_t id) {
        std::vector<const Player_t*> out;
        for (const auto& event : host.events)
            if (event.code == TerrainEventCode::kNpcsLeftView && event.ids == std::vector<uint64_t>{id})
                out.push_back(event.player);
        host.events.clear();
        return out;
    }

    TempFolder folder;
    RecordingTerrainPlayers host;
    RecordedChunks recorded;
    ScopedHost<NpcChunkMoveHost> moveHost{recorded};
    NpcTickTerrain_t world{folder.Path("")};
    SharedPointer<Terrain>& terrain = world.terrain;
    std::vector<SharedPointer<Player_t>> viewers;
    SharedPointer<NetworkPacket> update{new NetworkPacketChunkLoadingProgress(PacketIds_t{}, {}, 124)};
};

TEST_F(NpcChunkMoves_f, WithinItsChunkOnlyTheViewersSharingAPhaseGetTheUpdate) {
    TerrainRecords::ChunkContainer_t* chunk = Load({0, 0});
    SharedPointer<FakeChunkNpc> npc = Npc(*chunk, 5, {3, 0, 3});
    SharedPointer<Player_t> sharing = Viewer({chunk}, 1), other = Viewer({chunk}, 2);
    MoveNPCToChunk(terrain, {0, 0}, TerrainRecords::kOpenWorld, {0, 0}, TerrainRecords::kOpenWorld, npc, update, true);
    EXPECT_TRUE(Holds(*chunk, 5));
    EXPECT_EQ(Updated(), std::vector<const Player_t*>{sharing.get()});
    EXPECT_TRUE(Left(5).empty());
    MoveNPCToChunk(terrain, {0, 0}, TerrainRecords::kOpenWorld, {0, 0}, TerrainRecords::kOpenWorld, npc, update, false);
    EXPECT_TRUE(Updated().empty());
}

TEST_F(NpcChunkMoves_f, ANewChunkTakesTheNpcItsClaimAndTellsTheOldChunksViewersAlone) {
    TerrainRecords::ChunkContainer_t* from = Load({0, 0});
    TerrainRecords::ChunkContainer_t* to = Load({64, 0});
    SharedPointer<FakeChunkNpc> npc = Npc(*from, 5, {3, 0, 3});
    auto* fromCopy = from->GetPhaseCopy({1});
    auto* toCopy = to->GetPhaseCopy({1});
    ASSERT_TRUE(fromCopy && toCopy);
    fromCopy->ClaimCell({6, 0, 6}, SharedPointer<ChunkNpc>(npc), true);
    SharedPointer<Player_t> both = Viewer({from, to}, 1), oldOnly = Viewer({from}, 1), newOnly = Viewer({to}, 1),
                            oldOtherPhase = Viewer({from}, 2);

    npc->position = {64 + 10.75, 1.5, 5.25};
    MoveNPCToChunk(terrain, {0, 0}, TerrainRecords::kOpenWorld, {64, 0}, TerrainRecords::kOpenWorld, npc, update, true);
    EXPECT_FALSE(Holds(*from, 5));
    EXPECT_TRUE(Holds(*to, 5));
    EXPECT_EQ(recorded.chunks[npc.get()], to);
    const std::vector<const Player_t*> updated = Updated();
    EXPECT_EQ(std::set<const Player_t*>(updated.begin(), updated.end()),
              (std::set<const Player_t*>{both.get(), newOnly.get()}));
    EXPECT_EQ(Left(5), std::vector<const Player_t*>{oldOnly.get()});
    EXPECT_TRUE(fromCopy->GetCellClaimants({6, 0, 6}).empty());
    // (2 × 74.75, 2 × 1.5, 2 × 5.25) is cell (149, 3, 10): chunk-local (21, 3, 10), made even.
    EXPECT_EQ(toCopy->GetCellClaimants({20, 2, 10}), std::vector<uint64_t>{5});
}

TEST_F(NpcChunkMoves_f, UnloadedTargetsAreLoadedAndAnNpcMissingFromItsChunkStays) {
    TerrainRecords::ChunkContainer_t* from = Load({0, 0});
    SharedPointer<FakeChunkNpc> npc = Npc(*from, 5, {3, 0, 3});
    Viewer({from}, 1);
    MoveNPCToChunk(terrain, {0, 0}, TerrainRecords::kOpenWorld, {128, 128}, TerrainRecords::kOpenWorld, npc, {}, true);
    TerrainRecords::ChunkContainer_t* loaded =
        TerrainChunkAccess::GetChunk(*terrain, {128, 128}, {.instanceId = TerrainRecords::kOpenWorld});
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(Holds(*loaded, 5));
    EXPECT_TRUE(Updated().empty());
    EXPECT_TRUE(Left(5).empty()) << "without an update nothing is sent";

    recorded.chunks[npc.get()] = from; // records a chunk that no longer holds it
    MoveNPCToChunk(terrain, {0, 0}, TerrainRecords::kOpenWorld, {64, 0}, TerrainRecords::kOpenWorld, npc, update, true);
    EXPECT_TRUE(Holds(*loaded, 5));
    EXPECT_EQ(recorded.chunks[npc.get()], from);
    EXPECT_TRUE(Updated().empty());
    EXPECT_TRUE(Left(5).empty());
}


// An NPC that writes its id as its side-file record, so that a saved file names who it holds.
struct IdWritingNpc final : ChunkNpc {
    explicit IdWritingNpc(uint64_t id) : id(id) {}
    SharedMutex& GetMutex() const override { return mutex; }
    bool WriteSideFileRecord(std::vector<uint8_t>& out) const override {
        for (int shift = 56; shift >= 0; shift -= 8)
            out.push_back(uint8_t(id >> shift));
        return true;
    }
    uint64_t GetNpcId() const override { return id; }
    bool IsInWorld() const override { return true; }
    void DetachFromChunk() override {}
    void RemoveFromRegistry() override {}
    bool IsPresent() const override { return true; }
    PhaseSet_t GetPhaseIds() const override { return {1}; }
    VECTOR3<double> GetPosition() const override { return {}; }
    VECTOR3<double> GetVelocity() const override { return {}; }
    bool CanFly() const override { return false; }
    VECTOR3<double> GetScaledExtents(TIME) const override { return {}; }
    uint64_t id;
    mutable SharedMutex mutex;
};

// The ids in a saved NPC side file: a 16-byte header (version, NPC count, item count, vehicle
// count), then one 8-byte id per NPC.
std::vector<uint64_t> SavedIds(const std::string& bytes) {
    std::vector<uint64_t> ids;
    for (size_t at = 16; at + 8 <= bytes.size(); at += 8) {
        uint64_t id = 0;
        for (size_t i = 0; i < 8; ++i)
            id = id << 8 | uint8_t(bytes[at + i]);
        ids.push_back(id);
    }
    return ids;
}

TEST_F(NpcChunkMoves_f, EverySaveHoldsEachNpcInExactlyOneChunkFileWhileTheyCrossABorder) {
    // The first chunk's files are written and synced before the second one is looked at by a
    // save that writes as it goes: NPCs crossing in that time would land in both files or in
    // neither. A mover keeps every NPC crossing all the time the saves run.
    TerrainRecords::ChunkContainer_t* west = Load({0, 0});
    TerrainRecords::ChunkContainer_t* east = Load({64, 0});
    std::vector<SharedPointer<IdWritingNpc>> npcs;
    for (uint64_t id = 1; id <= 16; ++id) {
        SharedPointer<IdWritingNpc> npc(new IdWritingNpc(id));
        TerrainRecords::ChunkContainer_t* home = id % 2 ? west : east;
        {
            LOCK guard(home->GetEntityMutex());
            home->npcs[id] = SharedPointer<ChunkNpc>(npc);
            home->npcDataPresent = 1;
        }
        recorded.chunks[npc.get()] = home;
        recorded.keepsOut.insert(npc.get());
        npcs.push_back(npc);
    }
    std::atomic<bool> saving{true};
    std::atomic<uint64_t> crossings{0};
    std::thread mover([&] {
        while (saving)
            for (const SharedPointer<IdWritingNpc>& npc : npcs) {
                const TerrainRecords::ChunkKey_t from = recorded.chunks[npc.get()] == west
                                                            ? TerrainRecords::ChunkKey_t{0, 0}
                                                            : TerrainRecords::ChunkKey_t{64, 0};
                const TerrainRecords::ChunkKey_t to{64 - from.x, 0};
                MoveNPCToChunk(terrain, from, TerrainRecords::kOpenWorld, to, TerrainRecords::kOpenWorld,
                               SharedPointer<ChunkNpc>(npc), {}, false);
                ++crossings;
            }
    });
    int faults = 0;
    for (int save = 0; save < 40 && faults == 0; ++save) {
        TerrainSaving::SaveGlobals(*terrain);
        std::vector<uint64_t> ids = SavedIds(folder.Get("x_0_z_0.chunk.npcs"));
        const std::vector<uint64_t> second = SavedIds(folder.Get("x_1_z_0.chunk.npcs"));
        ids.insert(ids.end(), second.begin(), second.end());
        std::sort(ids.begin(), ids.end());
        std::vector<uint64_t> want(16);
        std::iota(want.begin(), want.end(), 1);
        if (ids != want) {
            ++faults;
            std::string held;
            for (uint64_t id : ids)
                held += " " + std::to_string(id);
            ADD_FAILURE() << "save " << save << " holds the NPCs" << held << ": each of 1 to 16 once is right";
        }
    }
    saving = false;
    mover.join();
    EXPECT_GT(crossings.load(), 0u);
}

} // namespace
