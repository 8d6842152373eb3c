// A script-driven terrain object's placement with a script that only answers, beside a native
// placement (a one-cell road piece): the cost of one protected call into a script state.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/Host.h"
#include "game/scriptapi/TerrainObjectScripts.h"
#include "terrain/objects/TerrainObjectKinds.h"
#include "terrain/planet/HeightMaps.h"

namespace terrain_object_script_bench {

namespace {

// Every coordinate gives the same height, 30, so a placement's result cannot vary with the terrain
// and a height lookup costs next to nothing in either benchmark.
struct LevelGround final : HeightMap {
    LevelGround() : HeightMap(0, 0, 64, 64) {}
    uint16_t GetHeight(int64_t, int64_t) const override { return 30; }
};

// The result keeps only the address of the ground, so the ground must outlive it; both callers
// declare theirs first. Both also get the same position and seed, which keeps their timings
// comparable.
TerrainObject::TryGenerateArgs_t Args(const HeightMap& ground) {
    TerrainObject::TryGenerateArgs_t args;
    args.heights = &ground;
    args.position = {10, 0, 10};
    args.seed = 12345;
    return args;
}

void ScriptTryGenerate(benchmark::State& state) {
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "tessaroth-bench-empty-object.lua";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before anything opens it.
    std::ofstream(file) << "function TryGenerate(position, parameters) return 0, 0, 0, 1, 1, 1 end\n";
    TerrainObjectScripts scripts;
    ScopedHost<TerrainObjectScriptHost> host(scripts);
    const TerrainObjectLua object(1, file.string(), {1, 2}, 8, true);
    const LevelGround ground;
    const TerrainObject::TryGenerateArgs_t args = Args(ground);
    std::vector<TerrainObjectGenerateInfo> out;
    object.TryGenerate(args, out); // opens the state
    for (auto _ : state) {
        // Clearing keeps the vector's capacity, so results don't pile up over the iterations and
        // repeated growth of the vector stays out of the timing.
        out.clear();
        benchmark::DoNotOptimize(object.TryGenerate(args, out));
    }
    std::filesystem::remove(file);
}
BENCHMARK(ScriptTryGenerate);

void NativeTryGenerate(benchmark::State& state) {
    const TerrainObjectRoad road(2, 1, 0x20000001);
    const LevelGround ground;
    const TerrainObject::TryGenerateArgs_t args = Args(ground);
    std::vector<TerrainObjectGenerateInfo> out;
    for (auto _ : state) {
        out.clear();
        benchmark::DoNotOptimize(road.TryGenerate(args, out));
    }
}
BENCHMARK(NativeTryGenerate);

} // namespace

} // namespace terrain_object_script_bench
