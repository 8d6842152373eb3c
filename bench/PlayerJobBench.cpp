// Received packets run as jobs in their players' ordered queues: 1,000 players × 20
// character-bound packets per round (and 100 players × 64, a second of a busy player's jobs),
// queued as the receive path queues them, each checked to run in its player's order.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "core/JobManager.h"
#include "core/ServerState.h"
#include "net/NetworkHeader.h"
#include "net/packets/ItemPackets.h"
#include "net/packets/PacketHandlers.h"
#include "platform/Thread.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/players/PlayerHandle.h"

namespace player_job_bench {

namespace {

// The workers' thread contexts, with empty slots.
const CoreTestHosts coreHosts;

uint32_t g_packetsPerPlayer = 20; // of the running benchmark: the handler checks the order with it

std::unique_ptr<std::atomic<uint32_t>[]> g_next;  // per player: the sequence number expected next
std::atomic<uint64_t> g_handled{0};
std::atomic<uint64_t> g_outOfOrder{0};

void HandleMove(NetworkPacketMoveItem& packet) {
    std::atomic<uint32_t>& next = g_next[size_t(packet.itemId)];
    if (packet.sourcePosition != next.load(std::memory_order_relaxed) % g_packetsPerPlayer)
        g_outOfOrder.fetch_add(1, std::memory_order_relaxed);
    next.fetch_add(1, std::memory_order_relaxed);
    g_handled.fetch_add(1, std::memory_order_release);
}

NetworkHeader_t ReceivedHeader(int32_t type, uint64_t payload) {
    NetworkHeader_t sent(type, -1, -1, NetworkHeader_t::kNoPlayerId, nullptr, 0);
    sent.SetPayloadLengthOnce(payload);
    sent.Serialize(true, nullptr);
    NetworkHeader_t received;
    received.wire = sent.wire;
    received.Deserialize();
    return received;
}

void BM_PlayerPacketJobs(benchmark::State& state) {
    const uint32_t workers = uint32_t(state.range(0));
    const uint32_t playerCount = uint32_t(state.range(1));
    g_packetsPerPlayer = uint32_t(state.range(2));
    ServerState::usableProcessors.store(std::max<uint32_t>(platform::HardwareThreadCount(), workers));
    JobManager::Start(workers);
    PacketHandler<NetworkPacketMoveItem>::handle = HandleMove;
    g_next.reset(new std::atomic<uint32_t>[playerCount]);
    for (uint32_t p = 0; p < playerCount; ++p)
        g_next[p] = 0;

    // The packets as the receive path leaves them: payload filled, owned by their player. A
    // packet queued again runs again (its payload is read anew), so one set serves every round.
    std::vector<SharedPointer<Player_t>> players;
    std::vector<SharedPointer<QueueJob>> packets; // round-robin over the players, as they arrive
    for (uint32_t p = 0; p < playerCount; ++p)
        players.push_back(MakeTestPlayer(~uint64_t(0)));
    for (uint32_t n = 0; n < g_packetsPerPlayer; ++n)
        for (uint32_t p = 0; p < playerCount; ++p) {
            // source position = n, item id = p (big-endian), the other fields 0
            uint8_t payload[19] = {};
            payload[0] = uint8_t(n >> 8);
            payload[1] = uint8_t(n);
            payload[14] = uint8_t(p >> 8);
            payload[15] = uint8_t(p);
            SharedPointer<NetworkPacketMoveItem> packet(
                new NetworkPacketMoveItem(PlayerAsPeer(players[p]), ReceivedHeader(32, sizeof payload)));
            packet->FillReceived(0, std::span<const uint8_t>(payload, sizeof payload));
            packets.emplace_back(packet);
        }

    g_handled = 0;
    g_outOfOrder = 0;
    uint64_t target = 0;
    for (auto _ : state) {
        target += packets.size();
        for (const SharedPointer<QueueJob>& packet : packets)
            JobManager::AddNewJob(EQueuePriority::TimeCritical, packet);
        while (g_handled.load(std::memory_order_acquire) < target)
            std::this_thread::yield();
    }
    state.SetItemsProcessed(int64_t(target));
    state.counters["jobs/s"] = benchmark::Counter(double(target), benchmark::Counter::kIsRate);
    state.counters["out_of_order"] = double(g_outOfOrder.load());
    if (g_outOfOrder.load() != 0)
        state.SkipWithError("a player's packets ran out of order");
    JobManager::Stop();
    PacketHandler<NetworkPacketMoveItem>::handle = nullptr;
}
// Arguments: workers, players, packets per player and round.
BENCHMARK(BM_PlayerPacketJobs)
    ->Args({2, 1000, 20})
    ->Args({8, 1000, 20})
    ->Args({2, 100, 64})
    ->Args({8, 100, 64})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

} // namespace player_job_bench
