// Ship interiors: a chunk of the sample start ship loaded from its "shipterr" file (directory
// walk, block read, parse) and its sections generated, beside the plain read of the same block's
// bytes (the floor any loader pays), and the same for a dense chunk of 32 sections x 64 fills.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/Host.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/TerrainHosts.h"
#include "tests/universe/ShipTerrainFiles.h"
#include "universe/SpaceObjectTerrain.h"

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

BENCHMARK(BM_SampleShipChunkReadBytes);
BENCHMARK(BM_SampleShipChunkLoadAndGenerate);
BENCHMARK(BM_DenseShipChunkReadBytes);
BENCHMARK(BM_DenseShipChunkLoadAndGenerate);
BENCHMARK(BM_DenseShipSectionGenerate);

}  // namespace

} // namespace ship_terrain_bench
