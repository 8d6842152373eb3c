// 100 players of this server play on another game server, which sends each of them 20 packets a
// second over the TLS link this server keeps to it (a stand-in server on loopback; the link is
// real and vouched for). Measured per packet: its run as the link's reader runs it, from the
// receipt to the send into the player's own connection (the allow-list, the handed-over lookup,
// the re-addressing and the queueing), as a ratio to the same packet made here and sent to a
// player of this server. One benchmark iteration is one second of that traffic (2000 packets),
// played without pauses; the send queues are emptied between iterations, outside the timing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/Percentile.h"
#include "bench/SmokeRun.h"
#include "net/NetworkPacket.h"
#include "net/NetworkPeer.h"
#include "net/TlsServerContext.h"
#include "net/connections/GameServerConnection.h"
#include "net/packets/ServerLinkPackets.h"
#include "net/packets/LoginPackets.h"
#include "tests/support/FakeLinkServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPki.h"
#include "tests/world/players/PlayerInWorld.h"
#include "world/players/Player.h"

namespace link_forward_bench {

namespace {

constexpr size_t kPlayers = 100;
constexpr size_t kPacketsPerPlayer = 20; // one second's worth
constexpr uint64_t kFirstId = 5000;
constexpr int32_t kType = 20;            // an item description, as a game server sends a client
const std::vector<uint8_t> kPayload(48, 0x5A);

// A received packet of the link for `characterId`, as the link's reader makes it.
SharedPointer<NetworkPacket> FromLink(const SharedPointer<GameServerConnection>& link, uint64_t characterId) {
    NetworkHeader_t sent(kType, 3, -1, characterId, nullptr, 1);
    sent.SetPayloadLengthOnce(kPayload.size());
    sent.Serialize(true, nullptr);
    NetworkHeader_t received;
    received.wire = sent.wire;
    received.Deserialize();
    SharedPointer<NetworkPacket> packet(new NetworkPacketForward(SharedPointer<NetworkPeer>(), received));
    packet->FillReceived(0, kPayload);
    packet->self = packet;
    packet->linkOfOrigin = WeakPointer<NetworkConnection>(SharedPointer<NetworkConnection>(link));
    return packet;
}

// The same packet made here for a player of this server.
SharedPointer<NetworkPacket> Local(const SharedPointer<Player_t>& player) {
    auto* packet = new NetworkPacketObjectID(PacketIds_t{player->connection->GetNextPacketId()}, {}, kType);
    packet->objectId = 7;
    return SharedPointer<NetworkPacket>(packet);
}

struct Linked {
    TempFolder folder;
    TestPki pki{folder};
    std::unique_ptr<FakeLinkServer> other;
    SharedPointer<GameServerConnection> link;
    std::vector<SharedPointer<Player_t>> players;
    bool ok = false;

    Linked() {
        std::string error;
        if (!Network::ServerTls().Create(error) || !pki.Ok() || !pki.MakeServer("other", "localhost", "DNS:localhost"))
            return;
        other = std::make_unique<FakeLinkServer>(pki.CertFile("other"), pki.KeyFile("other"),
                                                 [](FakeLinkServer::Session_t&, const FakeLinkServer::Message_t&) {});
        link = GetGameServerLink("127.0.0.1", other->Port(), ELinkTarget::NamedByLoginServer);
        if (!link)
            return;
        link->SetVouched();
        RegisterGameServerLinkHandling();
        for (size_t i = 0; i < kPlayers; ++i) {
            SharedPointer<Player_t> player = PlayerInWorld(kFirstId + i, {});
            LinkPlayer(*link, player->characterId, SharedPointer<NetworkPeer>(player));
            MarkHandedOver(*link, player->characterId);
            players.push_back(player);
        }
        ok = true;
    }
    ~Linked() {
        for (const auto& player : players)
            ClearSendQueues(*player);
        players.clear();
        CloseGameServerLinks();
        link.Release();
        other.reset();
        Network::ServerTls().Reset();
    }
    void Clear() {
        for (const auto& player : players)
            ClearSendQueues(*player);
    }
    // Packets waiting in the players' send queues.
    size_t Queued() {
        size_t queued = 0;
        for (const auto& player : players) {
            LOCK guard(player->connection->sendLock);
            for (const auto& queue : player->connection->sendQueues)
                queued += queue.size();
        }
        return queued;
    }
};

// One second of traffic: every packet's time from its run's start to the send's return.
template <class RunOne> std::vector<double> OneSecond(Linked& world, RunOne runOne) {
    std::vector<double> times;
    times.reserve(kPlayers * kPacketsPerPlayer);
    for (size_t round = 0; round < kPacketsPerPlayer; ++round)
        for (size_t i = 0; i < kPlayers; ++i) {
            const auto start = std::chrono::steady_clock::now();
            runOne(world.players[i]);
            times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
    return times;
}

void BM_LinkForwardP99Ratio(benchmark::State& state) {
    Linked world;
    if (!world.ok) {
        state.SkipWithError("the loopback link could not be made");
        return;
    }
    std::vector<double> forwarded, local;
    size_t forwardedQueued = 0, localQueued = 0;
    for (auto _ : state) {
        state.PauseTiming();
        world.Clear();
        std::vector<SharedPointer<NetworkPacket>> received;
        received.reserve(kPlayers * kPacketsPerPlayer);
        for (size_t round = 0; round < kPacketsPerPlayer; ++round)
            for (size_t i = 0; i < kPlayers; ++i)
                received.push_back(FromLink(world.link, kFirstId + i));
        state.ResumeTiming();
        size_t next = 0;
        for (double t : OneSecond(world, [&](const SharedPointer<Player_t>&) { received[next++]->DoJob(); }))
            forwarded.push_back(t);
        state.PauseTiming();
        forwardedQueued += world.Queued(); // every forwarded packet reached its player
        world.Clear();
        std::vector<SharedPointer<NetworkPacket>> made;
        made.reserve(kPlayers * kPacketsPerPlayer);
        for (size_t round = 0; round < kPacketsPerPlayer; ++round)
            for (size_t i = 0; i < kPlayers; ++i)
                made.push_back(Local(world.players[i]));
        state.ResumeTiming();
        next = 0;
        for (double t : OneSecond(world, [&](const SharedPointer<Player_t>& player) {
                 NetworkPacket::Send(made[next++], SharedPointer<NetworkPeer>(player), 0);
             }))
            local.push_back(t);
        state.PauseTiming();
        localQueued += world.Queued();
        state.ResumeTiming();
    }
    const double forwardP99 = Percentile(forwarded, 99), localP99 = Percentile(local, 99);
    state.counters["forward_p99_us"] = forwardP99;
    state.counters["local_p99_us"] = localP99;
    state.counters["p99_ratio"] = localP99 > 0 ? forwardP99 / localP99 : 0;
    state.counters["forward_p50_us"] = Percentile(forwarded, 50);
    state.counters["local_p50_us"] = Percentile(local, 50);
    state.counters["forwarded_queued"] = double(forwardedQueued);
    state.counters["local_queued"] = double(localQueued);
}
BENCHMARK(BM_LinkForwardP99Ratio)->Unit(benchmark::kMillisecond)->Iterations(bench::Iterations(20));

} // namespace

} // namespace link_forward_bench
