// The answer to a chunk request: the edited-blocks payload of a loaded chunk with 10,000 edits
// and 200 models beside a plain copy of the same bytes; the first answer for a chunk that is not
// loaded; and one packet sent to the 100 viewers of a chunk.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "bench/Percentile.h"
#include "net/NetworkPacket.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainChunkAccess.h"
#include "terrain/TerrainPresence.h"
#include "terrain/TerrainViewers.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/support/RecordingTerrainPlayers.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/terrain/TestItem.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/players/PlayerHandle.h"

namespace chunk_answer_bench {

namespace {

const CoreTestHosts coreHosts;
const TerrainStandIns standIns;

// A phase copy of 10,000 edits spread over the sections and 200 own models with 16 data bytes.
struct EditedCopy {
    TerrainRecords::PhaseChunkContainer_t copy;
    EditedCopy() {
        for (uint32_t i = 0; i < 10000; ++i)
            copy.sections[i % 32].allChanges.push_back(
                {0x20000001u + i, uint8_t(i & 127), uint8_t((i >> 7) & 127), uint8_t(i & 63), 1, 1, 1});
        for (int64_t i = 0; i < 200; ++i)
            copy.modelsSnapshot.emplace(ModelPosition(i, 50, i, 0),
                                        TerrainRecords::ModelDesc_t(nullptr, TestItem(1000, Item::TypeModel), 0,
                                                             TerrainRecords::ModelDesc_t::kSourceOwn,
                                                             std::vector<uint8_t>(16, 7)));
    }
};

void BM_EditedBlocksPayload(benchmark::State& state) {
    RecordingTerrainPlayers host;
    const SharedPointer<Terrain> terrain = MakeFlatTerrain(true);
    EditedCopy edited;
    SharedPointer<Player_t> player = MakeTestPlayer();
    LOCK guard(PlayerAsPeer(*player).GetMutex());
    size_t bytes = 0;
    for (auto _ : state) {
        TerrainPacket_t packet = BuildEditedBlocks(*terrain, {0, 0}, edited.copy, *player);
        bytes = packet.payload.size();
        benchmark::DoNotOptimize(packet.payload.data());
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_EditedBlocksPayload);

// The peer: copying the same number of bytes into a fresh vector.
void BM_CopyOfTheSameBytes(benchmark::State& state) {
    RecordingTerrainPlayers host;
    const SharedPointer<Terrain> terrain = MakeFlatTerrain(true);
    EditedCopy edited;
    SharedPointer<Player_t> player = MakeTestPlayer();
    std::vector<uint8_t> source;
    {
        LOCK guard(PlayerAsPeer(*player).GetMutex());
        source = BuildEditedBlocks(*terrain, {0, 0}, edited.copy, *player).payload;
    }
    for (auto _ : state) {
        std::vector<uint8_t> copy(source.size());
        std::memcpy(copy.data(), source.data(), source.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.counters["bytes"] = double(source.size());
}
BENCHMARK(BM_CopyOfTheSameBytes);

// A request for a chunk that is not loaded yet: its first level is loaded, then answered. Each
// iteration asks for another chunk.
void BM_FirstAnswerOfAnUnloadedChunk(benchmark::State& state) {
    RecordingTerrainPlayers host;
    TempFolder folder;
    const SharedPointer<Terrain> terrain = MakeTickedFlatTerrain(folder.Path(""));
    SharedPointer<Player_t> player = MakeTestPlayer();
    int64_t next = 0;
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        TerrainPresence::SendChunkToPlayer(terrain, {64 * next++, 0}, player);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        micros.push_back(took.count() * 1e6);
        host.Take();
    }
    state.counters["p50_us"] = Percentile(micros, 50);
    state.counters["p95_us"] = Percentile(micros, 95);
}
BENCHMARK(BM_FirstAnswerOfAnUnloadedChunk)->Unit(benchmark::kMicrosecond)->UseManualTime();

void BM_SendToHundredViewers(benchmark::State& state) {
    RecordingTerrainPlayers host;
    const SharedPointer<Terrain> terrain = MakeFlatTerrain(true);
    TerrainRecords::ChunkContainer_t* chunk = TerrainChunkAccess::GetChunk(*terrain, {0, 0}, {.load = true});
    std::vector<SharedPointer<Player_t>> viewers;
    for (int i = 0; i < 100; ++i) {
        viewers.push_back(MakeTestPlayer());
        LOCK guard(chunk->GetEntityMutex());
        chunk->characterReceivers.emplace(WeakPointer<Player_t>(viewers.back()).OwnerKey(),
                                          WeakPointer<Player_t>(viewers.back()));
    }
    SharedPointer<NetworkPacket> packet;
    for (auto _ : state) {
        TerrainViewers::SendToNearbyPlayers(*terrain, {10, 50, 10}, TerrainRecords::kOpenWorld, packet, 1, {});
        state.PauseTiming();
        host.packets.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SendToHundredViewers)->Unit(benchmark::kMicrosecond);

} // namespace

} // namespace chunk_answer_bench
