// What a planet costs in memory with a few players on its surface and in its dungeon, through the
// real server: N new players (creative, which beams and flies) each land on the fixed start
// planet, a chunk apart on a grid around its content place, so that their neighbourhoods overlap
// as those of players who meet do; in the dungeon cases the last D of them land beside the sample
// dungeon instead and walk through its portal, as the portal's black box does, each into a run
// of its own (a lone player's). Once every player stands on the ground or in its run and the
// server has had time to give back what generation only needed while it ran (the big chunks'
// cached data goes after 5 s unused), the server's resident set is read. Counters: the resident
// set before the first landing and after the last (MiB), its peak, the growth per landed player
// and the runs the players were sent into.
//
// For a breakdown of what holds the memory, run the server of one case under a heap profiler
// (heaptrack -p PID attached after its start-up, the server killed once it has settled, so that
// what it still held shows as leaked) or ask its allocator (gdb -p PID -batch with a call of
// malloc_info); the figures below name what such runs found.
//
// Figures, Release, one run each on 3 cores of 15 that other builds kept at a load average of 10
// to 11 (rss_mib after settling, peak_rss_mib in brackets):
//   before the idle generation workspaces were freed: 2 players 1019 (1353), 10 players 1581
//     (1792), 50 players 2257 (2591); 620 MB of the 10 players' heap were large blocks, 13 pooled
//     workspaces of 16.8 MiB among them;
//   after: 2 players 682 (1216), 10 players 1104 (1711), 50 players 1713 (2420).
// What the 10 players' server still held after settling (heaptrack, 679 MB live of 1018 MB
// resident): the big chunks' placed-region index filled by step 0 (the caves' and objects'
// boxes in 32-cell buckets, three nested maps a bucket) about 300 MB, the caves' tunnel
// segments 85 MB, the chunks' sections (model index, run lists, dense bricks, edit boxes) 85 MB,
// special blocks (tree leaves) 35 MB, creature placement 15 MB, trees 13 MB, the universe's
// sectors 12 MB; the allocator kept 216 MB free in its arenas, of which malloc_trim gave 110 MB
// back.
// With each placed box stored once a big chunk (the buckets keep 8-byte filings), one run each on
// 2 cores at a load average of 21 to 26, before -> after: 2 players 687 (1122) -> 480 (1055), 10
// players 1031 (1532) -> 804 (1466), 50 players 1577 (2404) -> 1522 (2212); the server's CPU
// seconds at 50 players 225 -> 159. The index of the 10 players' server then held 145 MB of its
// 494 MB live (heaptrack, killed after settling): the stored boxes about 90 MB, the filings 47 MB.
// With the kind mask kept with the box's owner (a stored box 16 bytes instead of 32), one run each
// at a load average of 9 to 27: 2 players 427 (922), 10 players 799 (1350), 50 players 1378 (2386).
// With players in the dungeon (N/D: N landed, D of them in runs of their own), 4 cores of 15 at a
// load average of 10 to 50, min / median of 3 runs after settling (median peak in brackets):
//   2/0 440 / 447 (1027), 2/1 683 / 694 (1226), 10/0 772 / 788 (1341), 10/5 1027 / 1109 (1424),
//   50/0 1331 / 1417 (2008), 50/10 1781 / 2275 (2602); a run costs 60 to 90 MiB (its chunks are
//   generated anew for it, trees, caves and creatures as in the open world), the first one more
//   (the dungeon's ground lies two big chunks from the content place). The settled figure moves
//   by a few hundred MiB between runs: with a 15 s settle the runs' generation has just ended and
//   large blocks (1 MiB or more, mapped one by one) still come and go.
// What the 10/5 server held once idle for 20 s (clients stopped; heaptrack, killed then: 977 MB
// live of 1335 MB resident with the profiler): the chunks' sections (run lists, dense bricks,
// column spans) about 260 MB, the tree rules (a log's leaves and a leaf's logs per cell, their
// map and the insertion backlog) about 255 MB, the placed-box index 155 MB, the caves' tunnels
// 125 MB, creature placement 58 MB, the chunks' object lists and content 47 MB, landscape shapes
// 16 MB, the universe's sectors 15 MB; no big chunk's generated data and no generation workspace
// (killed at the 15 s settle instead, while the profiled server still generated, 256 MB of
// generated data and 302 MB of workspaces were in use). Its allocator (malloc_info) then held
// 220 to 270 MB free in its arenas and 170 to 330 MB in blocks mapped one by one. The 10/0
// server, idle alike, held 470 MB: the five runs and the dungeon's ground add the sections 150
// MB, the tree rules 185 MB (50 MB of them still waiting in the insertion backlog), creature
// placement 42 MB, the placed-box index 44 MB and the caves 33 MB of the big chunks around the
// dungeon, the object lists 23 MB.
// The tree rules of a chunk stayed in the terrain's map after the chunk unloaded, those of a run's
// chunks after its players left; they now go with the chunk. The bench does not show it: its
// players stay, and the chunks they left unload at the end of the settle (idle for 20 s, 10/5
// before 1130 to 1490, after 990 to 1300); a server whose players move on no longer keeps them.
// With what the allocator holds free given back (the world tick's housekeeping trims every arena
// once a generation has ended or chunks have unloaded, at most every 10 s) and at most two arenas
// per processor the server may run on (the C library made 120 on 15 processors, whatever the
// affinity): Release, pinned to 2 cores of 15 (load average 7 to 10 before, 17 to 29 after),
// min / median of 3 runs after settling (median peak in brackets), before -> after:
//   2/0 439 / 476 (1012) -> 357 / 404 (985), 2/1 656 / 738 (1223) -> 553 / 562 (1096),
//   10/0 771 / 809 (1306) -> 630 / 635 (1315), 10/5 977 / 1168 (1604) -> 1142 / 1365 (1731),
//   50/0 1409 / 1417 (2501) -> 1186 / 1266 (2344), 50/10 2287 / 2468 (2659) -> 1519 / 1603 (2213).
// The 10/5 case goes with the generation still running when it is read (its server's CPU time
// 60 to 78 s before, 78 to 83 s in the three after; a run near 83 s settles at 1.4 to 1.5 GiB):
// three more of each, alternating, gave before 1003 / 1008 (max 1071, 63 to 67 CPU-s), after
// 853 / 1028 (max 1521, 65 to 84 CPU-s); single runs gave 976 and 1523 with the trim alone. The
// first visit (FirstVisitBench, 2 cores, min / median of 3) is not slower, its hashes the same:
// content_cpu_s 13.61 / 13.65 -> 13.45 / 13.47, stripped_cpu_s 10.71 / 10.75 -> 10.82 / 10.83,
// second_cpu_s 2.12 / 2.17 -> 2.14 / 2.19. What the 10/5 allocator held 13 s into the settle
// (malloc_info): before, 120 arenas of 949 MiB, 222 MiB of them free in 811,850 blocks (holes of
// some 290 bytes between live blocks, which a trim cannot give back: one by hand then returned
// 39 MiB) and 221 MiB in blocks mapped one by one; with the trim alone 120 arenas of 923 MiB, 246
// free (a trim by hand 26 MiB); with both, 4 arenas of 688 MiB, 33 free, and 162 MiB mapped.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/BenchServerProcess.h"
#include "bench/PlainTerrainData.h"
#include "bench/SmokeRun.h"
#include "tests/support/ClientRequests.h"
#include "tests/support/DungeonVisit.h"
#include "tests/support/StationVisit.h"
#include "tests/support/SurfaceVisit.h"
#include "tools/TestClient.h"

namespace planet_memory_bench {

namespace {

constexpr int kWaitMs = 30 * 60 * 1000;
/// Players a row of the landing grid; one chunk (64 units) between neighbours.
constexpr int kGridWidth = 8;
constexpr double kSpacing = 64.0;
/// How long the landed players stand before the resident set is read: past the idle release of
/// the generated data (5 s) and a world tick's release sweep.
constexpr auto kSettle = std::chrono::seconds(15);

/// A line of /proc/PID/status ("VmRSS:", "VmHWM:") in bytes; 0 when unknown.
uint64_t StatusBytes(int64_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::stoull(line.substr(key.size())) * 1024;
    return 0;
}

/// Logs player `index` in as a new account and makes its character; 0 when that failed (`why`
/// says what). The client stays connected in `client`.
uint64_t NewCharacter(const bench::BenchServerProcess& server, int index, tools::TestClient& client, std::string& why) {
    using namespace ClientRequests;
    const std::string name = "Lander" + std::to_string(index);
    tools::ReceivedPacket_t packet;
    if (!client.Connect(server.Port(), 60000) || !client.SendPacket(0, PasswordLogin(name)) ||
        client.ReceiveType(13, packet, 60000) != tools::EReceive::Packet || ErrorCodeOf(packet) != 2u)
        return why = "no login", 0;
    if (!client.SendPacket(18, CreateCharacter(name, 100)) ||
        client.ReceiveType(17, packet, 60000) != tools::EReceive::Packet || packet.payload.size() < 8)
        return why = "no character", 0;
    return U64At(packet.payload, 0);
}

/// Lands player `index`, a new character, on the start planet at its grid place.
bool LandPlayer(const bench::BenchServerProcess& server, int index, tools::TestClient& client, std::string& why) {
    const uint64_t characterId = NewCharacter(server, index, client, why);
    if (characterId == 0)
        return false;
    const std::array<double, 2> place{SurfaceVisit::kContentPlace[0] + kSpacing * (index % kGridWidth),
                                      SurfaceVisit::kContentPlace[1] + kSpacing * (index / kGridWidth)};
    const std::optional<StationVisit::Aboard_t> landed =
        SurfaceVisit::LandOnStartPlanet(client, characterId, place, why, kWaitMs, [](const tools::ReceivedPacket_t&) {});
    return landed.has_value();
}

/// Lands player `index`, a new character, beside the sample dungeon and walks it through the
/// dungeon's portal, as the portal's black box does; alone, it gets a run of its own, whose id
/// goes to `run`.
bool DelvePlayer(const bench::BenchServerProcess& server, int index, tools::TestClient& client, std::string& why,
                 uint64_t& run) {
    const uint64_t characterId = NewCharacter(server, index, client, why);
    if (characterId == 0)
        return false;
    StationVisit::Aboard_t home;
    if (!StationVisit::EnterAboard(client, characterId, home, why, kWaitMs))
        return false;
    std::vector<DungeonVisit::DungeonRecord_t> dungeons;
    const auto collect = [&](const tools::ReceivedPacket_t& packet) {
        if (packet.type == 116)
            if (std::optional<DungeonVisit::DungeonRecord_t> record = DungeonVisit::DecodeDungeonRecord(packet.payload))
                dungeons.push_back(*record);
    };
    std::optional<StationVisit::Aboard_t> landed;
    std::optional<DungeonVisit::DungeonRecord_t> dungeon;
    DungeonVisit::LandBeside(client, home, collect, dungeons, landed, dungeon);
    if (!landed || !dungeon)
        return why = "not landed beside the dungeon", false;
    const DungeonVisit::Passage_t passage = DungeonVisit::BeamIntoPortal(client, *landed, dungeon->portal, collect);
    if (passage.instanceId == DungeonVisit::kOpenWorld)
        return why = "not sent into a run", false;
    // Placed in the run, a client asks for the chunk there and says it spawned in it.
    if (!client.SendPacket(8, ClientRequests::ChunkRequestAt(passage.placing)) ||
        !client.SendPacket(25, Wire().U32(2).bytes))
        return why = "no request in the run sent", false;
    run = passage.instanceId;
    return true;
}

void BM_Server_PlanetMemoryWithLandedPlayers(benchmark::State& state) {
    // The smoke run lands one player: the route, not the figures. Of the players, the last
    // `delvers` go into the dungeon instead of standing on the surface.
    const int players = int(bench::Size(state.range(0), 1));
    const int delvers = int(bench::Size(state.range(1), 0));
    for (auto _ : state) {
        bool prepared = false;
        bench::BenchServerProcess server(
            "tessaroth-planet-memory-",
            [&](const std::filesystem::path& work) {
                // The smoke run lands on the plain terrain: the same route at a small part of the
                // content's cost under the sanitizers.
                prepared = SurfaceVisit::FixStartPlanet(work) && (!bench::SmokeRun() || bench::StripContent(work));
                bench::WriteWorldConfig(work, bench::kManyNewPlayersConfig);
            },
            {"--seed", std::to_string(SurfaceVisit::kSurfaceSeed), "--gamemode", "2"});
        if (!prepared || !server.Ok()) {
            state.SkipWithError(prepared ? server.Error().c_str() : "the sample data has another shape");
            return;
        }
        std::fprintf(stderr, "planet memory: server pid %lld, %d players, %d of them into the dungeon\n",
                     static_cast<long long>(server.Pid()), players, delvers);
        const uint64_t before = StatusBytes(server.Pid(), "VmRSS:");
        std::vector<tools::TestClient> clients(static_cast<size_t>(players));
        std::vector<std::string> why(static_cast<size_t>(players));
        std::vector<uint64_t> runs(static_cast<size_t>(players), DungeonVisit::kOpenWorld);
        std::atomic<int> landed{0};
        const auto start = std::chrono::steady_clock::now();
        {
            std::vector<std::thread> threads;
            for (int i = 0; i < players; ++i)
                threads.emplace_back([&, i] {
                    const size_t at = size_t(i);
                    if (i >= players - delvers ? DelvePlayer(server, i, clients[at], why[at], runs[at])
                                               : LandPlayer(server, i, clients[at], why[at]))
                        ++landed;
                });
            for (std::thread& thread : threads)
                thread.join();
        }
        const double landingSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (landed.load() != players) {
            for (int i = 0; i < players; ++i)
                if (!why[size_t(i)].empty()) {
                    const std::string message = "player " + std::to_string(i) + ": " + why[size_t(i)];
                    state.SkipWithError(message.c_str());
                    return;
                }
            state.SkipWithError("a player did not land");
            return;
        }
        std::fprintf(stderr, "planet memory: %d players landed in %.1f s, settling\n", players, landingSeconds);
        // The players stand; what the server sends them meanwhile is read and dropped, so that
        // no connection's backlog holds the server's buffers.
        const auto settled = std::chrono::steady_clock::now() + (bench::SmokeRun() ? std::chrono::seconds(1) : kSettle);
        while (std::chrono::steady_clock::now() < settled)
            for (tools::TestClient& client : clients) {
                tools::ReceivedPacket_t packet;
                while (client.Receive(packet, 10) == tools::EReceive::Packet) {
                }
            }
        const uint64_t after = StatusBytes(server.Pid(), "VmRSS:");
        const uint64_t peak = StatusBytes(server.Pid(), "VmHWM:");
        // A heap profiler attached to the server is to see what it holds now: the line says when.
        std::fprintf(stderr, "planet memory: settled at %.0f MiB\n", double(after) / 1048576.0);
        constexpr double kMiB = 1048576.0;
        state.counters["rss_before_mib"] = double(before) / kMiB;
        state.counters["rss_mib"] = double(after) / kMiB;
        state.counters["peak_rss_mib"] = double(peak) / kMiB;
        state.counters["mib_per_player"] = (double(after) - double(before)) / kMiB / players;
        std::set<uint64_t> distinctRuns(runs.begin(), runs.end());
        distinctRuns.erase(DungeonVisit::kOpenWorld);
        state.counters["runs"] = double(distinctRuns.size());
        state.counters["landing_wall_s"] = landingSeconds;
        state.counters["server_cpu_s"] = server.CpuSeconds();
    }
}

} // namespace

/// Players landed, and how many of them go into the dungeon; the smoke run's first case alone.
void LandingCases(benchmark::internal::Benchmark* b) {
    b->Args({2, 0});
    if (bench::SmokeRun())
        return;
    for (const auto& [players, delvers] : std::initializer_list<std::pair<int64_t, int64_t>>{{2, 1}, {10, 0}, {10, 5},
                                                                                           {50, 0}, {50, 10}})
        b->Args({players, delvers});
}

BENCHMARK(BM_Server_PlanetMemoryWithLandedPlayers)
    ->Apply(LandingCases)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

} // namespace planet_memory_bench
