// The handler of chunk requests and releases: which requests it drops, and what a request and a
// release do to the terrain's holders.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "handlers/ChunkRequests.h"
#include "net/NetworkPeer.h"
#include "net/PlayerNetworkData.h"
#include "net/packets/TerrainPackets.h"
#include "terrain/TerrainChunk.h"
#include "tests/support/RecordingTerrainPlayers.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/terrain/FlatTerrain.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/players/PlayerHandle.h"

namespace {

struct ChunkRequests : ::testing::Test {
    TerrainStandIns standIns;
    RecordingTerrainPlayers host;
    TempFolder folder;
    SharedPointer<FlatTerrain> terrain{new FlatTerrain(true, 0, folder.Path(""))};
    SharedPointer<Player_t> player = MakeTestPlayer(5);
    ChunkRequestLimits_t limits{.viewDistance = 2, .inWork = 1};

    ChunkRequests() {
        terrain->SetSelf(SharedPointer<Terrain>(terrain));
        terrain->fileTickEvent = [](const SharedPointer<TickEvent>&, TIME) {};
        PlayerAsPeer(player)->loginState = ELoginState::InWorld;
        SetTestTerrain(*player, terrain);
        SetTestPosition(*player, {10, 50, 10}); // in chunk (0, 0)
    }
    // A request (type 8) or release (53) for the key on the terrain of `location`.
    void Request(int32_t type, int64_t x, int64_t z, SpaceLocationKey location = {{1, 2, 3}, 4},
                 SharedPointer<Player_t> from = {}) {
        NetworkHeader_t header;
        header.type = type;
        NetworkPacketGetChunk packet(PlayerAsPeer(from ? from : player), header);
        packet.chunkX = x;
        packet.chunkZ = z;
        packet.sector = location.x;
        packet.objectIndex = location.y;
        HandleChunkRequest(packet, limits);
    }
    bool Holds(Terrain::ChunkKey_t key) {
        Terrain::ChunkContainer_t* chunk = terrain->GetChunk(key, {});
        return chunk && chunk->terrainReceivers.count(WeakPointer<Player_t>(player).OwnerKey()) != 0;
    }
};

TEST_F(ChunkRequests, AnsweredAndReleased) {
    Request(8, 64, -128);
    auto sent = host.Take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].type, ETerrainPacket::EditedBlocks);
    EXPECT_EQ(sent[1].type, ETerrainPacket::ChunkAnswerEnd);
    EXPECT_TRUE(Holds({64, -128}));
    Request(53, 64, -128);
    EXPECT_FALSE(Holds({64, -128}));
    EXPECT_TRUE(host.Take().empty()) << "a release is not answered";
}

TEST_F(ChunkRequests, Refusals) {
    SharedPointer<Player_t> leaving = MakeTestPlayer();
    PlayerAsPeer(leaving)->loginState = ELoginState::LeavingWorld;
    SetTestTerrain(*leaving, terrain);
    struct Case {
        const char* what;
        std::function<void()> run;
    };
    const std::vector<Case> cases{
        {"no player", [&] {
             NetworkHeader_t header;
             header.type = 8;
             NetworkPacketGetChunk packet(SharedPointer<NetworkPeer>{}, header);
             HandleChunkRequest(packet, limits);
         }},
        {"key beyond every world", [&] { Request(8, (int64_t(1) << 60) + 64, 0); }},
        {"player leaving the world", [&] { Request(8, 0, 0, {{1, 2, 3}, 4}, leaving); }},
        {"another terrain's location", [&] { Request(8, 0, 0, {{1, 2, 3}, 5}); }},
        {"farther than the view distance", [&] { Request(8, 3 * 64, 0); }},
        {"farther on the other side", [&] { Request(8, 0, -3 * 64); }},
        {"misaligned key", [&] { Request(8, 100, 0); }},
    };
    for (const Case& c : cases) {
        c.run();
        EXPECT_TRUE(host.Take().empty()) << c.what;
    }
    // At the view distance it is answered.
    Request(8, 2 * 64, -2 * 64);
    EXPECT_EQ(host.Take().size(), 2u);
}

// A terrain the player only keeps is served around the first chunk asked for there (twice the
// view distance, so that any view square holding it fits): a client used to have chunks
// generated anywhere on it.
TEST_F(ChunkRequests, TerrainCacheServesChunksAroundTheFirstAskedFor) {
    const SpaceLocationKey elsewhere{{9, 9, 9}, 1};
    SharedPointer<FlatTerrain> cached(new FlatTerrain(true, 0, folder.Path("cached/"), elsewhere));
    cached->SetSelf(SharedPointer<Terrain>(cached));
    cached->fileTickEvent = [](const SharedPointer<TickEvent>&, TIME) {};
    {
        LOCK guard(PlayerAsPeer(*player).GetMutex());
        CacheTestTerrain(*player, elsewhere, cached);
    }
    Request(8, 6400, 0, elsewhere); // far from the player's own position: the view's anchor
    EXPECT_EQ(host.Take().size(), 2u);
    for (int64_t i = 1; i <= 5; ++i)
        Request(8, 6400 + i * 64, -4 * 64, elsewhere);
    EXPECT_EQ(host.Take().size(), 2u * 4) << "four within twice the view distance of the anchor, one beyond";
    Request(8, 0, 0, elsewhere);
    EXPECT_TRUE(host.Take().empty()) << "the player's own chunk counts for its own terrain only";
    EXPECT_EQ(cached->GetHeldChunkCount(player), 5u);

    // Releasing the anchor keeps it: a client could otherwise move its view anywhere, one far
    // chunk at a time.
    Request(53, 6400, 0, elsewhere);
    Request(8, 64 * 100, 64 * 100, elsewhere);
    EXPECT_TRUE(host.Take().empty());
    Request(8, 6400, 64, elsewhere);
    EXPECT_EQ(host.Take().size(), 2u);

    // Standing on the terrain centres the view on the player; once it only keeps the terrain
    // again, the next request anchors it anew.
    {
        LOCK guard(PlayerAsPeer(*player).GetMutex());
        SetTestTerrain(*player, cached);
    }
    Request(8, 64 * 100, 64 * 100, elsewhere);
    EXPECT_TRUE(host.Take().empty()) << "far from the player";
    Request(8, 64, 64, elsewhere);
    EXPECT_EQ(host.Take().size(), 2u);
    {
        LOCK guard(PlayerAsPeer(*player).GetMutex());
        SetTestTerrain(*player, terrain);
    }
    Request(8, 64 * 100, 64 * 100, elsewhere);
    EXPECT_EQ(host.Take().size(), 2u);
    Request(8, 6400, 0, elsewhere);
    EXPECT_TRUE(host.Take().empty()) << "the old anchor is gone";

    // A terrain the player does not have is never loaded for a request.
    Request(8, 0, 0, {{7, 7, 7}, 7});
    EXPECT_TRUE(host.Take().empty());
}

// A terrain whose next chunk answer fails with an exception.
struct FailingAnswerTerrain final : FlatTerrain {
    explicit FailingAnswerTerrain(const std::string& folder)
        : Terrain(folder, SpaceLocationKey{{1, 2, 3}, 4}, 77, true), FlatTerrain(true, 0, folder) {}
    void SendGeneratedChunkData(PhaseChunkContainer_t&, const SharedPointer<Player_t>&) override {
        if (failNext.exchange(false))
            throw std::runtime_error("the answer failed");
    }
    std::atomic<bool> failNext{true};
};

TEST_F(ChunkRequests, AFailedAnswerLeavesNoRequestInWork) {
    SharedPointer<FailingAnswerTerrain> failing(new FailingAnswerTerrain(folder.Path("failing/")));
    failing->SetSelf(SharedPointer<Terrain>(failing));
    failing->fileTickEvent = [](const SharedPointer<TickEvent>&, TIME) {};
    SetTestTerrain(*player, failing);
    EXPECT_THROW(Request(8, 0, 0), std::runtime_error);
    {
        LOCK guard(PlayerAsPeer(*player).GetMutex());
        EXPECT_EQ(TestChunkRequestsInWork(*player), 0u);
    }
    host.Take();
    // With one request in work allowed, a count left one high would keep this one waiting.
    Request(8, 64, 0);
    EXPECT_EQ(host.Take().size(), 2u);
}

} // namespace
