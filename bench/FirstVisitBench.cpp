// A player's first visit to its start planet's surface, through the real server: the 3 x 3
// chunks around the start planet's first chunk asked at once on a fresh world, with all of the
// planet's content (points of interest, roads, terrain objects, quests). Beside it, in one run:
// - plain terrain: the same nine chunks of the same planet made in this process on one thread
//   from the first run's data copy (the heights and biomes of the one big chunk that holds them,
//   then each chunk's content, column data and sections of blocks, with no big-chunk step);
//   cpu_ratio is the content run's server processor time over that, the planet's generation
//   state (plain_setup_cpu_s, which the content run's server makes during the visit too)
//   included;
// - stripped: the server's visit to the biomes without their points of interest and terrain
//   objects (bench/PlainTerrainData.h), every big-chunk step still run;
// - the second visit: the first run's world after a restart, its chunks and big-chunk side files
//   read back, beside reading every file of the planet's folder alone (second_cpu_ratio).
// Each server run reports the wall time and the server's processor time from the first request
// to the last answer. The label holds a hash of every chunk answer and generated-content packet
// of the content run, so that two builds can be compared for the same generated world.
//
// Figures, Release, each run pinned to two cores (the server and the benchmark on the same two),
// load average about 11 on 15 cores, min / median of three runs, the same content_hash
// 39913a9dec108194 (objects type6=e8ac12558d9e671f) throughout:
//   before step 1's tiles from the summaries and step 2's reaching tunnels: content_cpu_s 13.44 /
//     13.56, content_wall_s 7.98 / 8.01, plain_cpu_s 0.47 / 0.47 with plain_setup_cpu_s 0.20 /
//     0.20, cpu_ratio 19.4 / 20.3; second_cpu_s 2.30 / 2.31, second_wall_s 1.71 / 1.76 beside
//     files_cpu_s 0.003 (0.53 MiB), second_cpu_ratio 732 / 789;
//   after: content_cpu_s 13.29 / 13.32, content_wall_s 7.95 / 7.96, cpu_ratio 18.4 / 20.1;
//     second_cpu_s 2.19 / 2.27, second_cpu_ratio 732 / 740.
// Of the content server's samples (perf, before): the generated data of the big chunks 31 %
// (105 blocks computed: the rows of the 13 x 13 beyond the pole need none), step 0 11 % (the
// cave walk 8 %), step 1 8.5 %, step 2 7.6 % (its tunnel boxes 6.5 %), the final step 3.4 %,
// steps 3 and 4 3 % each, page faults of new memory 13 % across all of them. The plain terrain
// computes one big chunk's data; the content run's 105 cost about six times the whole plain run
// by themselves. The second visit loads its 5 x 5 again (their data computed anew) and runs
// step 0 over its 3 x 3, since caves are not saved.
//
// Earlier figures, with the stripped run as the only plain one:
// Figures, Release, one run each on 15 cores that other builds kept at a load average of 20 to 30
// (the server's cached generated data is freed after 5 s unused, so a run slowed by the load
// computes some big chunks twice and its processor time grows with the wall time):
//   before the sliding neighbourhood count and the tile summaries: content_cpu_s=27.5
//     content_wall_s=14.0 plain_cpu_s=21.5 plain_wall_s=7.3 cpu_ratio=1.28;
//   after: content_cpu_s=22.8 content_wall_s=16.5 plain_cpu_s=18.2 plain_wall_s=7.7
//     cpu_ratio=1.25, the same content_hash (a run at a load of 30 to 40 gave
//     content_cpu_s=32.8 content_wall_s=53.9).
// Before and after a request holds the generated data its loads computed (and the column tops
// of the spawn search read on demand, the heights written in memory order), Release, two runs
// each, alternating, load average 16 to 50: content_cpu_s 25.4, 23.2 -> 22.8, 20.5;
// content_wall_s 14.9, 9.9 -> 7.8, 7.3; the same type7 and type8 hashes (caves, chunks; the
// objects' type6 hash changes from run to run with the order the big chunks are generated in).
// Of both runs' samples (perf), most go to the generated data of the 169 big chunks each
// request loads (the biome-noise heights, their cellular and gradient noise), which plain
// terrain computes as well; the steps' own work (step 1's tiles, the road grid, plant scatter)
// comes next.
// Before and after the cellular noise values shared between big chunks and the plant scatter's
// height reads, Release, load average 12 to 27, the same content_hash: content_cpu_s 21.5, 23.1
// -> 22.2, 18.0, 20.4, 19.7; plain_cpu_s 18.6, 18.6 -> 20.0, 17.0, 16.7, 19.1 (within the
// load's spread; the sanitizer build's creative landing box fell from 103 to 81-84 CPU-s).
// Of the content run's samples before (perf): the generated data 38-42 %, step 0's cave walk
// 10 %, step 1 8 %, step 2 8 %, steps 3 and 4 2.5 % each, terrain objects 4 %, the final
// step's quests 2 %, page faults of new memory about 8 %, chunk initialisation and answers
// under 1 %.
// When step 1 came to weigh the points of interest by the planet's running count and to draw
// everything from the big chunk's one generator, the world changed: content_hash 39913a9dec108194
// -> 9d656a635d425fb4 (sanitizer build, two runs each; type6, the objects, e8ac12558d9e671f ->
// ff25101374216be7; the caves' type7 and the chunks' type8 stayed).
#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bench/BenchServerProcess.h"
#include "bench/ChunkSections.h"
#include "bench/PlainTerrainData.h"
#include "bench/SmokeRun.h"
#include "core/Host.h"
#include "core/SectorInfo.h"
#include "items/ItemDefinitions.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/planet/BiomeTable.h"
#include "terrain/planet/NoiseCaches.h"
#include "terrain/planet/PlanetTerrain.h"
#include "terrain/planet/PlanetTerrainFactory.h"
#include "terrain/planet/PlanetType.h"
#include "tests/support/ClientRequests.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/support/StationVisit.h"
#include "tests/support/SurfaceVisit.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/terrain/planet/PlacedObjects.h"
#include "tools/TestClient.h"
#include "universe/Sector.h"
#include "universe/SpaceObject.h"
#include "universe/SpaceTypePicks.h"

namespace first_visit_bench {

namespace {

/// The chunk in the middle of the nine (counted in chunks): the first chunk the start planet's
/// benchmarks ask for.
constexpr int64_t kMiddleX = 14, kMiddleZ = 14;
constexpr int kWaitMs = 30 * 60 * 1000;

struct VisitFigures_t {
    double wallSeconds = 0, cpuSeconds = 0;
    uint64_t hash = 0;
    /// The hash of each packet type's payloads alone: which part of the world differs.
    std::map<int32_t, uint64_t> typeHashes;
};

uint64_t Fnv1a(uint64_t hash, const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes)
        hash = (hash ^ b) * 0x100000001b3ull;
    return hash;
}

/// The chunks asked around the middle one on each side: the smoke run asks for the middle one alone.
int64_t Reach() { return bench::SmokeRun() ? 0 : 1; }

/// Logs a new player in, enters its ship and asks for the nine chunks at once (again every
/// second while the planet has not joined the player's terrains yet); the figures from the
/// first request to the ninth answer. Nothing when something did not come (`why` says what).
/// `characterId` 0 makes a new character (and returns its id there); else the visit enters that one.
std::optional<VisitFigures_t> Visit(const bench::BenchServerProcess& server, std::string& why, uint64_t& characterId) {
    using namespace ClientRequests;
    tools::TestClient client;
    tools::ReceivedPacket_t packet;
    if (!client.Connect(server.Port(), 60000) || !client.SendPacket(0, PasswordLogin("Surveyor")) ||
        client.ReceiveType(13, packet, 60000) != tools::EReceive::Packet || ErrorCodeOf(packet) != 2u)
        return why = "no login", std::nullopt;
    if (characterId == 0) {
        if (!client.SendPacket(18, CreateCharacter("Surveyor", 100)) ||
            client.ReceiveType(17, packet, 60000) != tools::EReceive::Packet || packet.payload.size() < 8)
            return why = "no character", std::nullopt;
        characterId = U64At(packet.payload, 0);
    }
    // Spawned aboard, as a player is before it asks for the planet's ground.
    StationVisit::Aboard_t home;
    if (!StationVisit::EnterAboard(client, characterId, home, why, 60000))
        return std::nullopt;
    const std::optional<std::vector<uint8_t>> place = Wire()
                                                          .U64(uint64_t(home.sector.x))
                                                          .U64(uint64_t(home.sector.y))
                                                          .U64(uint64_t(home.sector.z))
                                                          .U64(home.object)
                                                          .bytes;
    auto request = [&](int64_t x, int64_t z) {
        std::vector<uint8_t> bytes = Wire().I64(64 * x).I64(64 * z).bytes;
        bytes.insert(bytes.end(), place->begin(), place->end());
        return bytes;
    };
    std::set<std::pair<int64_t, int64_t>> answered;
    std::map<int32_t, std::set<std::vector<uint8_t>>> seen;
    VisitFigures_t figures;
    const double cpuStart = server.CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const auto giveUp = start + std::chrono::milliseconds(kWaitMs);
    auto lastAnswer = start;
    const int64_t reach = Reach();
    const size_t asked = size_t((2 * reach + 1) * (2 * reach + 1));
    while (answered.size() < asked && std::chrono::steady_clock::now() < giveUp) {
        for (int64_t x = kMiddleX - reach; x <= kMiddleX + reach; ++x)
            for (int64_t z = kMiddleZ - reach; z <= kMiddleZ + reach; ++z)
                if (!answered.count({x, z}) && !client.SendPacket(8, request(x, z)))
                    return why = "a request was not sent", std::nullopt;
        const auto retry = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (answered.size() < asked && std::chrono::steady_clock::now() < retry) {
            const tools::EReceive got = client.Receive(packet, 200);
            if (got == tools::EReceive::Closed)
                return why = "the server closed the connection", std::nullopt;
            if (got != tools::EReceive::Packet || (packet.type != 6 && packet.type != 7 && packet.type != 8))
                continue;
            seen[packet.type].insert(packet.payload);
            if (packet.type == 8 && packet.payload.size() >= 16) {
                answered.insert({int64_t(U64At(packet.payload, 0)) / 64, int64_t(U64At(packet.payload, 8)) / 64});
                lastAnswer = std::chrono::steady_clock::now();
            }
        }
    }
    figures.cpuSeconds = server.CpuSeconds() - cpuStart;
    figures.wallSeconds = std::chrono::duration<double>(lastAnswer - start).count();
    if (answered.size() < asked)
        return why = "only " + std::to_string(answered.size()) + " of the " + std::to_string(asked) + " chunks answered",
               std::nullopt;
    // The generated content the answers bring after them, until none has come for a while (the
    // server keeps sending other packets all along); outside the figures.
    // The smoke run's hash means nothing: a shorter quiet spell ends it.
    const auto quietSpell = std::chrono::seconds(bench::SmokeRun() ? 1 : 5);
    for (auto quiet = std::chrono::steady_clock::now() + quietSpell; std::chrono::steady_clock::now() < quiet;) {
        const tools::EReceive got = client.Receive(packet, 1000);
        if (got == tools::EReceive::Closed)
            break;
        if (got == tools::EReceive::Packet && (packet.type == 6 || packet.type == 7 || packet.type == 8)) {
            seen[packet.type].insert(packet.payload);
            quiet = std::chrono::steady_clock::now() + quietSpell;
        }
    }
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const auto& [type, payloads] : seen) {
        uint64_t ofType = 0xcbf29ce484222325ull;
        for (const std::vector<uint8_t>& payload : payloads) {
            hash = Fnv1a(hash * 31 + uint64_t(type), payload);
            ofType = Fnv1a(ofType, payload);
        }
        figures.typeHashes[type] = ofType;
    }
    figures.hash = hash;
    return figures;
}

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

/// The biomes name blocks by item; the items' loot lists do not matter to the ground.
struct NoLootLists final : LootListHost {
    std::shared_ptr<const LootList_t> ParseLootList(pugi::xml_node) override { return {}; }
};

struct PlainFigures_t {
    /// The planet's generation state (noise set-up, biome grid), made once per planet.
    double setupCpuSeconds = 0;
    /// The big chunk's heights and biomes, then the nine chunks' content, column data and sections.
    double wallSeconds = 0, cpuSeconds = 0;
    size_t sectionsWithContent = 0;
};

/// The same nine chunks of the same start planet as plain terrain, in this process on one
/// thread: the heights and biomes of the one big chunk that holds them, then for each chunk its
/// content (no caves, points of interest or objects: no big-chunk step has run), its column data
/// and its 32 sections of blocks, as the chunk pipeline makes them. The planet is the content
/// run's: its data copy under `work` (with the noise caches the server built there), the sector
/// drawn as the server draws it on a fresh world. Nothing when something is missing (`why`).
std::optional<PlainFigures_t> PlainNineChunks(const std::filesystem::path& work, std::string& why) {
    const std::string data = (work / "data").string() + "/";
    CoreTestHosts core;
    TerrainStandIns standIns;
    NoPlanetObjects objects;
    const ScopedHost<PlanetChunkObjectsHost> objectsHost{objects};
    // The game data's tables are the process's own: loaded once.
    static const bool loaded = [&] {
        NoLootLists lootLists;
        const ScopedHost<LootListHost> lootListHost(lootLists);
        ItemManager::Initialize1(data);
        NoiseCaches::LoadOrBuildDistanceNoise(data + "cache/");
        NoiseCaches::LoadOrBuildRiverNoise(data + "cache/");
        NoiseCaches::LoadOrBuildBlockNoise(data + "cache/");
        NoiseCaches::LoadOrBuildCaveNoise(data + "cache/");
        TempFolder types("tessaroth-first-visit-types-");
        std::filesystem::create_directories(types.Dir() / "planettypes");
        std::filesystem::copy_file(data + "planettypes.xml", types.Dir() / "planettypes" / "0_6.xml");
        return LoadBiomeFile(data + "biomes.xml", BiomeTable::Get(), &ItemManager::GetItem) &&
               LoadPlanetTypes(types.Path("planettypes") + "/", {CurrentPlanetTypeSet()}, BiomeTable::Get(), data,
                               PlanetTypeTables::Get());
    }();
    if (!loaded)
        return why = "the data copy's biomes or planet types did not load", std::nullopt;

    SpaceTypeTablePicks picks(PlanetTypeTables::Get());
    const ScopedHost<SpaceTypePickHost> pickHost(picks);
    Sector sector({SurfaceVisit::kFixedStartSector[0], SurfaceVisit::kFixedStartSector[1], SurfaceVisit::kFixedStartSector[2]});
    sector.Generate(0, SurfaceVisit::kSurfaceSeed);
    const auto* planet = dynamic_cast<const Planet*>(sector.GetObject(SurfaceVisit::kFixedStartObject));
    if (!planet || planet->GetPlanetData().type.id != SurfaceVisit::kFixedStartType)
        return why = "the sector's start planet is another", std::nullopt;
    const PlanetInit_t& drawn = planet->GetPlanetData();
    TempFolder folder("tessaroth-first-visit-plain-");
    PlanetTerrainParams_t params;
    params.seeds = drawn.terrainSeeds;
    params.terrainSize = drawn.terrainSize;
    params.temperature = drawn.temperature;
    params.folder = folder.Path("") + "/";
    params.location = planet->GetLocationKey();
    params.index = params.location.y;
    params.type = FindPlanetTypeDefinition(drawn.type.file, drawn.type.id);
    params.minLevel = drawn.minLevel;
    params.maxLevel = drawn.maxLevel;
    const SharedPointer<Terrain> made = PlanetTerrain::Create(params);
    auto* terrain = dynamic_cast<PlanetTerrain*>(made.get());
    if (!terrain)
        return why = "no planet terrain", std::nullopt;

    PlainFigures_t figures;
    const double setupStart = ProcessCpuSeconds();
    benchmark::DoNotOptimize(&terrain->GetNoiseSet());
    figures.setupCpuSeconds = ProcessCpuSeconds() - setupStart;

    QueueThreadMemory_t memory;
    Terrain::GenerationWorkspace_t workspace;
    std::array<std::unique_ptr<Terrain::FullChunk_t>, 2> buffers;
    const double cpuStart = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    Terrain::BigChunkContainer_t bigChunk;
    bigChunk.key = terrain->GetBigChunkKey({64 * kMiddleX, 64 * kMiddleZ});
    terrain->LoadBigChunkContainer(bigChunk, memory, 0xF0);
    for (auto& buffer : buffers) {
        buffer = std::make_unique<Terrain::FullChunk_t>();
        buffer->bigChunk = &bigChunk;
        buffer->terrain = terrain;
    }
    Terrain::BigChunkContainer_t* around[] = {&bigChunk};
    const int64_t reach = Reach();
    for (int64_t x = kMiddleX - reach; x <= kMiddleX + reach; ++x)
        for (int64_t z = kMiddleZ - reach; z <= kMiddleZ + reach; ++z) {
            const Terrain::ChunkKey_t key{64 * x, 64 * z};
            if (terrain->GetBigChunkKey(key) != bigChunk.key)
                return why = "the nine chunks lie in more than one big chunk", std::nullopt;
            SharedMutex stripe;
            Terrain::ChunkContainer_t chunk{stripe, stripe};
            terrain->BuildChunkContainer(chunk, around, memory, workspace, key, 3);
            figures.sectionsWithContent +=
                bench::GenerateChunkSections(*terrain, memory, workspace, buffers, chunk, key, [](int64_t, auto&, bool) {});
        }
    figures.cpuSeconds = ProcessCpuSeconds() - cpuStart;
    figures.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (figures.sectionsWithContent == 0)
        return why = "the plain chunks hold nothing", std::nullopt;
    return figures;
}

/// What the second visit reads from the planet's folder, read alone: every file of the folder
/// `planet` (the nine chunks' files, the big chunks' side files, the planet's records), their
/// bytes into memory, in this process. The processor and wall seconds, and the bytes.
struct FileReading_t {
    double wallSeconds = 0, cpuSeconds = 0;
    uint64_t bytes = 0;
};
FileReading_t ReadPlanetFiles(const std::filesystem::path& planet) {
    FileReading_t reading;
    const double cpuStart = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::vector<char> buffer;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(planet, error)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream file(entry.path(), std::ios::binary);
        buffer.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        benchmark::DoNotOptimize(buffer.data());
        reading.bytes += buffer.size();
    }
    reading.cpuSeconds = ProcessCpuSeconds() - cpuStart;
    reading.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return reading;
}

/// Both visits on worlds of the same seed whose data leaves one start planet.
void BM_Server_FirstVisitNineChunks(benchmark::State& state) {
    for (auto _ : state) {
        std::optional<VisitFigures_t> runs[2], second;
        std::optional<PlainFigures_t> plainTerrain;
        FileReading_t files;
        TempFolder kept("tessaroth-first-visit-world-");
        const std::filesystem::path saves = kept.Dir() / "saves";
        uint64_t characterId = 0;
        // The smoke run visits the plain terrain alone: the same visit at a small part of the
        // content's cost under the sanitizers.
        const int first = bench::SmokeRun() ? 1 : 0;
        // Run 2: the first run's world again after a restart, its chunks and side files read back.
        for (int run = first; run < 3; ++run) {
            const bool plain = run == 1;
            bool prepared = false;
            bench::BenchServerProcess server(
                "tessaroth-first-visit-",
                [&](const std::filesystem::path& work) {
                    prepared = SurfaceVisit::FixStartPlanet(work) && (!plain || bench::StripContent(work));
                    if (run == 2)
                        std::filesystem::copy(saves, work / "saves", std::filesystem::copy_options::recursive);
                },
                {"--seed", std::to_string(SurfaceVisit::kSurfaceSeed)});
            if (!prepared || !server.Ok()) {
                state.SkipWithError(prepared ? server.Error().c_str() : "the sample data has another shape");
                return;
            }
            std::string why;
            uint64_t newCharacter = 0;
            std::optional<VisitFigures_t>& figures = run == 2 ? second : runs[run];
            figures = Visit(server, why, run == 2 ? characterId : newCharacter);
            if (!figures) {
                state.SkipWithError(why.c_str());
                return;
            }
            if (run == first) {
                // On the planet of the first run, once its server no longer takes processor time;
                // its world (saved when the server stops) is kept for the second visit.
                server.Stop();
                characterId = newCharacter;
                std::filesystem::copy(server.WorkFolder() / "saves", saves, std::filesystem::copy_options::recursive);
                plainTerrain = PlainNineChunks(server.WorkFolder(), why);
                if (!plainTerrain) {
                    state.SkipWithError(why.c_str());
                    return;
                }
                const std::filesystem::path planet = saves / "default" /
                                                     ("Sector_" + std::to_string(SurfaceVisit::kFixedStartSector[0]) + "_" +
                                                      std::to_string(SurfaceVisit::kFixedStartSector[1]) + "_" +
                                                      std::to_string(SurfaceVisit::kFixedStartSector[2])) /
                                                     ("Planet_" + std::to_string(SurfaceVisit::kFixedStartObject));
                files = ReadPlanetFiles(planet);
                if (files.bytes == 0) {
                    state.SkipWithError("the first visit left no files in its planet's folder");
                    return;
                }
                // The smoke run's second visit is its first planet's again: the stripped one.
                if (bench::SmokeRun())
                    break;
            }
        }
        if (second) {
            state.counters["second_wall_s"] = second->wallSeconds;
            state.counters["second_cpu_s"] = second->cpuSeconds;
            state.counters["files_cpu_s"] = files.cpuSeconds;
            state.counters["files_wall_s"] = files.wallSeconds;
            state.counters["files_mib"] = double(files.bytes) / (1024.0 * 1024.0);
            state.counters["second_cpu_ratio"] = second->cpuSeconds / std::max(files.cpuSeconds, 1e-6);
        }
        if (runs[0]) {
            state.counters["content_wall_s"] = runs[0]->wallSeconds;
            state.counters["content_cpu_s"] = runs[0]->cpuSeconds;
        }
        // The server's visit to the biomes without points of interest and terrain objects: every
        // big-chunk step still runs.
        state.counters["stripped_wall_s"] = runs[1]->wallSeconds;
        state.counters["stripped_cpu_s"] = runs[1]->cpuSeconds;
        state.counters["plain_wall_s"] = plainTerrain->wallSeconds;
        state.counters["plain_cpu_s"] = plainTerrain->cpuSeconds;
        state.counters["plain_setup_cpu_s"] = plainTerrain->setupCpuSeconds;
        // Content against plain terrain with the planet's generation state, which the content
        // run's server makes during the visit too.
        if (runs[0]) {
            state.counters["cpu_ratio"] =
                runs[0]->cpuSeconds / (plainTerrain->cpuSeconds + plainTerrain->setupCpuSeconds);
            state.counters["stripped_cpu_ratio"] = runs[0]->cpuSeconds / runs[1]->cpuSeconds;
        }
        // The hashes of the content run; of the plain run in the smoke run.
        const VisitFigures_t& hashed = runs[0] ? *runs[0] : *runs[1];
        std::string label;
        char part[64];
        std::snprintf(part, sizeof part, "%s_hash=%016llx", runs[0] ? "content" : "plain",
                      static_cast<unsigned long long>(hashed.hash));
        label += part;
        for (const auto& [type, hash] : hashed.typeHashes) {
            std::snprintf(part, sizeof part, " type%d=%016llx", type, static_cast<unsigned long long>(hash));
            label += part;
        }
        state.SetLabel(label);
    }
}
BENCHMARK(BM_Server_FirstVisitNineChunks)->Iterations(bench::Iterations(1))->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

} // namespace first_visit_bench
