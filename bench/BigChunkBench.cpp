// Planet big chunks: the generated data of 64 big chunks with either generator beside the
// bare noise evaluations of the same grids, with the peak resident memory; a cold request of a
// chunk's big chunks with empty steps (169 loads, 605 step jobs, the final step) and a request
// after the first; ".objects" of 10,000 objects beside CompressLZMA/DecompressLZMA of its body;
// placement-grid queries over 10,000 boxes beside a Boost.Geometry R-tree; the final step (first
// run, re-run) beside steps 0 to 4 of the same big chunk; and, through the
// real server on the sample data, the first chunk of a new start planet asked cold, then asked
// again after a restart that reads its big chunks back, with the server's peak resident memory.
//
// Figures of the cold first chunk, Debug build with the sanitizers, one run on 8 cores that other
// builds and tests kept at a load average of about 30:
//   before the counting table of the biome-noise generator: no answer within 240 s (the
//     generated data of the 169 big chunks took about half of the server's samples, most of it
//     in the tree that counted each border sample's 289 cells);
//   after: cold_first_chunk_s=655 cold_peak_rss_mib=1698 reload_first_chunk_s=474
//     reload_peak_rss_mib=1672 (the reload runs the cave step of the 11 x 11 block again).
//   The generated data of two biome-noise big chunks alone (terrain_planet_tests,
//   BiomeNoiseGeneratorKeepsEveryByteOfItsBigChunks, same bytes): 9.4 s before, 2.4 s after.
// Before and after the tile summaries of the generated data (the cave walk's liquid search, the
// cave openings and the road grid under caves pass over high ground), one run each, the sample
// data of that time, resent every second, load average 6 to 18 on 15 cores:
//   sanitizer build: cold_first_chunk_s 52.3 -> 23.2, cold_peak_rss_mib 1775 -> 1774,
//     reload_first_chunk_s 12.8 -> 9.0, reload_peak_rss_mib 1071 -> 971;
//   Release: cold_first_chunk_s 12.6 -> 8.1, cold_peak_rss_mib 1314 -> 1296,
//     reload_first_chunk_s 4.6 -> 2.5, reload_peak_rss_mib 418 -> 436.
// Of the sanitizer build's time before (perf, cold and reload together): the generated data
// of the loads 38 %, the cave walk 17 %, the cave openings of step 1 11 %, the road grid under
// caves 6 %, the tile grid of step 1 3 %.
// Before and after the cellular noise values shared between big chunks, Release, one run each,
// load average 15 to 20: BM_GeneratedData64BiomeNoiseCellular 10,611 -> 9,829 ms CPU beside
// BM_GeneratedData64BiomeNoise 10,650 -> 11,108 ms (the load), the same data_hash.
#include <benchmark/benchmark.h>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "bench/BenchServerProcess.h"
#include "bench/PeakResidentMemory.h"
#include "bench/PlainTerrainData.h"
#include "bench/SmokeRun.h"
#include "core/Compression.h"
#include "core/JobManager.h"
#include "core/ServerState.h"
#include "terrain/StepJobTally.h"
#include "terrain/TerrainChunk.h"
#include "terrain/planet/BigChunkSideFiles.h"
#include "terrain/planet/PlacementGrid.h"
#include "tests/support/ClientRequests.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/planet/BiomeNoisePlanet.h"
#include "tests/terrain/planet/DefaultGeneratorPlanet.h"
#include "tests/terrain/planet/FinalStepPlanet.h"
#include "tests/terrain/planet/TestPlanet.h"
#include "tools/TestClient.h"

namespace big_chunk_bench {

namespace {

constexpr int64_t kBenchPlanetCells = 16384;
// The big chunks the generated-data benchmarks compute: one in the smoke run.
const int64_t kDataBigChunks = bench::Size(64, 1);

struct DefaultBenchPlanet : DefaultGeneratorPlanet {
    DefaultBenchPlanet() : DefaultGeneratorPlanet(kBenchPlanetCells) {}
};

DefaultBenchPlanet& BenchPlanet() {
    static DefaultBenchPlanet planet;
    return planet;
}

/// The generated data of the same 64 big chunks through `compute(origin, data)`.
template <class Compute>
void RunGeneratedData64(benchmark::State& state, Compute compute) {
    auto data = std::make_unique<GeneratedData>();
    // Of the heights and biomes of the last pass, outside the timing: two builds that compute
    // the same world show the same hash.
    uint64_t hash = 0;
    for (auto _ : state) {
        hash = 0xcbf29ce484222325ull;
        for (int64_t i = 0; i < kDataBigChunks; ++i) {
            compute(Terrain::ChunkKey_t{512 * (i % 8), 512 + 512 * (i / 8)}, *data);
            benchmark::DoNotOptimize(data->height[1000]);
            state.PauseTiming();
            for (const uint16_t v : data->height)
                hash = (hash ^ v) * 0x100000001b3ull;
            for (const uint16_t v : data->biome)
                hash = (hash ^ v) * 0x100000001b3ull;
            state.ResumeTiming();
        }
    }
    char label[40];
    std::snprintf(label, sizeof label, "data_hash=%016llx", static_cast<unsigned long long>(hash));
    state.SetLabel(label);
    state.counters["peak_rss_kib"] = PeakResidentKiB();
    state.counters["per_big_chunk"] =
        benchmark::Counter(double(kDataBigChunks) * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_GeneratedData64Default(benchmark::State& state) {
    const DefaultBenchPlanet& planet = BenchPlanet();
    RunGeneratedData64(state, [&](const Terrain::ChunkKey_t& origin, GeneratedData& data) {
        ComputeDefaultGeneratedData(planet.inputs, origin, data);
    });
}
BENCHMARK(BM_GeneratedData64Default)->Unit(benchmark::kMillisecond)->Iterations(bench::Iterations(1));

void BM_GeneratedData64BiomeNoise(benchmark::State& state) {
    static const BiomeNoisePlanet planet(kBenchPlanetCells, 2);
    RunGeneratedData64(state, [&](const Terrain::ChunkKey_t& origin, GeneratedData& data) {
        ComputeBiomeNoiseGeneratedData(planet.inputs, origin, data);
    });
}
BENCHMARK(BM_GeneratedData64BiomeNoise)->Unit(benchmark::kMillisecond)->Iterations(bench::Iterations(1));

/// The same with a cellular noise layer in the "Plain" biome, whose values the big chunks share.
void BM_GeneratedData64BiomeNoiseCellular(benchmark::State& state) {
    static const BiomeNoisePlanet planet(kBenchPlanetCells, 2, true, 32, true);
    RunGeneratedData64(state, [&](const Terrain::ChunkKey_t& origin, GeneratedData& data) {
        ComputeBiomeNoiseGeneratedData(planet.inputs, origin, data);
    });
}
BENCHMARK(BM_GeneratedData64BiomeNoiseCellular)->Unit(benchmark::kMillisecond)->Iterations(bench::Iterations(1));

/// The noise samples of the same 64 big chunks (coarse and fine grids) and nothing else.
void BM_BareNoise64(benchmark::State& state) {
    DefaultBenchPlanet& planet = BenchPlanet();
    const PlanetNoiseSet& noise = planet.noise;
    const double S = double(kBenchPlanetCells), step = 4096.0 / S;
    for (auto _ : state)
        for (int64_t b = 0; b < kDataBigChunks; ++b) {
            const int64_t X = 1024 * (b % 8), Z = 1024 + 1024 * (b / 8);
            double sum = 0;
            for (int64_t i = 0; i < 131; ++i)
                for (int64_t j = 0; j < 131; ++j) {
                    const double a = double(X - 8 + 8 * i) / S * 3.141592653589793, v = double(Z - 8 + 8 * j) * 2 / S - 1;
                    sum += SampleWrappedNoise(noise.noiseA, a, step, v, 1.0) + SampleWrappedNoise(noise.noiseB, a, step, v, 1.0) +
                           SampleWrappedNoise(noise.noiseC, a, step, v, 1.0);
                }
            for (int64_t i = 0; i < 515; ++i)
                for (int64_t j = 0; j < 515; ++j) {
                    const double a = double(X - 2 + 2 * i) / S * 3.141592653589793, v = double(Z - 2 + 2 * j) * 2 / S - 1;
                    sum += SampleWrappedNoise(noise.noiseAFine, a, step, v, 1.0) +
                           SampleWrappedNoise(noise.noiseCFine, a, step, v, 1.0);
                }
            benchmark::DoNotOptimize(sum);
        }
}
BENCHMARK(BM_BareNoise64)->Unit(benchmark::kMillisecond)->Iterations(bench::Iterations(1));

/// A cold request: 169 containers created and loaded, five waves of step jobs over the 11 x 11
/// block and the final step, with steps that do nothing; then the same request again.
void BM_ColdRequestEmptySteps(benchmark::State& state) {
    CoreTestHosts hosts;
    for (auto _ : state) {
        state.PauseTiming();
        TempFolder folder;
        SharedPointer<TestPlanet> planet(new TestPlanet(kBenchPlanetCells, folder.Path("")));
        planet->SetSelf(SharedPointer<Terrain>(planet));
        SharedMutex stripe;
        Terrain::ChunkContainer_t chunk(stripe, stripe);
        state.ResumeTiming();
        benchmark::DoNotOptimize(planet->GenerateBigChunkContainer({1024, 4096}, GetQueueThreadMemory(), 2, chunk));
        state.PauseTiming();
        const auto reloadStart = std::chrono::steady_clock::now();
        Terrain::ChunkContainer_t again(stripe, stripe);
        benchmark::DoNotOptimize(planet->GenerateBigChunkContainer({1024, 4096}, GetQueueThreadMemory(), 3, again));
        state.counters["second_request_ms"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - reloadStart).count();
        state.ResumeTiming();
    }
    state.counters["peak_rss_kib"] = PeakResidentKiB();
}
BENCHMARK(BM_ColdRequestEmptySteps)->Unit(benchmark::kMillisecond)->Iterations(bench::Iterations(3));

/// The same cold request with workers running its jobs and steps that each work `range(0)`
/// microseconds: the share of step jobs that found a neighbouring step holding one of their data
/// stripes and went back to the queue after 1 ms.
void BM_ColdRequestBusySteps(benchmark::State& state) {
    CoreTestHosts hosts;
    const uint32_t processors = ServerState::usableProcessors.load();
    if (!JobManager::Start(JobManager::WorkersPerQueue(processors))) {
        state.SkipWithError("no workers");
        return;
    }
    uint64_t jobs = 0, retried = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TempFolder folder;
        SharedPointer<TestPlanet> planet(new TestPlanet(kBenchPlanetCells, folder.Path("")));
        planet->SetSelf(SharedPointer<Terrain>(planet));
        planet->stepWork = std::chrono::microseconds(state.range(0));
        SharedMutex stripe;
        Terrain::ChunkContainer_t chunk(stripe, stripe);
        const uint64_t jobsBefore = StepJobTally().jobs.load(), retriedBefore = StepJobTally().retried.load();
        state.ResumeTiming();
        benchmark::DoNotOptimize(planet->GenerateBigChunkContainer({1024, 4096}, GetQueueThreadMemory(), 2, chunk));
        state.PauseTiming();
        jobs += StepJobTally().jobs.load() - jobsBefore;
        retried += StepJobTally().retried.load() - retriedBefore;
        state.ResumeTiming();
    }
    JobManager::Stop();
    state.counters["step_jobs"] = double(jobs) / double(state.iterations());
    state.counters["retried_share_pct"] = jobs != 0 ? 100.0 * double(retried) / double(jobs) : 0.0;
    state.counters["workers_per_queue"] = JobManager::WorkersPerQueue(processors);
}
BENCHMARK(BM_ColdRequestBusySteps)->Apply(bench::Points<1000, 20000>)->Unit(benchmark::kMillisecond)->Iterations(bench::Iterations(2));

/// The final step of one big chunk (first run with one chain of two quests at a village, then
/// the re-run after a reload) beside steps 0 to 4 of the same big chunk, on the step planet with
/// the fixed-parts generator. Reported as milliseconds and as ratios to steps 0 to 4.
void BM_FinalStepBesideSteps(benchmark::State& state) {
    CoreTestHosts hosts;
    StepObjects objects;
    ScopedHost<BigChunkObjectsHost> installed{objects};
    double steps = 0, first = 0, rerun = 0;
    for (auto _ : state) {
        state.PauseTiming();
        final_step_planet::FinalStepFixture f;
        f.tables.Offer(117).followUps = {118};
        f.tables.Define(118);
        BigPlanetChunk_t& centre = f.Centre();
        centre.stage.store(kStageLoaded);
        auto since = [](auto start) {
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        };
        auto start = std::chrono::steady_clock::now();
        for (uint32_t step = 0; step < 5; ++step)
            f.planet.RunStep(f.centre, step);
        steps += since(start);
        centre.RaiseStep(kStageObjects);
        start = std::chrono::steady_clock::now();
        f.Run();
        first += since(start);
        for (auto& list : centre.chunkSpawnLists)
            list.clear();
        centre.stage.store(kStageQuestsRead);
        start = std::chrono::steady_clock::now();
        f.Run();
        rerun += since(start);
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["steps0to4_ms"] = steps / n;
    state.counters["final_first_ms"] = first / n;
    state.counters["final_rerun_ms"] = rerun / n;
    state.counters["first_per_steps"] = first / steps;
    state.counters["rerun_per_steps"] = rerun / steps;
}
BENCHMARK(BM_FinalStepBesideSteps)->Unit(benchmark::kMillisecond)->Iterations(bench::Iterations(2));

std::vector<TerrainObjectGenerateInfo> TenThousandObjects() {
    std::mt19937 engine(3);
    std::vector<TerrainObjectGenerateInfo> objects(10000);
    for (TerrainObjectGenerateInfo& o : objects) {
        o.position = {1024 + int64_t(engine() % 1024), int64_t(engine() % 4000), 2048 + int64_t(engine() % 1024)};
        o.size = {int64_t(engine() % 30), int64_t(engine() % 30), int64_t(engine() % 30)};
        o.objectId = 0x100000000ull + engine() % 200;
        o.instanceWord = engine();
        o.flags = engine() & 0x1F;
        if (engine() % 10 == 0)
            o.extraData.assign(16, uint8_t(engine()));
    }
    return objects;
}

void BM_ObjectsFileEncode(benchmark::State& state) {
    TempFolder folder;
    TestPlanet planet(kBenchPlanetCells, folder.Path(""));
    const auto objects = TenThousandObjects();
    std::vector<uint8_t> bytes;
    for (auto _ : state)
        benchmark::DoNotOptimize(BigChunkSideFiles::EncodeObjects(planet, {512, 1024}, objects, {}, 0, bytes));
    state.counters["file_bytes"] = double(bytes.size());
}
BENCHMARK(BM_ObjectsFileEncode)->Unit(benchmark::kMillisecond);

void BM_ObjectsFileDecode(benchmark::State& state) {
    TempFolder folder;
    TestPlanet planet(kBenchPlanetCells, folder.Path(""));
    std::vector<uint8_t> bytes;
    BigChunkSideFiles::EncodeObjects(planet, {512, 1024}, TenThousandObjects(), {}, 0, bytes);
    for (auto _ : state)
        benchmark::DoNotOptimize(BigChunkSideFiles::DecodeObjects(planet, {512, 1024}, bytes).objects.size());
}
BENCHMARK(BM_ObjectsFileDecode)->Unit(benchmark::kMillisecond);

/// The peer: the LZMA helpers alone on the same body.
void BM_ObjectsBodyLzmaPeer(benchmark::State& state) {
    TempFolder folder;
    TestPlanet planet(kBenchPlanetCells, folder.Path(""));
    std::vector<uint8_t> bytes, body, again;
    BigChunkSideFiles::EncodeObjects(planet, {512, 1024}, TenThousandObjects(), {}, 0, bytes);
    DecompressLZMA(std::span(bytes).subspan(24), body);
    for (auto _ : state) {
        CompressLZMA(body, again);
        DecompressLZMA(again, body);
    }
    state.counters["body_bytes"] = double(body.size());
}
BENCHMARK(BM_ObjectsBodyLzmaPeer)->Unit(benchmark::kMillisecond);

struct GridBoxes {
    std::vector<std::pair<PlacedCell_t, PlacedCell_t>> boxes, queries;
    GridBoxes() {
        std::mt19937 engine(9);
        auto box = [&](int64_t maxSize) {
            return std::pair{PlacedCell_t{int64_t(engine() % 3000), int64_t(engine() % 200), int64_t(engine() % 3000)},
                             PlacedCell_t{1 + int64_t(engine() % maxSize), 1 + int64_t(engine() % maxSize),
                                          1 + int64_t(engine() % maxSize)}};
        };
        for (int i = 0; i < 10000; ++i)
            boxes.push_back(box(24));
        for (int i = 0; i < 4096; ++i)
            queries.push_back(box(16));
    }
};

void BM_PlacementGridQueries(benchmark::State& state) {
    TempFolder folder;
    TestPlanet planet(kBenchPlanetCells, folder.Path(""));
    const GridBoxes data;
    std::array<Terrain::BigChunkContainer_t, 9> containers;
    std::array<Terrain::BigChunkContainer_t*, 9> block{};
    for (size_t i = 0; i < 9; ++i) {
        containers[i].key = {512 + (int64_t(i % 3) - 1) * 512, 2048 + (int64_t(i / 3) - 1) * 512};
        block[i] = &containers[i];
    }
    PlacementGrid_t grid(planet, block);
    const PlacedCell_t first{0, 0, 2 * 2048 - 1024};
    for (const auto& [p, s] : data.boxes)
        grid.AddWithTag({p.x + first.x, p.y, p.z + first.z}, s, 4, 1);
    size_t i = 0, hits = 0;
    for (auto _ : state) {
        const auto& [p, s] = data.queries[i++ & 4095];
        hits += grid.Intersects({p.x + first.x, p.y, p.z + first.z}, s, 4, {});
    }
    state.counters["hit_share"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_PlacementGridQueries)->Iterations(bench::Iterations(1000000));

void BM_RTreePeerQueries(benchmark::State& state) {
    namespace bg = boost::geometry;
    using Point = bg::model::point<double, 3, bg::cs::cartesian>;
    using Box = bg::model::box<Point>;
    const GridBoxes data;
    // Half-open cell boxes as closed boxes shrunk a little, so that touching ones do not meet.
    auto toBox = [](const PlacedCell_t& p, const PlacedCell_t& s) {
        return Box(Point(double(p.x) + 0.01, double(p.y) + 0.01, double(p.z) + 0.01),
                   Point(double(p.x + s.x) - 0.01, double(p.y + s.y) - 0.01, double(p.z + s.z) - 0.01));
    };
    bg::index::rtree<Box, bg::index::quadratic<16>> tree;
    for (const auto& [p, s] : data.boxes)
        tree.insert(toBox(p, s));
    size_t i = 0, hits = 0;
    for (auto _ : state) {
        const auto& [p, s] = data.queries[i++ & 4095];
        hits += tree.qbegin(bg::index::intersects(toBox(p, s))) != tree.qend();
    }
    state.counters["hit_share"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_RTreePeerQueries)->Iterations(bench::Iterations(1000000));

// --- the first chunk of a new start planet, through the real server ---

constexpr int kColdWaitMs = 30 * 60 * 1000;

/// The server's peak resident memory (VmHWM) in KiB; 0 when unknown.
double ServerPeakKiB(int64_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    while (status >> word)
        if (word == "VmHWM:") {
            double kib = 0;
            status >> kib;
            return kib;
        }
    return 0;
}

/// The chunks asked in turn: the first chunk of the start planet, its neighbour in the same big
/// chunk, and the chunk beside it in the next big chunk (8 chunks to a big chunk's side).
constexpr std::array<std::array<int64_t, 2>, 3> kAskedChunks{{{14, 14}, {15, 14}, {22, 14}}};

/// Logs `account` in, makes or enters its character and asks in turn for the chunks
/// kAskedChunks of the planet its ship is parked at; for each, the seconds from its request to
/// its answer (type 8), none when something did not come.
std::optional<std::vector<double>> AskFirstChunk(uint16_t port, const std::string& account, uint64_t& characterId) {
    using namespace ClientRequests;
    tools::TestClient client;
    tools::ReceivedPacket_t packet;
    if (!client.Connect(port, 60000) || !client.SendPacket(0, PasswordLogin(account)) ||
        client.ReceiveType(13, packet, 60000) != tools::EReceive::Packet || ErrorCodeOf(packet) != 2u)
        return std::nullopt;
    if (characterId == 0) {
        if (!client.SendPacket(18, CreateCharacter("Surveyor", 100)) ||
            client.ReceiveType(17, packet, 60000) != tools::EReceive::Packet || packet.payload.size() < 8)
            return std::nullopt;
        characterId = U64At(packet.payload, 0);
    }
    if (!client.SendPacket(16, EnterWorld(characterId)))
        return std::nullopt;
    // The ship packet (type 45) of the character's own ship names the sector and the object it is
    // parked at.
    std::optional<std::vector<uint8_t>> place;
    while (client.Receive(packet, 60000) == tools::EReceive::Packet) {
        const std::vector<uint8_t>& p = packet.payload;
        if (packet.type == 45 && p.size() >= 69 && U64At(p, 8) == characterId && (p[16] & 7) == 0)
            place = Wire().U64(U64At(p, 45)).U64(U64At(p, 53)).U64(U64At(p, 61)).U64(U64At(p, 29)).bytes;
        if (packet.type == 13 && ErrorCodeOf(packet) == 23u)
            break;
    }
    if (!place)
        return std::nullopt;
    std::vector<double> seconds;
    // The smoke run asks for the first chunk alone.
    const size_t asked = bench::SmokeRun() ? 1 : kAskedChunks.size();
    for (size_t i = 0; i < asked; ++i) {
        const std::array<int64_t, 2>& chunk = kAskedChunks[i];
        std::vector<uint8_t> request = Wire().I64(64 * chunk[0]).I64(64 * chunk[1]).bytes;
        request.insert(request.end(), place->begin(), place->end());
        // The planet joins the player's terrains in the background after the entry: a request
        // before that goes unanswered and is sent again, every second so that the figure is not
        // rounded up to the next resend. The answer is the echo of this chunk's request.
        const auto start = std::chrono::steady_clock::now();
        const auto giveUp = start + std::chrono::milliseconds(kColdWaitMs);
        std::optional<double> took;
        while (!took && std::chrono::steady_clock::now() < giveUp) {
            if (!client.SendPacket(8, request))
                return std::nullopt;
            const auto retry = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (!took && std::chrono::steady_clock::now() < retry) {
                const tools::EReceive got = client.Receive(packet, 200);
                if (got == tools::EReceive::Closed)
                    return std::nullopt;
                if (got == tools::EReceive::Packet && packet.type == 8 && packet.payload.size() >= 16 &&
                    int64_t(U64At(packet.payload, 0)) == 64 * chunk[0] && int64_t(U64At(packet.payload, 8)) == 64 * chunk[1])
                    took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            }
        }
        if (!took)
            return std::nullopt;
        seconds.push_back(*took);
    }
    return seconds;
}

/// A fresh world: the first chunk of the start planet (its 13 x 13 big chunks loaded, the steps
/// over the 11 x 11 around it and the final step), then a restart and the same chunk again.
void BM_Server_ColdFirstChunkOfTheStartPlanet(benchmark::State& state) {
    for (auto _ : state) {
        TempFolder world("tessaroth-cold-chunk-bench-");
        const std::filesystem::path saves = world.Dir() / "saves";
        uint64_t characterId = 0;
        std::optional<std::vector<double>> cold, reload;
        double coldPeak = 0, reloadPeak = 0;
        for (int run = 0; run < 2; ++run) {
            // The smoke run generates the planet as plain terrain (bench/PlainTerrainData.h).
            bool prepared = !bench::SmokeRun();
            bench::BenchServerProcess server("tessaroth-cold-chunk-", [&](const std::filesystem::path& work) {
                prepared = prepared || bench::StripContent(work);
                if (std::filesystem::exists(saves))
                    std::filesystem::copy(saves, work / "saves", std::filesystem::copy_options::recursive);
            });
            if (!prepared || !server.Ok()) {
                state.SkipWithError(prepared ? server.Error().c_str() : "the sample data has another shape");
                return;
            }
            std::optional<std::vector<double>>& seconds = run == 0 ? cold : reload;
            seconds = AskFirstChunk(server.Port(), "Surveyor", characterId);
            (run == 0 ? coldPeak : reloadPeak) = ServerPeakKiB(server.Pid());
            // The world is kept for the restart; the server saves it when it stops.
            server.Stop();
            std::filesystem::remove_all(saves);
            std::filesystem::copy(server.WorkFolder() / "saves", saves, std::filesystem::copy_options::recursive);
        }
        if (!cold || !reload) {
            state.SkipWithError("a chunk answer did not come");
            return;
        }
        state.counters["cold_first_chunk_s"] = (*cold)[0];
        if (cold->size() == kAskedChunks.size()) {
            state.counters["neighbour_chunk_s"] = (*cold)[1];
            state.counters["next_big_chunk_chunk_s"] = (*cold)[2];
        }
        state.counters["cold_peak_rss_mib"] = coldPeak / 1024;
        state.counters["reload_first_chunk_s"] = (*reload)[0];
        state.counters["reload_peak_rss_mib"] = reloadPeak / 1024;
    }
}
BENCHMARK(BM_Server_ColdFirstChunkOfTheStartPlanet)->Iterations(bench::Iterations(1))->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

} // namespace big_chunk_bench
