// Ship interiors: a chunk of the sample start ship loaded from its "shipterr" file (directory
// walk, block read, parse) and its sections generated, beside the plain read of the same block's
// bytes (the floor any loader pays), and the same for a dense chunk of 32 sections x 64 fills.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/ByteWriter.h"
#include "terrain/TerrainGeneration.h"
#include "universe/SpaceObjectTerrain.h"

namespace {

std::string SampleShipPath() { return std::string(TESSAROTH_SOURCE_DIR) + "/data/ships/settler-shuttle.shipterr"; }

/// A folder for the terrain's save files and the dense file; removed with the object.
struct ShipBenchFolder {
    std::filesystem::path dir;
    ShipBenchFolder() {
        dir = std::filesystem::temp_directory_path() / ("tessaroth-shipterr-bench-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(dir / "save");
    }
    ~ShipBenchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    /// A version 4 file with one chunk at (0, 0) whose 32 sections hold 64 box fills each.
    std::string WriteDense() const {
        std::vector<uint8_t> block;
        Network::ByteWriter b(block);
        for (int s = 0; s < 32; ++s) {
            b.Put(uint32_t(64));
            for (int f = 0; f < 64; ++f)
                b.Put(uint32_t(0x20000001u + f)).Put(uint8_t(1 + 2 * f)).Put(uint8_t(1)).Put(uint8_t(1))
                    .Put(uint8_t(2)).Put(uint8_t(64)).Put(uint8_t(128));
            b.Put(uint32_t(0));
        }
        b.Put(uint32_t(0));
        std::vector<uint8_t> file;
        Network::ByteWriter w(file);
        w.Bytes("shipterr", 8).Put(uint32_t(4)).Put(uint64_t(1)).Put(uint64_t(0));
        w.Put(int64_t(0)).Put(int64_t(0)).Put(uint64_t(28 + 40)).Put(uint64_t(block.size())).Put(uint64_t(0));
        w.Bytes(block.data(), block.size());
        const std::string path = (dir / "dense.shipterr").string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        return path;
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
    ShipBenchFolder folder;
    SpaceStationTerrain terrain((folder.dir / "save").string() + "/", path, {{0, 0, 0}, 1});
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
    ShipBenchFolder folder;
    const std::string path = folder.WriteDense();
    SpaceStationTerrain terrain((folder.dir / "save").string() + "/", path, {{0, 0, 0}, 1});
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
