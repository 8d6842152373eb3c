// NPCs moving between chunks: the NPC maps and cell claims, the update to the new chunk's
// viewers who share a phase, and the leave event to those of the old chunk alone.
#include <gtest/gtest.h>

#include "net/packets/TerrainPackets.h"
#include "terrain/NpcChunkMoves.h"
#include "terrain/TerrainChunk.h"
#include "tests/support/RecordingTerrainPlayers.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/FakeChunkNpc.h"
#include "tests/terrain/FlatTerrain.h"
#include "tests/terrain/NpcTickTerrain.h"
#include "world/players/Player.h"

namespace {

struct RecordedChunks final : NpcChunkMoveHost {
    Terrain::ChunkContainer_t* GetChunkContainer(const ChunkNpc& npc) const override {
        auto found = chunks.find(&npc);
        return found == chunks.end() ? nullptr : found->second;
    }
    void SetChunkContainer(ChunkNpc& npc, Terrain::ChunkContainer_t* chunk) override { chunks[&npc] = chunk; }
    bool KeepsOutOfCellClaims(const ChunkNpc& npc) const override { return keepsOut.count(&npc) != 0; }
    std::map<const ChunkNpc*, Terrain::ChunkContainer_t*> chunks;
    std::set<const ChunkNpc*> keepsOut;
};

class NpcChunkMoves_f : public ::testing::Test {
protected:
    NpcChunkMoves_f() {
        terrain->addJob = [](const SharedPointer<QueueJob>&) {};
    }
    Terrain::ChunkContainer_t* Load(Terrain::ChunkKey_t key) { return world.Load(key); }
    SharedPointer<Player_t> Viewer(std::initializer_list<Terrain::ChunkContainer_t*> chunks, uint64_t phase) {
        SharedPointer<Player_t> p(new Player_t({}));
        {
            LOCK own(p->GetMutex());
            p->questState->phases = {phase};
        }
        for (Terrain::ChunkContainer_t* chunk : chunks)
            NpcTickTerrain_t::AddViewer(*chunk, p);
        viewers.push_back(p);
        return p;
    }
    SharedPointer<FakeChunkNpc> Npc(Terrain::ChunkContainer_t& chunk, uint64_t id, VECTOR3<double> at) {
        SharedPointer<FakeChunkNpc> npc(new FakeChunkNpc(id, at, {1}));
        {
            LOCK guard(chunk.GetEntityMutex());
            chunk.npcs[id] = SharedPointer<ChunkNpc>(npc);
        }
        recorded.chunks[npc.get()] = &chunk;
        return npc;
    }
    static bool Holds(Terrain::ChunkContainer_t& chunk, uint64_t id) {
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
    SharedPointer<FlatTerrain>& terrain = world.terrain;
    std::vector<SharedPointer<Player_t>> viewers;
    SharedPointer<NetworkPacket> update{new NetworkPacketChunkLoadingProgress(PacketIds_t{}, {}, 124)};
};

TEST_F(NpcChunkMoves_f, WithinItsChunkOnlyTheViewersSharingAPhaseGetTheUpdate) {
    Terrain::ChunkContainer_t* chunk = Load({0, 0});
    SharedPointer<FakeChunkNpc> npc = Npc(*chunk, 5, {3, 0, 3});
    SharedPointer<Player_t> sharing = Viewer({chunk}, 1), other = Viewer({chunk}, 2);
    MoveNPCToChunk(terrain, {0, 0}, Terrain::kOpenWorld, {0, 0}, Terrain::kOpenWorld, npc, update, true);
    EXPECT_TRUE(Holds(*chunk, 5));
    EXPECT_EQ(Updated(), std::vector<const Player_t*>{sharing.get()});
    EXPECT_TRUE(Left(5).empty());
    MoveNPCToChunk(terrain, {0, 0}, Terrain::kOpenWorld, {0, 0}, Terrain::kOpenWorld, npc, update, false);
    EXPECT_TRUE(Updated().empty());
}

TEST_F(NpcChunkMoves_f, ANewChunkTakesTheNpcItsClaimAndTellsTheOldChunksViewersAlone) {
    Terrain::ChunkContainer_t* from = Load({0, 0});
    Terrain::ChunkContainer_t* to = Load({64, 0});
    SharedPointer<FakeChunkNpc> npc = Npc(*from, 5, {3, 0, 3});
    auto* fromCopy = from->GetPhaseCopy({1});
    auto* toCopy = to->GetPhaseCopy({1});
    ASSERT_TRUE(fromCopy && toCopy);
    fromCopy->ClaimCell({6, 0, 6}, SharedPointer<ChunkNpc>(npc), true);
    SharedPointer<Player_t> both = Viewer({from, to}, 1), oldOnly = Viewer({from}, 1), newOnly = Viewer({to}, 1),
                            oldOtherPhase = Viewer({from}, 2);

    npc->position = {64 + 10.75, 1.5, 5.25};
    MoveNPCToChunk(terrain, {0, 0}, Terrain::kOpenWorld, {64, 0}, Terrain::kOpenWorld, npc, update, true);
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
    Terrain::ChunkContainer_t* from = Load({0, 0});
    SharedPointer<FakeChunkNpc> npc = Npc(*from, 5, {3, 0, 3});
    Viewer({from}, 1);
    MoveNPCToChunk(terrain, {0, 0}, Terrain::kOpenWorld, {128, 128}, Terrain::kOpenWorld, npc, {}, true);
    Terrain::ChunkContainer_t* loaded = terrain->GetChunk({128, 128}, {.instanceId = Terrain::kOpenWorld});
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(Holds(*loaded, 5));
    EXPECT_TRUE(Updated().empty());
    EXPECT_TRUE(Left(5).empty()) << "without an update nothing is sent";

    recorded.chunks[npc.get()] = from; // records a chunk that no longer holds it
    MoveNPCToChunk(terrain, {0, 0}, Terrain::kOpenWorld, {64, 0}, Terrain::kOpenWorld, npc, update, true);
    EXPECT_TRUE(Holds(*loaded, 5));
    EXPECT_EQ(recorded.chunks[npc.get()], from);
    EXPECT_TRUE(Updated().empty());
    EXPECT_TRUE(Left(5).empty());
}

} // namespace
