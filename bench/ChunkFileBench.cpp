// Chunk files and terrain saves: parsing a 1 MiB chunk file, normalising and compacting 10,000
// single-cell edits and a chunk of 128^3 boxes, loading such a chunk, saving a 1.1 MB chunk just
// edited and unchanged since its last save (in place, and as the periodic save encodes it
// outside the chunk's stripes), zstd at level 3 on the same chunk's file as their peer, and the
// periodic save of 1,000 loaded chunks (their files synced together before they take their
// places) beside the same files written and synced one by one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "bench/SmokeRun.h"
#include "core/TickEvent.h"
#include "terrain/ChunkChanges.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainSaving.h"
#include "terrain/TerrainSection.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/terrain/FlatTerrain.h"

#ifdef TESSAROTH_HAVE_ZSTD
#include <zstd.h>
#endif

namespace chunk_file_bench {

namespace {

// The server's stand-ins for the terrain's hosts, for the whole program.
const TerrainStandIns standIns;

using Chunk = Terrain::ChunkContainer_t;

std::unique_ptr<Chunk> NewChunk(Terrain::ChunkKey_t key = {0, 0}) {
    // A chunk made outside a terrain's map brings its own stripe.
    static SharedMutex ownStripe;
    auto chunk = std::make_unique<Chunk>(ownStripe, ownStripe);
    chunk->key = key;
    chunk->phaseCopies.try_emplace(0);
    chunk->state = Chunk::kStateComplete;
    return chunk;
}

/// A complete chunk of one phase copy in the terrain's chunk map, with the terrain's stripes.
Chunk& AddCompleteChunk(FlatTerrain& terrain, const Terrain::ChunkKey_t& key) {
    const uint32_t stripe = TerrainRecords::GetChunkStripe(key);
    Chunk& chunk = terrain.chunks
                       .try_emplace(Terrain::ChunkMapKey_t{key, Terrain::kOpenWorld},
                                    terrain.chunkEntityMutexes[stripe], terrain.chunkBlockMutexes[stripe])
                       .first->second;
    chunk.key = key;
    chunk.phaseCopies.try_emplace(0);
    chunk.state = Chunk::kStateComplete;
    return chunk;
}

/// `count` single-cell edits spread over the chunk's sections, values from a few blocks.
void AddEdits(Chunk& chunk, uint64_t count, uint64_t seed) {
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (uint64_t i = 0; i < count; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        const Terrain::BlockChange_t change{0x20000000u | uint32_t(x >> 60), uint8_t(1 + (x & 127)),
                                            uint8_t(1 + ((x >> 7) & 127)), uint8_t(1 + ((x >> 14) & 127)), 1, 1, 1};
        chunk.baseSlices[(x >> 21) & 31].changes.push_back(change);
    }
}

/// 1,000 complete chunks (20 in the smoke run) with 20 edits each in a terrain saving to `folder`.
SharedPointer<FlatTerrain> ThousandEditedChunks(TempFolder& folder) {
    SharedPointer<FlatTerrain> terrain(new FlatTerrain(true, 0, folder.Path("")));
    terrain->SetSelf(SharedPointer<Terrain>(terrain));
    terrain->fileTickEvent = [](const SharedPointer<TickEvent>&, TIME) {};
    const int64_t chunks = bench::Size(1000, 20);
    for (int64_t i = 0; i < chunks; ++i)
        AddEdits(AddCompleteChunk(*terrain, {(i % 40) * 64, (i / 40) * 64}), 20, uint64_t(i) + 3);
    return terrain;
}

/// Two periodic saves of `terrain`: each file then has the spare a later save writes into.
void SaveTwice(Terrain& terrain) {
    TerrainSaving::SaveGlobals(terrain);
    TerrainSaving::SaveGlobals(terrain);
}

std::vector<Terrain::ChunkMapKey_t> Keys(Terrain& terrain) {
    std::vector<Terrain::ChunkMapKey_t> keys;
    for (const auto& [key, chunk] : terrain.chunks)
        keys.push_back(key);
    return keys;
}

void BM_ParseChunkFile1MiB(benchmark::State& state) {
    TempFolder folder;
    FlatTerrain terrain(true, 0, folder.Path(""));
    auto chunk = NewChunk();
    AddEdits(*chunk, 110000, 1);
    const std::vector<uint8_t> file = terrain.EncodeChunkFile(*chunk);
    for (auto _ : state) {
        auto read = NewChunk();
        benchmark::DoNotOptimize(terrain.ParseChunkFile(*read, file));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
    state.counters["file bytes"] = double(file.size());
}
BENCHMARK(BM_ParseChunkFile1MiB)->Unit(benchmark::kMillisecond);

void BM_NormalizeAndCompact10000Edits(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto chunk = NewChunk();
        AddEdits(*chunk, 10000, 2);
        state.ResumeTiming();
        TerrainRecords::NormalizeChunkChanges(*chunk);
        benchmark::DoNotOptimize(chunk->baseSlices[0].changes.size());
    }
}
BENCHMARK(BM_NormalizeAndCompact10000Edits)->Unit(benchmark::kMillisecond);

// A chunk of one 128^3 change box per section (a 604-byte file, a shape the compaction itself
// writes): what its save spends on the change lists, and how many cells that visits.
void BM_NormalizeOneLargeBoxPerSection(benchmark::State& state) {
    const Terrain::BlockChange_t box{0x20000001u, 0, 0, 0, 128, 128, 128};
    const uint64_t before = ChunkChanges::GetCellsVisited();
    for (auto _ : state) {
        state.PauseTiming();
        auto chunk = NewChunk();
        for (size_t i = 0; i < Terrain::kSectionCount; ++i) {
            chunk->baseSlices[i].changes = {box};
            chunk->phaseCopies.at(0).sections[i].allChanges = {box};
        }
        state.ResumeTiming();
        TerrainRecords::NormalizeChunkChanges(*chunk);
        benchmark::DoNotOptimize(chunk->baseSlices[0].changes.size());
    }
    state.counters["cells per save"] =
        double(ChunkChanges::GetCellsVisited() - before) / double(std::max<int64_t>(1, int64_t(state.iterations())));
}
BENCHMARK(BM_NormalizeOneLargeBoxPerSection)->Unit(benchmark::kMillisecond);

// Loading that chunk's file (one 128^3 box in each of the first `range(0)` sections; 32 is the
// 604-byte file of a fully edited chunk): generation, and the boxes laid over the generated
// cells, each keeping the values it replaced as runs ("kept KiB" per load).
void BM_LoadChunkOfBoxedSections(benchmark::State& state) {
    const CoreTestHosts hosts;
    TempFolder folder;
    const auto sections = size_t(state.range(0));
    {
        FlatTerrain writer(true, 0, folder.Path(""));
        auto chunk = NewChunk();
        for (size_t i = 0; i < sections; ++i)
            chunk->baseSlices[i].changes = {{0x20000001u, 1, 1, 1, 128, 128, 128}};
        const std::vector<uint8_t> file = writer.EncodeChunkFile(*chunk);
        folder.Put(TerrainRecords::GetChunkFileName({0, 0}), std::string(file.begin(), file.end()));
    }
    double keptBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        SharedPointer<FlatTerrain> terrain(new FlatTerrain(true, 0, folder.Path("")));
        terrain->SetSelf(SharedPointer<Terrain>(terrain));
        terrain->fileTickEvent = [](const SharedPointer<TickEvent>&, TIME) {};
        state.ResumeTiming();
        Chunk* chunk = terrain->GetChunk({0, 0}, {.load = true, .requireComplete = true});
        benchmark::DoNotOptimize(chunk);
        state.PauseTiming();
        for (const Terrain::Section_t& section : chunk->phaseCopies.at(0).sections)
            for (const Terrain::Section_t::LoadedEditBox_t& box : section.loadedEditBoxes)
                keptBytes += double(box.runs.capacity() * sizeof(box.runs[0]) + sizeof(box));
        state.ResumeTiming();
    }
    state.counters["kept KiB"] = keptBytes / 1024 / double(std::max<int64_t>(1, int64_t(state.iterations())));
}
BENCHMARK(BM_LoadChunkOfBoxedSections)->Arg(0)->Arg(1)->Arg(32)->Unit(benchmark::kMillisecond);

// One saved chunk of 110,000 single-cell edits; `Reedit` gives it back its lists as the edits
// left them (argument 0) outside the timing, or keeps them as saved (argument 1).
struct EditedChunk1MiB {
    // `quietTicks`: the terrain files no tick event (the periodic save's path would file some).
    EditedChunk1MiB(const benchmark::State& state, bool quietTicks) : unchanged(state.range(0) == 1) {
        terrain->SetSelf(SharedPointer<Terrain>(terrain));
        if (quietTicks)
            terrain->fileTickEvent = [](const SharedPointer<TickEvent>&, TIME) {};
        AddEdits(chunk, 110000, 1);
        for (size_t i = 0; i < edited.size(); ++i)
            edited[i] = chunk.baseSlices[i].changes;
        terrain->SaveChunk(chunk);
    }
    void Reedit(benchmark::State& state) {
        if (unchanged)
            return;
        state.PauseTiming();
        for (size_t i = 0; i < edited.size(); ++i)
            chunk.baseSlices[i].changes = edited[i];
        state.ResumeTiming();
    }

    TempFolder folder;
    SharedPointer<FlatTerrain> terrain{new FlatTerrain(true, 0, folder.Path(""))};
    const Terrain::ChunkKey_t key{0, 0};
    Chunk& chunk{AddCompleteChunk(*terrain, key)};
    std::array<std::vector<Terrain::BlockChange_t>, Terrain::kSectionCount> edited;
    const bool unchanged;
};

// Saving one chunk of 110,000 single-cell edits (a 1.1 MB file), encoded and written with its
// backup and sync ("encode ms" and "write ms": the two steps): argument 0 with its lists as the edits left them (normalised from scratch),
// 1 unchanged since its last save (the periodic save of most chunks). With the environment
// variable CHUNK_BENCH_FILE set, the file is copied there, for a peer compressor to run on.
void BM_SaveChunk1MiB(benchmark::State& state) {
    EditedChunk1MiB fixture(state, false);
    const SharedPointer<FlatTerrain>& terrain = fixture.terrain;
    Chunk& chunk = fixture.chunk;
    const Terrain::ChunkKey_t key = fixture.key;
    TempFolder& folder = fixture.folder;
    const std::string path = folder.Path("") + TerrainRecords::GetChunkFileName(key);
    const uint64_t fileBytes = std::filesystem::file_size(path);
    if (const char* copy = std::getenv("CHUNK_BENCH_FILE"))
        std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    // The save in its two steps: the encoding (while the stripes are held) and the writes.
    double encodeMs = 0, writeMs = 0;
    for (auto _ : state) {
        fixture.Reedit(state);
        Terrain::ChunkSave_t save;
        const auto start = std::chrono::steady_clock::now();
        terrain->EncodeChunkSave(chunk, save);
        const auto encoded = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(terrain->WriteChunkSave(save));
        encodeMs += std::chrono::duration<double, std::milli>(encoded - start).count();
        writeMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - encoded).count();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fileBytes));
    state.counters["file bytes"] = double(fileBytes);
    state.counters["encode ms"] = encodeMs / double(state.iterations());
    state.counters["write ms"] = writeMs / double(state.iterations());
}
BENCHMARK(BM_SaveChunk1MiB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The periodic save's encoding of the same chunk: "hold ms" is the time its stripes stay taken
// (the copy of its lists and models, its side file and numbering), "outside ms" the
// normalisation and encoding of the copy after them with the normalised lists given back.
// First argument as BM_SaveChunk1MiB; the second 1 makes the copy's room before the stripes
// are taken, as the periodic save does ("room ms", with the block stripe shared for a look at
// the sizes), 0 copies into fresh memory under them (the reference).
void BM_PeriodicEncode1MiB(benchmark::State& state) {
    EditedChunk1MiB fixture(state, true);
    const SharedPointer<FlatTerrain>& terrain = fixture.terrain;
    Chunk& chunk = fixture.chunk;
    const Terrain::ChunkKey_t key = fixture.key;
    double roomMs = 0, holdMs = 0, outsideMs = 0;
    for (auto _ : state) {
        fixture.Reedit(state);
        Terrain::ChunkSave_t save;
        const auto start = std::chrono::steady_clock::now();
        TerrainSaving::DetachedChunkFile file;
        if (state.range(1) != 0) {
            // As the periodic save does: the copy's room made with the stripe shared for the look.
            std::optional<TerrainSaving::DetachedChunkSizes_t> sizes;
            {
                SHAREDLOCK block(chunk.GetBlockMutex());
                sizes = TerrainSaving::MeasureDetachedChunkFile(chunk);
            }
            if (sizes)
                file = TerrainSaving::PrepareDetachedChunkFile(*sizes);
        }
        const auto taken = std::chrono::steady_clock::now();
        {
            LOCK block(chunk.GetBlockMutex());
            SHAREDLOCK entity(chunk.GetEntityMutex());
            file = TerrainSaving::EncodeChunkSaveDetached(*terrain, chunk, save, std::move(file));
        }
        const auto copied = std::chrono::steady_clock::now();
        TerrainSaving::FinishDetachedChunkFile(*terrain, {key, Terrain::kOpenWorld}, *file, save);
        roomMs += std::chrono::duration<double, std::milli>(taken - start).count();
        holdMs += std::chrono::duration<double, std::milli>(copied - taken).count();
        outsideMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - copied).count();
        state.PauseTiming();
        terrain->WriteChunkSave(save);
        state.ResumeTiming();
    }
    state.counters["room ms"] = roomMs / double(state.iterations());
    state.counters["hold ms"] = holdMs / double(state.iterations());
    state.counters["outside ms"] = outsideMs / double(state.iterations());
}
BENCHMARK(BM_PeriodicEncode1MiB)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond);

#ifdef TESSAROTH_HAVE_ZSTD
// The peer of the two encodings above: zstd at level 3 (the command's default) on the bytes of
// the same chunk's file, in memory, one context kept over the runs as the command keeps it.
void BM_Zstd3OnChunkFile1MiB(benchmark::State& state) {
    EditedChunk1MiB fixture(state, true);
    std::ifstream in(fixture.folder.Path("") + TerrainRecords::GetChunkFileName(fixture.key), std::ios::binary);
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<uint8_t> out(ZSTD_compressBound(file.size()));
    const std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> context(ZSTD_createCCtx(), &ZSTD_freeCCtx);
    size_t packed = 0;
    for (auto _ : state) {
        packed = ZSTD_compressCCtx(context.get(), out.data(), out.size(), file.data(), file.size(), 3);
        if (ZSTD_isError(packed)) {
            state.SkipWithError(ZSTD_getErrorName(packed));
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
    state.counters["file bytes"] = double(file.size());
    state.counters["packed bytes"] = double(packed);
}
BENCHMARK(BM_Zstd3OnChunkFile1MiB)->Arg(0)->Unit(benchmark::kMillisecond);
#endif

// 1,000 complete chunks with 20 edits each, saved before, saved again as the periodic save does
// (their files written and synced together); "longest hold" is the longest time one chunk's stripes
// stay taken, "mean hold" the mean over the chunks.
void BM_SaveTerrain1000Chunks(benchmark::State& state) {
    TempFolder folder;
    SharedPointer<FlatTerrain> terrain = ThousandEditedChunks(folder);
    // Saved twice before, as a periodic save finds the files of chunks loaded for a while.
    SaveTwice(*terrain);
    double longest = 0, total = 0;
    uint64_t saves = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(TerrainSaving::SaveGlobals(*terrain));
        state.PauseTiming();
        // The encodings once more, one by one: the time a chunk's stripes stay taken.
        const std::vector<Terrain::ChunkMapKey_t> keys = Keys(*terrain);
        std::vector<Terrain::ChunkSave_t> again(keys.size());
        for (size_t i = 0; i < keys.size(); ++i) {
            const auto start = std::chrono::steady_clock::now();
            terrain->EncodeLoadedChunk(keys[i], again[i]);
            const double hold = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
            longest = std::max(longest, hold);
            total += hold;
            ++saves;
        }
        TerrainSaving::WriteChunkSaves(*terrain, again);
        state.ResumeTiming();
    }
    state.counters["longest hold us"] = longest;
    state.counters["mean hold us"] = saves ? total / double(saves) : 0;
}
BENCHMARK(BM_SaveTerrain1000Chunks)->UseRealTime()->Unit(benchmark::kMillisecond);

// The reference for the periodic save: the same 1,000 chunks encoded alike, their files then
// written one after another, each synced on its own with its folder (as a single chunk's save).
void BM_SaveTerrain1000ChunksFileByFile(benchmark::State& state) {
    TempFolder folder;
    SharedPointer<FlatTerrain> terrain = ThousandEditedChunks(folder);
    SaveTwice(*terrain);
    for (auto _ : state) {
        const std::vector<Terrain::ChunkMapKey_t> keys = Keys(*terrain);
        std::vector<Terrain::ChunkSave_t> saves(keys.size());
        for (size_t i = 0; i < keys.size(); ++i)
            terrain->EncodeLoadedChunk(keys[i], saves[i]);
        for (Terrain::ChunkSave_t& save : saves)
            benchmark::DoNotOptimize(terrain->WriteChunkSave(save));
    }
}
BENCHMARK(BM_SaveTerrain1000ChunksFileByFile)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

} // namespace chunk_file_bench
