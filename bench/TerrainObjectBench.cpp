// Points of interest, part 2: one underground landscape's shape build (beside as many octave-noise
// evaluations alone as its outline and half-resolution grid make), the sample island's layout
// with its rim search (budget 100,000; beside its placement-grid tests alone) and the sample
// village's layout between two roads.
// Combined structures and points of interest: the sample dungeon's layout (search budget 20,000)
// and the sample combined object's placement, each beside as many placement-grid tests alone as
// it asks, with the grid copies and search counts of one run.
// Prefab structures: the placement test of a 64 x 64 x 64 structure in its four rotations (beside
// the placement grid's test of its box alone), the start-up load of 500 structure files on every
// processor (beside reading and decompressing the same files without parsing), and writing a
// structure into one chunk (beside a plain fill of the same cells).
// Trees: building one giant-tree cache entry (beside growing the same tree's skeleton alone), and
// writing an ordinary tree into one chunk (beside a plain fill of the same cells).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <limits>
#include <fstream>
#include <thread>

#include "core/Compression.h"
#include "core/Host.h"
#include "items/Item.h"
#include "terrain/objects/DungeonLayout.h"
#include "terrain/objects/TerrainObjectGenerator.h"
#include "terrain/objects/TerrainObjectPoIs.h"
#include "terrain/objects/TerrainObjectHosts.h"
#include "terrain/objects/TerrainObjectStructure.h"
#include "terrain/objects/TerrainObjectTree.h"
#include "terrain/objects/TreeCaches.h"
#include "terrain/objects/UndergroundLandscape.h"
#include "terrain/planet/BigPlanetChunk.h"
#include "terrain/planet/PerlinNoise.h"
#include "terrain/planet/HeightMaps.h"
#include "terrain/planet/PlacementGrid.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainGeneration.h"
#include "tests/terrain/objects/StructureFileBuilder.h"
#include "tests/terrain/support/TestTerrains.h"

namespace terrain_object_bench {

namespace {

/// The sample blocks (items 1 to 7) as solid blocks; no other item.
struct NoItems final : TerrainObjectDefinitionHost {
    SharedPointer<const Item> GetItem(uint64_t id) override {
        // Ids outside 1 to 7, such as 0 or 8, yield an empty pointer. Each valid request makes a
        // new block, so two calls with one id return different objects.
        if (id < 1 || id > 7)
            return {};
        auto* block = new ItemBlockSolid;
        block->blockId = uint16_t(id);
        block->blockKind = ItemBlock::kKindSolid;
        return SharedPointer<const Item>(static_cast<const Item*>(block));
    }
    std::optional<int32_t> FindSpawnableSpecies(uint64_t) override { return std::nullopt; }
    bool IsLoadableModelItem(uint64_t) override { return false; }
    std::shared_ptr<const LootList_t> ParseLootList(const pugi::xml_node&) override { return nullptr; }
};
// The host object is declared before its registration, and so destroyed after it. The registration
// therefore never refers to a host that is already gone.
NoItems g_items;
ScopedHost<TerrainObjectDefinitionHost> g_itemsHost(g_items);

/// A hollow box of `side` cells with a floor, foundations, a doorway and a ground contact.
StructureFileBuilder Box(int64_t side) {
    // The elements describe the box's parts and the blocks its cells, and both scale with `side`.
    // For 64 the door element starts at x = 32 in the wall z = 0, and the floor element spans 62 x
    // 2 x 62 cells, one cell in from the walls.
    StructureFileBuilder b;
    b.size = {side, side, side};
    b.elements = {{{0, 0, 0}, {side, side, side}, 1, 6, "body"},
                  {{0, 0, 0}, {side, 1, side}, 5, 6, "base"},
                  {{side / 2, 1, 0}, {2, 3, 1}, 7, 4, "door", 1},
                  {{1, 0, 1}, {side - 2, 2, side - 2}, 6, 6, "floor"}};
    // Each column gets its bottom cell, and only border columns rise to the full height. For side
    // 64 that is 4,096 bottom cells plus 252 * 63 = 15,876 wall cells, 19,972 in all; for side 32
    // it is 4,868.
    for (int64_t x = 0; x < side; ++x)
        for (int64_t z = 0; z < side; ++z) {
            b.blocks.push_back({x, 0, z, 0x20000001});
            if (x == 0 || z == 0 || x == side - 1 || z == side - 1)
                for (int64_t y = 1; y < side; ++y) b.blocks.push_back({x, y, z, 0x20000001});
        }
    return b;
}

std::unique_ptr<TerrainObjectStructure> Make(const StructureFileBuilder& b) {
    StructureSettings_t s;
    s.ID = 1;
    s.fileName = "box.strucexp";
    // The span handed to the constructor points into this local vector, which dies on return, so
    // it is valid only while the constructor runs.
    const std::vector<uint8_t> bytes = b.Bytes();
    return std::make_unique<TerrainObjectStructure>(s, std::span<const uint8_t>(bytes));
}

struct FlatGround final : HeightMap {
    FlatGround() : HeightMap(-512, -512, 1024, 1024) {}
    // Heights alternate between 40 and 41 like a chessboard: (0, 0) and (1, 1) give 40, (1, 0)
    // gives 41. The ground under a candidate is thus nearly level but never one single height.
    uint16_t GetHeight(int64_t x, int64_t z) const override { return uint16_t(40 + ((x ^ z) & 1)); }
    int32_t GetLayer() const override { return 1; }
};

// The member order matters: the grid is built from the terrain, so the terrain has to come first.
// The arguments of a placement point at the ground and the grid, so the fixture must outlive them.
struct Placement_f {
    SharedPointer<Terrain> terrain = MakeFlatTerrain(false);
    PlacementGrid_t grid{*terrain, {}};
    FlatGround ground;
    std::unique_ptr<TerrainObjectStructure> box = Make(Box(64));
    // The 64 boxes start at x = -400 and end at x = 356, 12 apart and 10 wide, which leaves gaps
    // of 2 cells. All lie at z = 200, well away from a 64-cell box at the origin.
    Placement_f() {
        // Boxes of earlier placements around the candidate, none in its way.
        for (int64_t i = 0; i < 64; ++i) grid.AddWithTag({-400 + 12 * i, 30, 200}, {10, 10, 10}, 1, uint64_t(i));
    }
};

// One candidate in each of the four rotations, strict, with the openings checked.
void BM_StructureTryGenerate(benchmark::State& state) {
    Placement_f f;
    std::vector<TerrainObjectGenerateInfo> out;
    TerrainObject::TryGenerateArgs_t args;
    args.heights = &f.ground;
    args.grid = &f.grid;
    args.checkPlacement = true;
    int64_t placed = 0;
    for (auto _ : state) {
        for (uint32_t mode = 1; mode <= 4; ++mode) {
            args.mode = mode;
            // The result list is emptied for each rotation, so it doesn't grow over the run and a
            // candidate never sees the output of the one before.
            out.clear();
            placed += f.box->TryGenerate(args, out) ? 1 : 0;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 4);
    // This is the share of accepted candidates, with four tried per iteration: three rotations
    // placed out of four would show as 0.75. A change of this figure means that the timing covers
    // different work.
    state.counters["placed"] = double(placed) / double(state.iterations() * 4);
    state.SetLabel("items: candidates");
}
BENCHMARK(BM_StructureTryGenerate)->Unit(benchmark::kMicrosecond);

void BM_GridIntersectsBoxAlone(benchmark::State& state) {
    // Four equal queries per iteration match the four rotations of BM_StructureTryGenerate, so the
    // items per second of the two can be compared directly. The rotation itself plays no part in
    // the query.
    Placement_f f;
    for (auto _ : state)
        for (uint32_t mode = 1; mode <= 4; ++mode)
            benchmark::DoNotOptimize(f.grid.Intersects({0, 41, 0}, {64, 65, 64}, TerrainObject::AABB_t::kDefaultCollisionMask, {}));
    state.SetItemsProcessed(int64_t(state.iterations()) * 4);
}
BENCHMARK(BM_GridIntersectsBoxAlone)->Unit(benchmark::kMicrosecond);

/// 500 compressed structure files of a 32-cell box and their definitions file.
struct StructureFolder {
    // The process id keeps two programs running at once apart. Within one process the path is the
    // same for each instance, so only one may live at a time: the destructor of one would delete
    // the files of another.
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("structure-bench-" + std::to_string(::getpid()));
    std::vector<std::string> files;
    StructureFolder() {
        std::filesystem::create_directories(dir);
        const std::vector<uint8_t> bytes = Box(32).Bytes();
        std::string xml = "<terrainobjects>";
        for (int i = 0; i < 500; ++i) {
            const std::string name = "s" + std::to_string(i) + ".strucexp";
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement. All 500 files hold the same bytes and differ in name only; ids start at 1
            // and names at 0, so s0.strucexp belongs to ID 1.
            std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            files.push_back((dir / name).string());
            xml += "<o ID=\"" + std::to_string(i + 1) + "\" Type=\"structure\"><filename>" + name + "</filename></o>";
        }
        std::ofstream(dir / "objects.xml") << xml << "</terrainobjects>";
    }
    ~StructureFolder() { std::filesystem::remove_all(dir); }
};

void BM_LoadStructureFiles(benchmark::State& state) {
    StructureFolder folder;
    for (auto _ : state) {
        // A new generator per iteration makes every load start from nothing. Its destruction at
        // the end of the iteration falls inside the timing too.
        TerrainObjectGenerator generator;
        generator.LoadFromFile((folder.dir / "objects.xml").string(), folder.dir.string() + "/",
                               {std::thread::hardware_concurrency(), folder.dir.string() + "/"});
        benchmark::DoNotOptimize(generator.Objects().size());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 500);
}
BENCHMARK(BM_LoadStructureFiles)->Unit(benchmark::kMillisecond);

void BM_ReadAndDecompressOnly(benchmark::State& state) {
    StructureFolder folder;
    for (auto _ : state) {
        // `next` hands out file indices to the threads and `total` adds up the decompressed bytes.
        // Both are shared by reference, so they have to be atomic and must outlive the threads.
        std::atomic<size_t> next{0}, total{0};
        const auto worker = [&] {
            // Each increment claims one index, so no file is read twice and a fast thread simply
            // takes more of them. Each thread stops after one claim past the end: with 8 threads
            // `next` finishes at 508.
            for (size_t i = next++; i < folder.files.size(); i = next++) {
                std::vector<uint8_t> bytes, body;
                ReadStructureFileBytes(folder.files[i], bytes);
                // Decompression starts at byte 60 of the file. A file must be at least that long,
                // because subspan requires its offset to lie within the span.
                DecompressLZMA(std::span<const uint8_t>(bytes).subspan(60), body);
                total += body.size();
            }
        };
        std::vector<std::thread> threads;
        // Counting starts at 1 because the calling thread works as well. hardware_concurrency may
        // return 0 when the number is unknown; no thread is started then and the caller handles
        // all files by itself.
        for (uint32_t t = 1; t < std::thread::hardware_concurrency(); ++t) threads.emplace_back(worker);
        worker();
        // The workers use locals of this iteration, so they must be joined before the total is
        // read and before those locals go out of scope.
        for (std::thread& t : threads) t.join();
        benchmark::DoNotOptimize(total.load());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 500);
}
BENCHMARK(BM_ReadAndDecompressOnly)->Unit(benchmark::kMillisecond);

struct OneHeight final : ChunkHeightMap {
    OneHeight() : ChunkHeightMap(0, nullptr, nullptr, offset, biomes) {}
    // The ground is at height 20 everywhere, so the box that BM_GenerateStructureIntoChunk places
    // at y = 21 stands directly on it.
    int64_t GetHeight(uint64_t, uint64_t) const override { return 20; }
    const BiomeBase_t* GetBiome(uint64_t, uint64_t) const override { return nullptr; }
    // These two are static because they are passed to the base class constructor, which runs
    // before any ordinary member of this class is built.
    static inline const Offset_t offset{};
    static inline const std::vector<const BiomeBase_t*> biomes{};
};

void BM_GenerateStructureIntoChunk(benchmark::State& state) {
    const auto box = Make(Box(64));
    const SharedPointer<Terrain> terrain = MakeFlatTerrain(false);
    TerrainRecords::FullChunk_t chunk;
    chunk.terrain = terrain.get();
    chunk.rolledContent = std::make_unique<TerrainRecords::RolledContent_t>();
    const OneHeight heights;
    // The box covers 32 to 95 in x and z and 21 to 84 in y, so it lies wholly within one chunk of
    // 128 cells a side. Each iteration writes to the same chunk, and later ones meet the cells of
    // the first.
    for (auto _ : state) box->Generate(chunk, heights, {32, 21, 32}, {}, 0, 0, nullptr, "");
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(box->blocks.at("").size()));
}
BENCHMARK(BM_GenerateStructureIntoChunk)->Unit(benchmark::kMicrosecond);

// The same cells written by a plain loop: every structure cell set to its value.
void BM_PlainFillOfTheSameCells(benchmark::State& state) {
    const StructureFileBuilder b = Box(64);
    TerrainRecords::FullChunk_t chunk;
    for (auto _ : state) {
        // The offsets are those of BM_GenerateStructureIntoChunk, and the largest coordinate, 32 +
        // 63 = 95, fits into uint8_t. Each value gets one more bit: 0x20000001 is stored as
        // 0x30000001.
        for (const StructureFileBuilder::Block& block : b.blocks)
            chunk.cells[TerrainRecords::FullChunk_t::IndexOf({uint8_t(32 + block.x), uint8_t(21 + block.y), uint8_t(32 + block.z)})] =
                block.value | 0x10000000;
        // The compiler must assume that the cells are read here. Without this it could drop stores
        // that the next iteration repeats.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainFillOfTheSameCells)->Unit(benchmark::kMicrosecond);

/// The sample definitions over flat ground, the maps a layout reads and one biome everywhere.
struct Sample_f {
    struct OneBiome final : BiomeMap {
        // The return type is a reference, so the value has to live in a member and not in a
        // temporary.
        const uint16_t& GetBiome(int64_t, int64_t) const override { return zero; }
        const BiomeIdentifier* GetBiomeA(const PlanetTerrain&, int64_t, int64_t) const override { return nullptr; }
        const BiomeBase_t* GetBiomeB(const PlanetTerrain&, int64_t, int64_t) const override { return nullptr; }
        uint16_t zero = 0;
    };
    struct Level final : HeightMap {
        Level() : HeightMap(0, 0, 2048, 2048) {}
        uint16_t GetHeight(int64_t, int64_t) const override { return 40; }
    };
    SharedPointer<Terrain> terrain = MakeFlatTerrain(false);
    TerrainObjectGenerator generator;
    Level ground;
    OneBiome biomes;
    Sample_f() {
        // The definitions are read from the source tree at run time, so that folder must exist
        // where the benchmark runs. The load uses one thread here, unlike BM_LoadStructureFiles,
        // and happens once per fixture, outside the timed loops.
        const std::string root = std::string(TESSAROTH_SOURCE_DIR) + "/";
        generator.LoadFromFile(root + "data/terrainobjects.xml", root + "data/terrainobjects/", {1, root});
    }
    bool LayOutDungeon(uint64_t seed, CombinedSearchCounters_t* counters) {
        // Object 144 must exist, as the result of Find is dereferenced. If it were of another
        // type, the cast to a reference would throw std::bad_cast and not yield a wrong object.
        const auto& dungeon = dynamic_cast<const TerrainObjectDungeon&>(*generator.Find(144));
        // Each call starts with an empty grid and an empty list, so a layout depends on its seed
        // and not on the layouts before it.
        PlacementGrid_t grid(*terrain, {});
        std::vector<TerrainObjectGenerateInfo> placed;
        PoILayoutArgs_t args;
        args.terrain = terrain.get();
        args.objects = &generator;
        args.heights = &ground;
        args.biomes = &biomes;
        args.anchor = {1000, 40, 1000};
        args.seed = seed;
        args.grid = &grid;
        args.placed = &placed;
        DungeonLayout_t layout(dungeon, args);
        // The counters are attached before the search starts and add up over all calls that share
        // them. A caller that wants no counting passes null.
        layout.counters = counters;
        return layout.LayOutParts(placed, grid);
    }
    // The returned arguments hold plain pointers to the caller's grid and lists and to members of
    // this fixture, so all of these must outlive the layout call. The island counter is a member
    // and isn't set back between layouts, unlike the grid and the lists.
    PoILayoutArgs_t LayoutArgs(uint64_t seed, PlacementGrid_t& grid, std::vector<TerrainObjectGenerateInfo>& placed,
                               std::vector<NestedPoI_t>& nested) {
        PoILayoutArgs_t args;
        args.terrain = terrain.get();
        args.objects = &generator;
        args.heights = &ground;
        args.biomes = &biomes;
        args.anchor = {1000, 40, 1000};
        args.seed = seed;
        args.islandCounter = &islands;
        args.grid = &grid;
        args.placed = &placed;
        args.nested = &nested;
        return args;
    }
    bool LayOutIsland(uint64_t seed) {
        PlacementGrid_t grid(*terrain, {});
        std::vector<TerrainObjectGenerateInfo> placed;
        std::vector<NestedPoI_t> nested;
        // The type code is compared first because static_cast checks nothing. With another kind of
        // object under 143 the call returns false, and the benchmark shows it as a layout that
        // failed.
        return generator.Find(143)->GetTypeID() == TerrainObjectPoI::kTypeCode &&
               static_cast<const TerrainObjectPoI&>(*generator.Find(143)).GenerateLayout(LayoutArgs(seed, grid, placed, nested));
    }
    bool LayOutVillage(uint64_t seed) {
        PlacementGrid_t grid(*terrain, {});
        std::vector<TerrainObjectGenerateInfo> placed;
        std::vector<NestedPoI_t> nested;
        PoILayoutArgs_t args = LayoutArgs(seed, grid, placed, nested);
        args.paths = roads;
        return static_cast<const TerrainObjectPoI&>(*generator.Find(141)).GenerateLayout(args);
    }
    // The first road leaves the anchor (1000, 1000) along x, and the second comes in along z and
    // ends there. Their height of 40 equals that of the level ground, so the road points lie on
    // the surface.
    static std::vector<std::vector<PathPoint_t>> TwoRoads() {
        const auto point = [](int64_t x, int64_t z) {
            PathPoint_t p;
            p.position = {x, 40, z};
            p.roadId = 120;
            return p;
        };
        return {{point(1000, 1000), point(1060, 1000), point(1120, 1010)},
                {point(1000, 1120), point(1005, 1060), point(1000, 1000)}};
    }
    int32_t islands = 0;
    std::vector<std::vector<PathPoint_t>> roads = TwoRoads();
    bool PlaceCombined(uint64_t seed) {
        PlacementGrid_t grid(*terrain, {});
        std::vector<TerrainObjectGenerateInfo> out;
        TerrainObject::TryGenerateArgs_t args;
        args.terrain = terrain.get();
        args.types = &generator;
        args.heights = &ground;
        args.biomes = &biomes;
        args.position = {1000, 40, 1000};
        args.seed = seed;
        args.grid = &grid;
        // Placement checks are switched on, so the object has to test its parts against the grid;
        // these tests are what IntersectsOf counts for this call.
        args.checkPlacement = true;
        return generator.Find(140)->TryGenerate(args, out);
    }
};

/// The Intersects tests one call of `run` asks, measured once.
template <class Run>
uint64_t IntersectsOf(Run run) {
    // The counter belongs to the thread and is never set back, so the difference of two readings
    // gives the count: 120 before and 150 after mean 30 tests. Tests that `run` made on other
    // threads wouldn't be included.
    const uint64_t before = PlacementGrid_t::IntersectsCallsOnThisThread();
    run();
    return PlacementGrid_t::IntersectsCallsOnThisThread() - before;
}

void BM_SampleDungeonLayout(benchmark::State& state) {
    Sample_f f;
    uint64_t seed = 0, laidOut = 0;
    CombinedSearchCounters_t counters;
    const uint64_t copies = PlacementGrid_t::FullCopiesOnThisThread();
    // The seed grows before each use, so the layouts run through seeds 1, 2, 3 and on. The
    // averages below therefore cover many different layouts, including those that fail.
    for (auto _ : state) laidOut += f.LayOutDungeon(++seed, &counters) ? 1 : 0;
    const double runs = double(state.iterations());
    state.counters["laidOut"] = double(laidOut) / runs;
    state.counters["fullGridCopies"] = double(PlacementGrid_t::FullCopiesOnThisThread() - copies) / runs;
    state.counters["childGrids"] = double(counters.childGrids) / runs;
    state.counters["expansions"] = double(counters.expansions) / runs;
    // The test count comes from one more layout, always with seed 1. It runs last and without
    // search counters, so it adds nothing to the averages above; moved before the line for grid
    // copies, it would raise that figure.
    state.counters["intersects"] = double(IntersectsOf([&] { f.LayOutDungeon(1, nullptr); }));
}
BENCHMARK(BM_SampleDungeonLayout)->Unit(benchmark::kMicrosecond);

void BM_SampleCombinedTryGenerate(benchmark::State& state) {
    Sample_f f;
    uint64_t seed = 0, placed = 0;
    const uint64_t copies = PlacementGrid_t::FullCopiesOnThisThread();
    for (auto _ : state) placed += f.PlaceCombined(++seed) ? 1 : 0;
    state.counters["placed"] = double(placed) / double(state.iterations());
    state.counters["fullGridCopies"] = double(PlacementGrid_t::FullCopiesOnThisThread() - copies) / double(state.iterations());
    // As in the dungeon benchmark, the additional placement comes after the copies have been read,
    // so it can't change their average.
    state.counters["intersects"] = double(IntersectsOf([&] { f.PlaceCombined(1); }));
}
BENCHMARK(BM_SampleCombinedTryGenerate)->Unit(benchmark::kMicrosecond);

/// As many grid tests as one layout (range 0) or one combined placement (range 1) asks, alone,
/// over a grid holding the boxes such a run leaves.
void BM_GridIntersectsOfOneRun(benchmark::State& state) {
    Sample_f f;
    // The number of tests is taken once, before the timing, from a real run with seed 1. An
    // iteration then costs as much as the grid tests of that run would alone.
    const uint64_t calls = state.range(0) == 0 ? IntersectsOf([&] { f.LayOutDungeon(1, nullptr); })
                                               : IntersectsOf([&] { f.PlaceCombined(1); });
    PlacementGrid_t grid(*f.terrain, {});
    // Six boxes, 8 wide and 8 apart, form an unbroken row that starts at x = 990. The queries
    // below move over x 1000 to 1015 at about the same height and depth, so they overlap this row.
    for (int64_t i = 0; i < 6; ++i) grid.AddWithTag({990 + 8 * i, 40, 995}, {8, 6, 8}, 1, ~uint64_t(0));
    PlacementGrid_t child = PlacementGrid_t::ChildOf(grid);
    for (auto _ : state)
        for (uint64_t i = 0; i < calls; ++i)
            benchmark::DoNotOptimize(child.Intersects({int64_t(1000 + (i & 15)), 41, 1000}, {6, 4, 6},
                                                      TerrainObject::AABB_t::kDefaultCollisionMask, {}));
    state.counters["intersects"] = double(calls);
}
BENCHMARK(BM_GridIntersectsOfOneRun)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

/// The sample landscape's shape for one seed, built from scratch every iteration (the registry
/// builds it once per key).
void BM_LandscapeShapeBuild(benchmark::State& state) {
    Sample_f f;
    const auto& landscape = dynamic_cast<const TerrainObjectUndergroundLandscape&>(*f.generator.Find(142));
    uint32_t side = 0;
    for (auto _ : state) {
        // The cache entry is new each time, so the shape is really computed again. Its size and
        // thickness scale are set first because the build receives them through the entry. Seed 7
        // is fixed, so all iterations build the same shape.
        LandscapeCache_t cache;
        cache.size = uint32_t(landscape.GetDiameter(7));
        cache.thicknessScale = cache.size / 4;
        benchmark::DoNotOptimize(BuildLandscapeShape(landscape, 7, cache));
        side = cache.size;
    }
    // The integer division rounds up before 3 is added. A side of 101 gives 51 + 3 = 54 and so 101
    // * 101 + 54 * 54 = 13,117 evaluations. BM_OctaveNoiseOfOneShape uses the same formula, and
    // the two have to change together.
    const double half = double((side + 1) / 2 + 3);
    state.counters["side"] = side;
    state.counters["noiseEvaluations"] = double(side) * side + half * half;
}
BENCHMARK(BM_LandscapeShapeBuild)->Unit(benchmark::kMillisecond);

/// As many 10-octave noise evaluations alone as the build's outline and half-resolution grid make.
void BM_OctaveNoiseOfOneShape(benchmark::State& state) {
    Sample_f f;
    const auto& landscape = dynamic_cast<const TerrainObjectUndergroundLandscape&>(*f.generator.Find(142));
    const int64_t side = int64_t(landscape.GetDiameter(7)), half = (side + 1) / 2 + 3;
    std::mt19937 engine(7);
    // The noise object receives the address of this table, so the table is declared first and
    // stays alive for the whole loop.
    const Perlin2D table(engine);
    const PerlinNoise2D noise(&table, 10, 2.0 / double(side), 1.0);
    for (auto _ : state) {
        double sum = 0;
        for (int64_t x = 0; x < side; ++x)
            for (int64_t z = 0; z < side; ++z) sum += noise.Get(double(x), double(z));
        // The second pass samples every second cell and goes a little past the side: for a side of
        // 101 the last coordinate is 2 * 53 = 106.
        for (int64_t x = 0; x < half; ++x)
            for (int64_t z = 0; z < half; ++z) sum += noise.Get(double(2 * x), double(2 * z));
        benchmark::DoNotOptimize(sum);
    }
    state.counters["noiseEvaluations"] = double(side * side + half * half);
}
BENCHMARK(BM_OctaveNoiseOfOneShape)->Unit(benchmark::kMillisecond);

/// The sample island's layout: its top, the rim search (budget 100,000) and its nested dungeon.
void BM_SampleIslandLayout(benchmark::State& state) {
    Sample_f f;
    uint64_t seed = 0, laidOut = 0;
    // Each iteration takes a new seed, so the time is a mean over different islands, and `laidOut`
    // shows what share of them succeeded.
    for (auto _ : state) laidOut += f.LayOutIsland(++seed) ? 1 : 0;
    state.counters["laidOut"] = double(laidOut) / double(state.iterations());
    state.counters["intersects"] = double(IntersectsOf([&] { f.LayOutIsland(1); }));
}
BENCHMARK(BM_SampleIslandLayout)->Unit(benchmark::kMillisecond);

/// As many grid tests alone as one island layout asks.
void BM_GridIntersectsOfOneIsland(benchmark::State& state) {
    Sample_f f;
    const uint64_t calls = IntersectsOf([&] { f.LayOutIsland(1); });
    PlacementGrid_t grid(*f.terrain, {});
    // The boxes lie at y = 40 while the queries ask at y = 141, far above them. Unlike those of
    // BM_GridIntersectsOfOneRun, these queries therefore overlap none of the boxes.
    for (int64_t i = 0; i < 6; ++i) grid.AddWithTag({990 + 8 * i, 40, 995}, {8, 6, 8}, 1, ~uint64_t(0));
    for (auto _ : state)
        for (uint64_t i = 0; i < calls; ++i)
            benchmark::DoNotOptimize(grid.Intersects({int64_t(1000 + (i & 15)), 141, 1000}, {6, 4, 6},
                                                     TerrainObject::AABB_t::kDefaultCollisionMask, {}));
    state.counters["intersects"] = double(calls);
}
BENCHMARK(BM_GridIntersectsOfOneIsland)->Unit(benchmark::kMillisecond);

/// The sample village's layout beside two roads that end at its anchor.
void BM_SampleVillageTwoRoads(benchmark::State& state) {
    Sample_f f;
    uint64_t seed = 0, laidOut = 0;
    for (auto _ : state) laidOut += f.LayOutVillage(++seed) ? 1 : 0;
    state.counters["laidOut"] = double(laidOut) / double(state.iterations());
}
BENCHMARK(BM_SampleVillageTwoRoads)->Unit(benchmark::kMicrosecond);


// --- trees ---

SharedPointer<const Item> TreeBenchBlock(uint32_t kind, uint16_t id) {
    // Both branches are cast to the common base because the conditional operator needs one type.
    // Any kind other than transparent makes a solid block object, which still records the kind it
    // was given.
    ItemBlock* block = kind == ItemBlock::kKindTransparent ? static_cast<ItemBlock*>(new ItemBlockTransparent)
                                                           : static_cast<ItemBlock*>(new ItemBlockSolid);
    block->blockKind = kind;
    block->blockId = id;
    return SharedPointer<const Item>(static_cast<const Item*>(block));
}

/// A giant version 2 tree (trunk 24 to 28 cells thick and 120 tall, with radius profiles, five
/// thick branches and savanna crowns) and the sample's ordinary tree 110.
struct TreeBench_f {
    TerrainObjectTreeV2 giant{9100,
                              {TreeBenchBlock(ItemBlock::kKindSolid, 9), TreeBenchBlock(ItemBlock::kKindTransparent, 6)},
                              {{SharedPointer<const TerrainObjectTree::Crown>(new TreeCrownSavannaLike), 1.0}},
                              [] {
                                  // The lambda is called on the spot, so the fields can be set by
                                  // name inside a member initialiser; those not named keep their
                                  // defaults. With equal minimum and maximum height the seed
                                  // varies the trunk's radius but not its height.
                                  TerrainObjectTree::Trunk_t t;
                                  t.MinRadius = 12;
                                  t.MaxRadius = 14;
                                  t.MinHeight = t.MaxHeight = 60;
                                  t.EndRadiusFactor = 0.7;
                                  return t;
                              }(),
                              {[] {
                                  TerrainObjectTree::BranchLevel_t l;
                                  l.MinNumBranches = l.MaxNumBranches = 5;
                                  l.MinBranchLength = 20;
                                  l.MaxBranchLength = 25;
                                  l.MinRadius = 3;
                                  l.MaxRadius = 4;
                                  l.MinTilt = l.MaxTilt = 0.8;
                                  l.Attachment = false;
                                  return l;
                              }()}};
    TerrainObjectTreeV1 ordinary{9110,
                                 {TreeBenchBlock(ItemBlock::kKindSolid, 9), TreeBenchBlock(ItemBlock::kKindTransparent, 6)},
                                 {{SharedPointer<const TerrainObjectTree::Crown>(new TreeCrownSpruceLike), 0.75},
                                  {SharedPointer<const TerrainObjectTree::Crown>(new TreeCrownPalm(1.5)), 0.25}},
                                 [] {
                                     TerrainObjectTree::Trunk_t t;
                                     t.MinHeight = 6;
                                     t.MaxHeight = 11;
                                     // The factor is pi / 180, as tilts are given in radians: 8
                                     // degrees become about 0.14. The giant tree's tilt of 0.8 is
                                     // already in radians, about 46 degrees.
                                     t.MaxTilt = 8 * 0.017453292519943295;
                                     t.MinRadius = 0.6;
                                     t.MaxRadius = 1.1;
                                     t.EndRadiusFactor = 0.5;
                                     return t;
                                 }(),
                                 {[] {
                                     TerrainObjectTree::BranchLevel_t l;
                                     l.MinNumBranches = 2;
                                     l.MaxNumBranches = 4;
                                     l.MinTilt = 30 * 0.017453292519943295;
                                     l.MaxTilt = 60 * 0.017453292519943295;
                                     return l;
                                 }()}};
    VECTOR3<int64_t> Size(const TerrainObjectTree& tree, uint64_t seed) const {
        TerrainObjectTree::Skeleton_t s;
        tree.GenerateTrunk(nullptr, {0, 0, 0}, seed, s);
        // Both corners belong to the box, so one is added on each axis: corners at 0 and 27 span
        // 28 cells. The size holds only for this seed, and callers must build the tree with the
        // same one.
        return s.boxMax - s.boxMin + VECTOR3<int64_t>{1, 1, 1};
    }
};

// One giant tree's cache entry, built from scratch every iteration (a new seed each time; the
// entries are purged outside the timing). Target: at most 200 ms per entry.
void BM_GiantTreeCacheEntry(benchmark::State& state) {
    TreeBench_f f;
    uint64_t seed = 1;
    int64_t volume = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Finding the size grows a skeleton of its own, so it is done while the timing is paused;
        // the timed call then covers the cache entry only.
        const VECTOR3<int64_t> size = f.Size(f.giant, seed);
        volume = size.x * size.y * size.z;
        state.ResumeTiming();
        benchmark::DoNotOptimize(TerrainObjectTree::GetCachedBlocks(f.giant, size, seed, 0));
        state.PauseTiming();
        // The largest possible limit is passed so that the entries go before the next iteration.
        // Otherwise the giant trees of all seeds so far would pile up in memory during the run.
        TreeCaches::Process().Purge(std::numeric_limits<int64_t>::max());
        ++seed;
        state.ResumeTiming();
    }
    // This is the box volume of the last tree built, not a mean over the seeds.
    state.counters["volume"] = double(volume);
}
BENCHMARK(BM_GiantTreeCacheEntry)->Unit(benchmark::kMillisecond);

// The same giant trees' skeletons alone.
void BM_GiantTreeSkeletonAlone(benchmark::State& state) {
    TreeBench_f f;
    uint64_t seed = 1;
    for (auto _ : state) {
        TerrainObjectTree::Skeleton_t s;
        // Seeds start at 1, as in BM_GiantTreeCacheEntry, so the two benchmarks go through the
        // same trees in the same order. Each iteration fills an empty skeleton.
        benchmark::DoNotOptimize(f.giant.GenerateTrunk(nullptr, {0, 0, 0}, seed++, s));
    }
}
BENCHMARK(BM_GiantTreeSkeletonAlone)->Unit(benchmark::kMillisecond);

// An ordinary tree written into one chunk (trunk, branches, crown, special blocks).
void BM_OrdinaryTreeIntoChunk(benchmark::State& state) {
    TreeBench_f f;
    const SharedPointer<Terrain> terrain = MakeFlatTerrain(false);
    TerrainRecords::FullChunk_t chunk;
    chunk.cells.assign(TerrainRecords::FullChunk_t::kCellCount, 0);
    chunk.terrain = terrain.get();
    const std::vector<uint32_t> cover(128 * 128, 0);
    // The span has a fixed length, so exactly 128 * 128 entries must be given, one per column of
    // the chunk. It only points at `cover`, which has to stay alive as long as the span is used.
    const CoverMaterialBlock_t covers{std::span<const uint32_t, 128 * 128>(cover.data(), 128 * 128)};
    const OneHeight heights;
    const VECTOR3<int64_t> size = f.Size(f.ordinary, 7);
    for (auto _ : state) {
        f.ordinary.Generate(chunk, heights, {50, 30, 50}, size, 7, 0, &covers, "");
        // The list belongs to the chunk, which is reused, so without this it would grow with each
        // tree written.
        chunk.pendingSpecialBlocks.clear();
    }
}
BENCHMARK(BM_OrdinaryTreeIntoChunk)->Unit(benchmark::kMicrosecond);

// The same tree's cells set by a plain loop.
void BM_PlainFillOfTheTreeCells(benchmark::State& state) {
    TreeBench_f f;
    std::vector<uint32_t> values;
    f.ordinary.BuildBlockValues(0, values);
    TreeSubChunkMap map;
    // The tree is written once into the map at the origin, with the seed and size that
    // BM_OrdinaryTreeIntoChunk uses. This happens before the timing; the loop below only copies
    // the cells found.
    f.ordinary.WriteBlocks(nullptr, {0, 0, 0}, f.Size(f.ordinary, 7), 7, nullptr, values, &map, nullptr, nullptr);
    std::vector<std::pair<size_t, uint32_t>> cells;
    for (const auto& [origin, sub] : map.subChunks)
        for (size_t i = 0; i < sub.cells.size(); ++i)
            if (sub.cells[i].present) {
                // A sub-chunk has 16 cells a side, and its index holds x, y and z in four bits
                // each: 0x123 is x 1, y 2, z 3. The sub-chunk's origin and the tree's position in
                // the chunk are then added.
                const VECTOR3<int64_t> c = origin + VECTOR3<int64_t>{int64_t(i >> 8), int64_t(i >> 4 & 15), int64_t(i & 15)} +
                                           VECTOR3<int64_t>{50, 30, 50};
                // The chunk's index steps by 16,384 for x, 128 for y and 1 for z, so {50, 30, 50}
                // becomes 823,090. Coordinates must lie within 0 to 127; beyond that the index
                // would name a cell in another row or none at all. The stored value is an index
                // into `values`, resolved here so that the loop does plain stores.
                cells.emplace_back(size_t(c.x * 16384 + c.y * 128 + c.z), values[sub.cells[i].value]);
            }
    TerrainRecords::FullChunk_t chunk;
    chunk.cells.assign(TerrainRecords::FullChunk_t::kCellCount, 0);
    for (auto _ : state) {
        for (const auto& [index, value] : cells)
            chunk.cells[index] = value;
        benchmark::ClobberMemory();
    }
    // The time per run divided by this count gives the cost of one plain store, the base against
    // which writing the tree is compared.
    state.counters["cells"] = double(cells.size());
}
BENCHMARK(BM_PlainFillOfTheTreeCells)->Unit(benchmark::kMicrosecond);

} // namespace

} // namespace terrain_object_bench
