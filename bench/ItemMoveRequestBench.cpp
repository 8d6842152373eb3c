// The move request (type 32) through its handler beside the same moves by direct calls of the
// inventory operation, on one nearly full inventory: 10,000 moves of one item out of a full stack
// into the free slot and back. The handler adds the packet's reading, the relay check and the
// inventory update it sends; the ratio of the two is its overhead.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/NearlyFullInventory.h"
#include "bench/SmokeRun.h"
#include "handlers/ItemRequests.h"
#include "net/NetworkPacket.h"
#include "net/PlayerNetworkData.h"
#include "net/packets/ItemPackets.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/support/WireBytes.h"
#include "world/players/Player.h"
#include "world/players/PlayerHandle.h"

namespace item_move_request_bench {

namespace {

constexpr int kMoves = 10000;
// The queued answers are dropped this often, in both loops alike.
constexpr int kDrainEvery = 100;

std::vector<uint8_t> Request(uint16_t sourceSlot, uint8_t sourceBag, uint16_t targetSlot, uint8_t targetBag) {
    return Wire().U16(sourceSlot).U8(sourceBag).U16(targetSlot).U8(targetBag).U16(1).U64(0).U8(0).U16(0).bytes;
}

void BM_MoveRequestBesideDirectMoves(benchmark::State& state) {
    CoreTestHosts hosts;
    RegisterItemRequestHandlers();
    SharedPointer<Player_t> player(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
    player->characterId = 1;
    player->loginState = ELoginState::InWorld;
    {
        LOCK lock(player->GetMutex());
        BenchInventory::FillNearlyFull(*player, 100);
    }
    const std::vector<uint8_t> out = Request(0, 7, 31, 4), back = Request(31, 4, 0, 7);
    const SharedPointer<NetworkPeer> peer = PlayerAsPeer(player);
    // The header as the connection hands it over, parsed once: its parsing is the connection's work.
    const NetworkHeader_t header = ReceivedHeader(32, out.size());
    using Clock = std::chrono::steady_clock;
    double handlerUs = 0, directUs = 0;
    int64_t moves = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        for (int i = 0; i < kMoves; ++i) {
            const std::vector<uint8_t>& payload = i % 2 ? back : out;
            SharedPointer<NetworkPacket> packet(new NetworkPacketMoveItem(peer, header));
            packet->FillReceived(0, payload);
            packet->self = packet;
            packet->DoJob();
            if (i % kDrainEvery == 0)
                ClearSendQueues(*peer);
        }
        handlerUs += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        start = Clock::now();
        Player_t::ChangedSlots changed;
        for (int i = 0; i < kMoves; ++i) {
            changed.clear();
            const bool moved = i % 2 ? Player_t::MoveItem(player, 4, 31, 7, 0, 0, 0, changed, 1)
                                     : Player_t::MoveItem(player, 7, 0, 4, 31, 0, 0, changed, 1);
            benchmark::DoNotOptimize(moved);
            if (i % kDrainEvery == 0)
                ClearSendQueues(*peer);
        }
        directUs += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        moves += kMoves;
        ClearSendQueues(*peer);
    }
    {
        LOCK lock(player->GetMutex());
        if (player->inventory->bags[7].slots[0].count != 1024 || !player->inventory->bags[4].slots[31].IsEmpty())
            state.SkipWithError("the moves did not end where they began");
    }
    state.counters["us/request"] = handlerUs / double(moves);
    state.counters["us/direct"] = directUs / double(moves);
    state.counters["request/direct"] = handlerUs / directUs;
}
BENCHMARK(BM_MoveRequestBesideDirectMoves)->Iterations(bench::Iterations(1))->Unit(benchmark::kMillisecond);

} // namespace

} // namespace item_move_request_bench
