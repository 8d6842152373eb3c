// Ship interiors: a chunk of the sample start ship loaded from its "shipterr" file (directory
// walk, block read, parse) and its sections generated, beside the plain read of the same block's
// bytes (the floor any loader pays), and the same for a dense chunk of 32 sections x 64 fills;
// and a ship's interior made as a player's entry makes it: a new ship of the sample type whose
// nine chunks round the origin are loaded through the terrain, beside another ship of the type;
// and the same for a station of the sample type, the nine chunks round its entrance.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/Host.h"
#include "core/Settings.h"
#include "core/TickEvent.h"
#include "items/ItemDefinitions.h"
#include "terrain/planet/BiomeTable.h"
#include "terrain/planet/PlanetType.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/TerrainHosts.h"
#include "tests/items/ItemTestSupport.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/universe/ShipTerrainFiles.h"
#include "universe/SpaceObjectTerrain.h"
#include "world/npcs/definitions/Species.h"

namespace ship_terrain_bench {

namespace {

std::string SampleShipPath() { return std::string(TESSAROTH_SOURCE_DIR) + "/data/ships/settler-shuttle.shipterr"; }

/// The model items a section's generation asks for, read from the item table as the server's
/// stand-in does.
struct ModelItems {
    ItemTableModelItems items;
    ScopedHost<ModelItemHost> host{items};
};

/// A folder for the terrain's save files and the dense file; removed with the object.
struct ShipBenchFolder : TempFolder {
    ShipBenchFolder() : TempFolder("tessaroth-shipterr-bench-") { std::filesystem::create_directories(Dir() / "save"); }
    std::string SaveFolder() const { return (Dir() / "save").string() + "/"; }
    /// A version 4 file with one chunk at (0, 0) whose 32 sections hold 64 box fills each.
    std::string WriteDense() const {
        ShipChunkSectionSpec dense;
        for (int f = 0; f < 64; ++f)
            dense.fills.push_back({uint32_t(0x20000001u + f), uint8_t(1 + 2 * f), 1, 1, 2, 64, 128});
        std::vector<std::pair<int, ShipChunkSectionSpec>> sections;
        for (int s = 0; s < 32; ++s)
            sections.emplace_back(s, dense);
        Put("dense.shipterr", ShipTerrainWithChunks(4, {}, {ShipChunkEntrySpec{.block = ShipChunkBlock(false, sections)}}));
        return Path("dense.shipterr");
    }
};

/// The peer: open the file, find the block through the directory and read its bytes.
void ReadChunkBytes(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        const auto size = uint64_t(in.tellg());
        in.seekg(0);
        ShipTerrainHeader_t header;
        ReadShipTerrainHeader(in, header);
        std::map<std::string, ShipTerrainPoint> points;
        ReadShipTerrainRecords(in, header, points);
        ShipTerrainChunkPlace_t place;
        FindShipTerrainChunk(in, header, int64_t(in.tellg()), {0, 0}, size, place);
        std::vector<char> bytes(place.length);
        in.seekg(std::streamoff(place.offset));
        in.read(bytes.data(), std::streamsize(bytes.size()));
        benchmark::DoNotOptimize(bytes.data());
    }
}

/// Loading the chunk's content and generating all 32 sections, as building the chunk does.
void LoadAndGenerateChunk(benchmark::State& state, const std::string& path) {
    ModelItems modelItems;
    ShipBenchFolder folder;
    SpaceStationTerrain terrain(folder.SaveFolder(), path, {{0, 0, 0}, 1});
    Terrain::FullChunk_t buffer;
    buffer.terrain = &terrain;
    uint64_t filled = 0;
    for (auto _ : state) {
        SpaceObjectTerrain::ChunkContainerSpaceObject_t container;
        terrain.LoadChunkContent({0, 0}, container);
        for (int64_t s = 0; s < 32; ++s) {
            buffer.origin = {0, s * 64, 0};
            filled += terrain.FillSection(buffer, buffer.origin, &container);
        }
        benchmark::DoNotOptimize(buffer.cells.data());
    }
    state.counters["filledSections"] = double(filled) / double(state.iterations());
}

void BM_SampleShipChunkReadBytes(benchmark::State& state) { ReadChunkBytes(state, SampleShipPath()); }
void BM_SampleShipChunkLoadAndGenerate(benchmark::State& state) { LoadAndGenerateChunk(state, SampleShipPath()); }
void BM_DenseShipChunkReadBytes(benchmark::State& state) {
    ShipBenchFolder folder;
    ReadChunkBytes(state, folder.WriteDense());
}
void BM_DenseShipChunkLoadAndGenerate(benchmark::State& state) {
    ShipBenchFolder folder;
    LoadAndGenerateChunk(state, folder.WriteDense());
}

/// One section's generation alone (the dense chunk's section 0).
void BM_DenseShipSectionGenerate(benchmark::State& state) {
    ModelItems modelItems;
    ShipBenchFolder folder;
    const std::string path = folder.WriteDense();
    SpaceStationTerrain terrain(folder.SaveFolder(), path, {{0, 0, 0}, 1});
    SpaceObjectTerrain::ChunkContainerSpaceObject_t container;
    terrain.LoadChunkContent({0, 0}, container);
    Terrain::FullChunk_t buffer;
    buffer.terrain = &terrain;
    buffer.origin = {0, 0, 0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(terrain.FillSection(buffer, buffer.origin, &container));
        benchmark::DoNotOptimize(buffer.cells.data());
    }
}

/// The world folder the ships of the entry benchmark save under, set for its run.
struct BenchWorldFolder {
    explicit BenchWorldFolder(const std::string& path) : before(ServerSettings::Options()) {
        FirstPassOptions options = before;
        options.worldFolder = path + "/";
        ServerSettings::Store(options, config);
    }
    ~BenchWorldFolder() { ServerSettings::Store(before, config); }
    const FirstPassOptions before;
    const ServerConfig config = ServerSettings::Config();
};

/// A ship of the sample type as the server makes one for a player: its own terrain, whose
/// chunks the chunk pipeline builds and generates section by section.
SharedPointer<Terrain> NewSampleShip(uint64_t index) {
    SharedPointer<Terrain> ship = ShipTerrains::Create(SampleShipPath(), index, false);
    ship->fileTickEvent = [](const SharedPointer<TickEvent>&, TIME) {};
    return ship;
}

/// Loads the nine chunks round the origin (those a player standing in the ship has loaded); the
/// sections that hold bricks.
int LoadEntryChunks(Terrain& ship) {
    int withBricks = 0;
    for (int64_t x = -64; x <= 64; x += 64)
        for (int64_t z = -64; z <= 64; z += 64) {
            Terrain::ChunkContainer_t* chunk = ship.GetChunk({x, z}, {.load = true, .requireComplete = true});
            if (!chunk)
                continue;
            for (const Terrain::Section_t& section : chunk->phaseCopies.begin()->second.sections)
                withBricks += section.bricks != nullptr;
        }
    return withBricks;
}

/// One player's ship interior made on entry: a new ship of the sample type and its nine chunks,
/// while another ship of the type is loaded (as on a server where players share a start ship).
void BM_SampleShipEntryChunks(benchmark::State& state) {
    CoreTestHosts core;
    TerrainStandIns standIns;
    ShipBenchFolder folder;
    const BenchWorldFolder world{folder.SaveFolder()};
    const SharedPointer<Terrain> resident = NewSampleShip(1);
    const int residentBricks = LoadEntryChunks(*resident);
    int withBricks = 0;
    uint64_t index = 2;
    for (auto _ : state) {
        SharedPointer<Terrain> ship = NewSampleShip(index++);
        withBricks = LoadEntryChunks(*ship);
        state.PauseTiming();
        ship.Reset();
        state.ResumeTiming();
    }
    state.counters["sectionsWithBricks"] = double(withBricks);
    state.counters["residentSectionsWithBricks"] = double(residentBricks);
}

/// A station of the sample type as the server makes one: its own terrain and save folder, and
/// the type's spawn table when given.
SharedPointer<Terrain> NewSampleStation(const ShipBenchFolder& folder, uint64_t index,
                                        const StationSpawns* spawns = nullptr) {
    SharedPointer<Terrain> station(new SpaceStationTerrain(folder.SaveFolder() + "station" + std::to_string(index) + "/",
                                                           std::string(TESSAROTH_SOURCE_DIR) + "/data/station_small",
                                                           {{0, 0, 0}, index}, spawns));
    station->SetSelf(station);
    station->fileTickEvent = [](const SharedPointer<TickEvent>&, TIME) {};
    return station;
}

/// The nine chunks round the station's entrance, where a visitor lands; the sections that hold
/// bricks, and in `records` the spawn records the chunks hold.
int LoadStationEntryChunks(Terrain& station, size_t& records) {
    records = 0;
    const SpaceObjectTerrain::Marker_t& entrance =
        static_cast<const SpaceStationTerrain&>(station).GetMarkers().at("Entrance");
    const Terrain::ChunkKey_t centre = station.GetChunkKey(entrance.x * 0.5, entrance.z * 0.5);
    int withBricks = 0;
    for (int64_t x = -64; x <= 64; x += 64)
        for (int64_t z = -64; z <= 64; z += 64) {
            Terrain::ChunkContainer_t* chunk =
                station.GetChunk({centre.x + x, centre.y + z}, {.load = true, .requireComplete = true});
            if (!chunk)
                continue;
            records += station.GetBigChunkRecordsA(*chunk).size();
            for (const Terrain::Section_t& section : chunk->phaseCopies.begin()->second.sections)
                withBricks += section.bricks != nullptr;
        }
    return withBricks;
}

/// The sample data a station's guards need, loaded as the server loads it: the items, the
/// biomes, the planet types with the station type's spawn table, the species with their models.
struct SampleStationData {
    SampleStationData() {
        ItemManager::Reset();
        const std::string data = std::string(TESSAROTH_SOURCE_DIR) + "/data/";
        ItemManager::Initialize1(data);
        loaded = LoadBiomeFile(data + "biomes.xml", biomes, &ItemManager::GetItem);
        std::filesystem::create_directories(folder.Dir() / "planettypes");
        std::filesystem::copy_file(data + "planettypes.xml", folder.Dir() / "planettypes/0_6.xml");
        loaded = loaded && LoadPlanetTypes(folder.Path("planettypes") + "/", {{{0, 6}}}, biomes, data, planets);
        std::vector<std::function<void()>> deferred;
        loaded = loaded && Species::Initialize(deferred, data, biomes, planets) && !planets.StationSpawnTable.empty();
    }
    ~SampleStationData() {
        Species::ClearAll();
        ItemManager::Reset();
    }
    EmptyLootLists lootLists;
    ScopedHost<LootListHost> lootListHost{lootLists};
    TempFolder folder{"tessaroth-station-bench-"};
    BiomeTable biomes;
    PlanetTypeTables planets;
    bool loaded = false;
};

/// A station's interior made ready for a visitor: a new station of the sample type and the nine
/// chunks round its entrance, while another station of the type is loaded; with range(0) its
/// guards (the type's spawn table) are placed as well.
void BM_SampleStationEntryChunks(benchmark::State& state) {
    CoreTestHosts core;
    TerrainStandIns standIns;
    ShipBenchFolder folder;
    const BenchWorldFolder world{folder.SaveFolder()};
    std::optional<SampleStationData> data;
    const StationSpawns* spawns = nullptr;
    if (state.range(0)) {
        data.emplace();
        if (!data->loaded) {
            state.SkipWithError("the sample data did not load");
            return;
        }
        spawns = &data->planets.StationSpawnTable.at(0);
    }
    const SharedPointer<Terrain> resident = NewSampleStation(folder, 1, spawns);
    size_t records = 0;
    const int residentBricks = LoadStationEntryChunks(*resident, records);
    int withBricks = 0;
    uint64_t index = 2;
    for (auto _ : state) {
        SharedPointer<Terrain> station = NewSampleStation(folder, index++, spawns);
        withBricks = LoadStationEntryChunks(*station, records);
        state.PauseTiming();
        station.Reset();
        state.ResumeTiming();
    }
    state.counters["sectionsWithBricks"] = double(withBricks);
    state.counters["residentSectionsWithBricks"] = double(residentBricks);
    state.counters["spawnRecords"] = double(records);
}

BENCHMARK(BM_SampleShipChunkReadBytes);
BENCHMARK(BM_SampleShipChunkLoadAndGenerate);
BENCHMARK(BM_DenseShipChunkReadBytes);
BENCHMARK(BM_DenseShipChunkLoadAndGenerate);
BENCHMARK(BM_DenseShipSectionGenerate);
BENCHMARK(BM_SampleShipEntryChunks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SampleStationEntryChunks)->ArgName("guards")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

} // namespace ship_terrain_bench
