// Chat with many players online: a universe line and a player list over 1,000 listed players,
// beside sending one packet to each of them without the name table's walk and without the
// receivers' locks; a name lookup beside a plain hash lookup of the folded name; a say heard by
// 100 players around the speaker. The players have no connection: a send ends at its recipient,
// so the figures are the routing's own.
#include <benchmark/benchmark.h>

#include <unordered_map>

#include "core/TextEncoding.h"
#include "net/NetworkPeer.h"
#include "net/packets/SocialPackets.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainChunkAccess.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/support/RecordingTerrainPlayers.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TypedChatLine.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/terrain/support/TestTerrains.h"
#include "world/players/Chat.h"
#include "world/npcs/definitions/Species.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerNames.h"

namespace chat_bench {

namespace {

constexpr uint64_t kSpeciesOfFaction = 1000; // the playable species of each faction

const CoreTestHosts coreHosts;
const TerrainStandIns standIns;

SharedPointer<Player_t> Online(uint64_t id, uint64_t faction) {
    SharedPointer<Player_t> p = MakeTestPlayer(id);
    PlayerAsPeer(p)->loginState = ELoginState::InWorld;
    Species::DefinePlayable(kSpeciesOfFaction + faction, {}, {}, faction);
    NameTestPlayer(*p, "Player" + std::to_string(id), kSpeciesOfFaction + faction, 0);
    SetTestLevel(*p, uint8_t(id % 60));
    return p;
}

// 1,000 listed players, two factions; the first is the speaker.
struct Listed_t {
    std::vector<SharedPointer<Player_t>> players;
    Listed_t() {
        for (uint64_t id = 1; id <= 1000; ++id) {
            players.push_back(Online(id, id % 2));
            RegisterPlayerName(players.back());
        }
    }
    ~Listed_t() {
        for (const auto& p : players)
            UnregisterPlayerName(*p);
    }
};

void BM_UniverseLine1000(benchmark::State& state) {
    Listed_t listed;
    for (auto _ : state)
        TypeChatLine(listed.players.front(), "/u hello everybody");
}
BENCHMARK(BM_UniverseLine1000)->Unit(benchmark::kMicrosecond);

void BM_WhoWithFilter1000(benchmark::State& state) {
    Listed_t listed;
    for (auto _ : state)
        TypeChatLine(listed.players.front(), "/who player1/player2 10-20");
}
BENCHMARK(BM_WhoWithFilter1000)->Unit(benchmark::kMicrosecond);

// The peer: one packet built once and handed to each of the same players from a plain list.
void BM_OnePacketToEach1000(benchmark::State& state) {
    Listed_t listed;
    for (auto _ : state) {
        const SharedPointer<NetworkPacket> packet(new NetworkPacketChatMessage("18|Player1 hello", 1, 2, 0));
        for (const auto& p : listed.players)
            NetworkPacket::Send(packet, PlayerAsPeer(p), Chat::kChatQueue);
    }
}
BENCHMARK(BM_OnePacketToEach1000)->Unit(benchmark::kMicrosecond);

void BM_FindPlayerByName(benchmark::State& state) {
    Listed_t listed;
    uint64_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(FindPlayerByName("PLAYER" + std::to_string(++i % 1000 + 1)));
    }
}
BENCHMARK(BM_FindPlayerByName);

// The peer: the folded name in a plain hash table, no lock, no folding of the query.
void BM_PlainHashLookupOfTheFoldedName(benchmark::State& state) {
    Listed_t listed;
    std::unordered_map<std::string, SharedPointer<Player_t>> table;
    for (const auto& p : listed.players)
        table[CaseInsensitiveString::Fold(TestPlayerName(*p))] = p;
    uint64_t i = 0;
    for (auto _ : state) {
        const auto found = table.find("player" + std::to_string(++i % 1000 + 1));
        benchmark::DoNotOptimize(found->second.get());
    }
}
BENCHMARK(BM_PlainHashLookupOfTheFoldedName);

void BM_SayTo100(benchmark::State& state) {
    RecordingTerrainPlayers host;
    TempFolder folder;
    SharedPointer<Terrain> terrain = MakeTickedFlatTerrain(folder.Path(""));
    RouteTerrainJobs(*terrain, [](const SharedPointer<QueueJob>&) {});
    TerrainRecords::ChunkContainer_t* chunk = TerrainChunkAccess::GetChunk(*terrain, {0, 0}, {.load = true});
    std::vector<SharedPointer<Player_t>> players;
    for (uint64_t i = 0; i < 100; ++i) {
        players.push_back(Online(i + 1, i % 2));
        SetTestPosition(*players.back(), {10 + double(i % 10) * 4, 50, 10 + double(i / 10) * 4});
        SetTestTerrain(*players.back(), SharedPointer<Terrain>(terrain));
        LOCK entities(chunk->GetEntityMutex());
        chunk->terrainReceivers.emplace(WeakPointer<Player_t>(players.back()).OwnerKey(),
                                        WeakPointer<Player_t>(players.back()));
    }
    for (auto _ : state)
        TypeChatLine(players.front(), "hello there, how are you all doing today");
    for (const auto& p : players)
        SetTestTerrain(*p, {});
}
BENCHMARK(BM_SayTo100)->Unit(benchmark::kMicrosecond);

} // namespace

} // namespace chat_bench
