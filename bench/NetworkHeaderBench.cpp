/*
 * Times the packet header's encoding and decoding on their own, then the cost of handing one large
 * packet to many recipients. The two header benchmarks share the same field values and run once
 * per wire form, compact first. The last one builds its packet inside the timed loop, so its
 * per-recipient figure includes a 500th of the building.
 */
#include <benchmark/benchmark.h>

#include "net/NetworkHeader.h"
#include "net/packets/MovementPackets.h"

namespace network_header_bench {

// Header write and read in both forms.
static void BM_HeaderWrite(benchmark::State& state) {
    const bool compact = state.range(0) != 0;
    NetworkHeader_t h(34, 12345, 678, NetworkHeader_t::kNoPlayerId, nullptr, 0);
    h.SetPayloadLengthOnce(3000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(h.Serialize(compact, nullptr));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_HeaderWrite)->Arg(1)->Arg(0)->ArgName("compact");

static void BM_HeaderRead(benchmark::State& state) {
    const bool compact = state.range(0) != 0;
    NetworkHeader_t sent(34, 12345, 678, NetworkHeader_t::kNoPlayerId, nullptr, 0);
    sent.SetPayloadLengthOnce(3000);
    sent.Serialize(compact, nullptr);
    NetworkHeader_t h;
    // Only the wire bytes are copied, so the fields read below come from Deserialize and not from
    // the sender's object.
    h.wire = sent.wire;
    for (auto _ : state) {
        h.Deserialize();
        benchmark::DoNotOptimize(h.type);
        benchmark::DoNotOptimize(NetworkHeader_t::GetSizeFromFlagByte(h.wire[0]));
    }
}
BENCHMARK(BM_HeaderRead)->Arg(1)->Arg(0)->ArgName("compact");

// A 100-element multi packet (character positions, 82-byte elements) serialised once and handed to 500 recipients; with a player id in
// its header every recipient gets (and then drops) its own copy.
static void BM_MultiPacketTo500(benchmark::State& state) {
    const bool addressed = state.range(0) != 0;
    for (auto _ : state) {
        const PacketIds_t ids{-1, addressed ? 1 : NetworkHeader_t::kNoPlayerId};
        // A new packet for each iteration keeps buffers made for the previous one from being
        // reused.
        SharedPointer<NetworkPacketCharacterPositionEx> p(
            new NetworkPacketCharacterPositionEx(ids, {}, NetworkPacketCharacterPositionEx::kType, 100));
        for (int i = 0; i < 100; ++i) {
            // The same element member is refilled for each entry, so AddElement must follow the
            // assignments.
            p->element.characterId = uint64_t(i);
            p->element.position = {i * 1.5, -i * 0.5, 2.0 * i};
            p->AddElement();
        }
        // Ids 2 to 501 give 500 recipients, none of them equal to the header's player id 1.
        for (uint64_t recipient = 2; recipient < 502; ++recipient) {
            benchmark::DoNotOptimize(p->GetBufferForRecipient(recipient, true).data.get());
            p->DropRecipientBuffer(recipient);
        }
    }
    state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_MultiPacketTo500)->Arg(0)->Arg(1)->ArgName("playerIdInHeader");

} // namespace network_header_bench
