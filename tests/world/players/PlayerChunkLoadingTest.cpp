// How far the chunks a player waits for have been generated: the chunks it keeps asking for,
// the report of the regeneration tick and the progress packet (type 124).
#include <gtest/gtest.h>

#include "core/ServerState.h"
#include "net/PlayerNetworkData.h"
#include "net/packets/TerrainPackets.h"
#include "terrain/BigChunk.h"
#include "tests/support/Eventually.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/world/players/SentPackets.h"
#include "world/players/Player.h"

namespace {

using InventoryTest::TakeSent;
using Key = VECTOR2<int64_t>;

// Keeps a terrain with hand-made generation records and a player with a connection whose queues
// can be read. The folder is declared before the terrain because the terrain's initialiser already
// asks it for a path.
struct ChunkLoading : ::testing::Test {
    TempFolder folder;
    SharedPointer<Terrain> terrain = MakeFlatTerrain(true, 0, folder.Path("t/"));
    SharedPointer<Player_t> player{new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t))};

    ChunkLoading() { player->characterId = 3; }
    ~ChunkLoading() override { TakeSent(*player); }
    // Stores the record under the big chunk's lowest corner. Big chunks are 512 units wide here:
    // the chunk at (448, 448) belongs to (0, 0), the one at (960, 448) to (512, 0).
    void SetProgress(Key bigChunk, float progress) {
        SharedPointer<TerrainRecords::BigChunkContainer_t> record(new TerrainRecords::BigChunkContainer_t);
        record->key = bigChunk;
        record->generationProgress = progress;
        StoreBigChunk(*terrain, record);
    }
    // The progress values the player was sent on the progress queue, in order.
    std::vector<float> SentProgress() {
        std::vector<float> out;
        // Taking the packets empties the queues, so each call returns just what was sent since the
        // one before.
        const auto sent = TakeSent(*player);
        for (const auto& packet : sent[Player_t::kChunkLoadingProgressQueue])
            if (auto* progress = dynamic_cast<NetworkPacketChunkLoadingProgress*>(packet.get()))
                out.push_back(progress->progress);
        return out;
    }
};

// The progress is a plain sum over the keys, neither an average nor a count of distinct big
// chunks. For the case with two big chunks that is 0.25 + 0.5 + 0.5 = 1.25. The progress values
// are exact binary fractions, so comparing floats for equality works.
TEST_F(ChunkLoading, ProgressSumsTheBigChunkOfEachKey) {
    SetProgress({0, 0}, 0.25f);
    SetProgress({512, 0}, 0.5f);
    struct Case {
        const char* what;
        std::vector<Key> keys;
        float want;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"no keys", {}, 0.0f},
             {"one key", {{64, 64}}, 0.25f},
             {"two keys of one big chunk count it twice", {{0, 0}, {448, 448}}, 0.5f},
             {"two big chunks", {{0, 0}, {512, 0}, {960, 448}}, 1.25f},
             {"a big chunk without a record counts 0", {{-64, 0}, {0, 1024}, {0, 0}}, 0.25f},
         }) {
        // A packet goes out even for an empty key list; it then carries 0.
        Player_t::SendChunkLoadingProgress(terrain, player, c.keys);
        EXPECT_EQ(SentProgress(), std::vector<float>{c.want}) << c.what;
    }
}

TEST_F(ChunkLoading, TheProgressPacketIsAddressedToThePlayer) {
    SetProgress({0, 0}, 0.75f);
    player->homeId = 0x55;
    // The packet is expected to carry the id after the one handed out here, so nothing else may
    // take an id from this connection between the two lines.
    const int32_t next = player->connection->GetNextPacketId() + 1;
    // Both keys lie in big chunk (0, 0), which makes the payload 0.75 + 0.75 = 1.5.
    const std::vector<Key> keys{{0, 0}, {64, 0}};
    Player_t::SendChunkLoadingProgress(terrain, player, keys);
    const auto sent = TakeSent(*player);
    ASSERT_EQ(sent[Player_t::kChunkLoadingProgressQueue].size(), 1u);
    NetworkPacket& packet = *sent[Player_t::kChunkLoadingProgressQueue].front();
    EXPECT_EQ(packet.header.type, 124);
    EXPECT_EQ(packet.header.packetId, next) << "the connection's next packet id";
    EXPECT_EQ(packet.header.playerId, 0x55u) << "the player's home id";
    EXPECT_EQ(packet.header.replyId, -1);
    EXPECT_EQ(Payload(packet), (std::vector<uint8_t>{0x3F, 0xC0, 0x00, 0x00})) << "1.5 as a big-endian float";
    player->homeId = Player_t::kNone;
}

// The last argument is the cap: with 3, the fourth request is dropped and the earlier ones stay. A
// true second argument takes the key out again, and removing a key frees its place in the set.
TEST_F(ChunkLoading, RequestedChunksFollowRequestsWhileKept) {
    LOCK guard(player->GetMutex());
    player->NoteChunkRequest({0, 0}, false, 3);
    player->NoteChunkRequest({64, 0}, false, 3);
    player->NoteChunkRequest({128, 0}, false, 3);
    player->NoteChunkRequest({192, 0}, false, 3);
    EXPECT_EQ(player->terrainState.requestedChunks, (std::set<Key>{{0, 0}, {64, 0}, {128, 0}})) << "at most the cap";
    player->NoteChunkRequest({64, 0}, true, 3);
    EXPECT_EQ(player->terrainState.requestedChunks, (std::set<Key>{{0, 0}, {128, 0}}));
    // With the flag off the set is frozen in both directions: (256, 0) is not added although there
    // is room under the cap, and (0, 0) is not removed.
    player->terrainState.useRequestedChunks = false;
    player->NoteChunkRequest({256, 0}, false, 3);
    player->NoteChunkRequest({0, 0}, true, 3);
    EXPECT_EQ(player->terrainState.requestedChunks, (std::set<Key>{{0, 0}, {128, 0}})) << "not kept during a loading phase";
}

TEST_F(ChunkLoading, TheRegenerationStepReportsDuringALoadingPhase) {
    ServerState::usableProcessors.store(1);
    ASSERT_TRUE(JobManager::Start(1));
    SetProgress({0, 0}, 0.5f);
    SetProgress({-512, -512}, 0.125f);
    struct Case {
        const char* what;
        uint32_t loading;
        bool useRequested;
        std::set<Key> requested;
        bool onTerrain;
        std::optional<float> sent;
        std::set<Key> requestedAfter;
        bool useAfter;
    };
    // Around (1, 0, 1) lie nine chunks with coordinates -64, 0 and 64. Four have no negative
    // coordinate and count 0.5 each, (-64, -64) counts 0.125, and the other four fall into big
    // chunks without a record and count 0, which gives 2.125.
    for (const Case& c : std::initializer_list<Case>{
             {"nothing requested, kept: skipped", 1, true, {}, true, std::nullopt, {}, true},
             {"not loading: the requests are cleared and kept again", 0, false, {{0, 0}}, true, std::nullopt, {}, true},
             {"loading, the requested chunks", 1, true, {{0, 0}, {64, 64}}, true, 1.0f, {{0, 0}, {64, 64}}, true},
             // The player stands at (1, 0, 1): the 3 x 3 chunks around it reach into three other
             // big chunks, of which only (-512, -512) has a record.
             {"loading, the chunks around the player", 1, false, {}, true, 4 * 0.5f + 0.125f, {}, false},
             {"loading, without a terrain", 1, true, {{0, 0}}, false, std::nullopt, {{0, 0}}, true},
         }) {
        {
            // ReportChunkLoading runs under the player's lock. The set and the flag are checked
            // before it is released, while the packet is awaited further down without the lock,
            // since it may come from a worker.
            LOCK guard(player->GetMutex());
            player->movement.loadingCount = c.loading;
            player->terrainState.useRequestedChunks = c.useRequested;
            player->terrainState.requestedChunks = c.requested;
            player->positionRecord->terrain = c.onTerrain ? terrain : SharedPointer<Terrain>();
            player->positionRecord->position = {1, 0, 1};
            Player_t::ReportChunkLoading(player);
            EXPECT_EQ(player->terrainState.requestedChunks, c.requestedAfter) << c.what;
            EXPECT_EQ(player->terrainState.useRequestedChunks, c.useAfter) << c.what;
        }
        if (c.sent) {
            std::vector<float> sent;
            // Polling drains the queue, so the values are kept in the variable by the same
            // expression that tests for them.
            EXPECT_TRUE(Eventually([&] { return !(sent = SentProgress()).empty(); })) << c.what;
            EXPECT_EQ(sent, std::vector<float>{*c.sent}) << c.what;
        }
    }
    JobManager::Stop();
    // That nothing arrives cannot be waited for inside the loop. Once the jobs are stopped, a
    // report from a case that should be silent would still lie in the queue.
    EXPECT_TRUE(SentProgress().empty()) << "no report where none is due";
}

TEST_F(ChunkLoading, ChunksAroundAPositionWrapWithTheTerrain) {
    const SharedPointer<Terrain> wrapped = MakeFlatTerrain(true, 1024, folder.Path("w/"));
    // Just the first coordinate wraps: -64 comes back as 448, while the second one stays -64. The
    // order is part of the result, and the wrapped column keeps its place in front of 0 and 64
    // although its number is larger.
    const std::vector<Key> around = Player_t::GetChunksAround(*wrapped, {1, 0, 1});
    EXPECT_EQ(around, (std::vector<Key>{{448, -64}, {448, 0}, {448, 64}, {0, -64}, {0, 0}, {0, 64}, {64, -64}, {64, 0},
                                        {64, 64}}));
}

} // namespace
