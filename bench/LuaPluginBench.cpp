// Script plugins: one call of an empty handler with three arguments through LuaContext (beside
// the same call made straight on the interpreter; the time column is the time per call), and the
// start-up of the plugin sets of every worker thread with five plugins.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include <lua.hpp>

#include "bench/SmokeRun.h"
#include "core/JobManager.h"
#include "net/NetworkPeer.h"
#include "platform/SystemInfo.h"
#include "scripting/LuaContext.h"
#include "scripting/LuaPluginManager.h"
#include "scripting/LuaVariable.h"

namespace lua_plugin_bench {

namespace {

constexpr int kPlugins = 5;

// Five plugin folders, each a few hundred lines of ordinary script code in two files.
class PluginTree {
public:
    PluginTree() : root_(std::filesystem::temp_directory_path() / ("tessaroth-bench-" + std::to_string(std::random_device{}()))) {
        std::map<std::string, uint64_t> names;
        for (int p = 0; p < kPlugins; ++p) {
            std::string name = "plugin" + std::to_string(p);
            names[name] = uint64_t(p + 1) << 32;
            std::filesystem::create_directories(root_ / name / "lib");
            std::ofstream main(root_ / name / "main.lua");
            main << "function Empty(a, b, c) end\nfunction OnInitialization() end\n";
            std::ofstream lib(root_ / name / "lib" / "helpers.lua");
            for (int f = 0; f < 100; ++f)
                lib << "function Helper" << f << "(x, y)\n  local t = {}\n  for i = 1, x do t[#t + 1] = i * y end\n"
                    << "  return table.concat(t, ',')\nend\n";
            lib << "Table = {}\nfor i = 1, 200 do Table[i] = string.format('entry %d', i) end\n";
        }
        LuaPluginManager::SetPluginNames(names);
    }
    ~PluginTree() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    std::string Root() const { return root_.string(); }

private:
    std::filesystem::path root_;
};

void BM_EmptyHandlerThreeArgumentsThroughContext(benchmark::State& state) {
    PluginTree tree;
    LuaPluginManager set(tree.Root());
    LuaPlugin* plugin = set.FindPlugin(uint64_t(1) << 32);
    SharedPointer<NetworkPeer> character;
    SharedPointer<LuaVariable> value(new LuaVariableUInt32(7));
    std::string text = "message";
    uint64_t seed = 1;
    for (auto _ : state)
        benchmark::DoNotOptimize(plugin->CallPluginFunction("Empty", ++seed, TIME(0), character, text, value));
}
BENCHMARK(BM_EmptyHandlerThreeArgumentsThroughContext)->Iterations(bench::Iterations(100000))->Unit(benchmark::kMicrosecond);

// The peer: the same function and arguments pushed and called on the interpreter directly.
void BM_EmptyHandlerThreeArgumentsRawInterpreter(benchmark::State& state) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaL_dostring(L, "function Empty(a, b, c) end");
    for (auto _ : state) {
        lua_getglobal(L, "Empty");
        lua_pushlightuserdata(L, reinterpret_cast<void*>(1));
        lua_pushlstring(L, "message", 7);
        lua_pushlightuserdata(L, reinterpret_cast<void*>(2));
        benchmark::DoNotOptimize(lua_pcallk(L, 3, 0, 0, 0, nullptr));
    }
    lua_close(L);
}
BENCHMARK(BM_EmptyHandlerThreeArgumentsRawInterpreter)->Iterations(bench::Iterations(100000))->Unit(benchmark::kMicrosecond);

// Every worker thread builds its own set at once, as the worker pool does when it starts.
void BM_PluginStartupAllWorkerThreads(benchmark::State& state) {
    PluginTree tree;
    const uint32_t threads = JobManager::WorkersPerQueue(platform::ProcessorCount()) * uint32_t(kQueueCount);
    double kilobytes = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<LuaPluginManager>> sets(threads);
        std::vector<std::thread> workers;
        for (uint32_t t = 0; t < threads; ++t)
            workers.emplace_back([&, t] { sets[t] = std::make_unique<LuaPluginManager>(tree.Root()); });
        for (auto& w : workers)
            w.join();
        state.PauseTiming();
        kilobytes = 0;
        for (auto& set : sets)
            for (auto& [id, plugin] : set->Plugins())
                kilobytes += lua_gc(plugin->state, LUA_GCCOUNT, 0) + lua_gc(plugin->state, LUA_GCCOUNTB, 0) / 1024.0;
        sets.clear();
        state.ResumeTiming();
    }
    state.counters["threads"] = threads;
    state.counters["plugins"] = kPlugins;
    state.counters["interpreter_MiB"] = kilobytes / 1024.0;
    state.counters["KiB_per_plugin"] = kilobytes / (threads * kPlugins);
}
BENCHMARK(BM_PluginStartupAllWorkerThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::Iterations(10));

} // namespace

} // namespace lua_plugin_bench
