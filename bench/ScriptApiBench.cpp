// Game script functions: one million IsDead and GetHealth reads on one character handle in one
// script call (a Lua loop, each read finding the context, checking the handle's kind and locking
// through the context), beside the same number of bare calls to the character's own readers. The
// time column is per read; the counters give the per-read times and their ratio. The benchmark
// checks that the call took the character's lock once however many reads it made.
//
// GetSpawnpoint (the terrain search) and GetShortestPath from a script, 200 calls in one script
// call, beside the same searches made directly on the terrain (Terrain::FindSpawnPosition and the
// script's path search): the ratio shows what the frame adds to work that is mostly the terrain's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include <lua.hpp>

#include "game/scriptapi/ScriptFrame.h"
#include "physics/PhysicsSpawnPointTest.h"
#include "terrain/TerrainSpawnSearch.h"
#include "tests/physics/TestTerrain.h"
#include "tests/support/TerrainStandIns.h"
#include "world/npcs/pathfinding/PathInstances.h"
#include "world/players/Player.h"
#include "game/scriptapi/ScriptFunctionTable.h"
#include "scripting/LuaContext.h"
#include "scripting/LuaPluginManager.h"
#include "tests/world/characters/TestCharacters.h"

namespace {

constexpr int kReads = 1'000'000;

void BM_ScriptReads(benchmark::State& state) {
    Lua::InstallGameFunctions(GameScriptFunctions());
    LuaPlugin plugin("bench", 0);
    SharedPointer<TestCharacter> npc = MakeCharacter(BUFFCAUSER_NPC, 41);
    npc->healthFraction = 0.5;
    luaL_loadstring(plugin.state, R"(
        local c = ...
        local dead, health = false, 0
        for i = 1, 500000 do
            dead = IsDead(c)
            health = GetHealth(c)
        end
        return health
    )");
    lua_setglobal(plugin.state, "Reads");
    double scriptSeconds = 0;
    for (auto _ : state) {
        LuaContext context(1, TIME(0), 0);
        LuaContext::CurrentScope current(context);
        const uint64_t handle =
            context.AddObject(SharedPointer<LuaContext::Object_t>(new Lua::CharacterObject(npc)));
        const auto start = std::chrono::steady_clock::now();
        lua_getglobal(plugin.state, "Reads");
        lua_pushlightuserdata(plugin.state, reinterpret_cast<void*>(uintptr_t(handle)));
        if (lua_pcall(plugin.state, 1, 1, 0) != LUA_OK || lua_tonumber(plugin.state, -1) != 0.5) {
            state.SkipWithError("the script's reads failed");
            return;
        }
        lua_pop(plugin.state, 1);
        scriptSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // One lock entry, taken once; every further read only counted a use.
        const auto& entries = context.Locks().at(kLockLevelCharacter);
        if (entries.size() != 1 || entries.begin()->second.useCount != kReads) {
            state.SkipWithError("the character was locked more than once in one call");
            return;
        }
        context.Commit();
    }
    // The same reads straight on the character, under its lock.
    const auto start = std::chrono::steady_clock::now();
    double sum = 0;
    {
        LOCK lock(npc->GetMutex());
        for (int i = 0; i < kReads / 2; ++i) {
            benchmark::DoNotOptimize(npc->IsDead());
            sum += npc->GetHealthFraction();
            benchmark::ClobberMemory();
        }
    }
    benchmark::DoNotOptimize(sum);
    const double bareSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double scriptPerRead = scriptSeconds / double(state.iterations()) / kReads;
    const double barePerRead = bareSeconds / kReads;
    state.counters["script_ns_per_read"] = scriptPerRead * 1e9;
    state.counters["bare_ns_per_read"] = barePerRead * 1e9;
    state.counters["ratio_script_to_bare"] = scriptPerRead / barePerRead;
    state.SetItemsProcessed(state.iterations() * kReads);
}
BENCHMARK(BM_ScriptReads)->Unit(benchmark::kMillisecond)->Iterations(3);

constexpr int kSearches = 200;

// The loaded ground of the physics tests, a walker standing on it and a plugin that searches it.
struct SearchWorld {
    TerrainProgramHosts hosts;
    Physics::PhysicsSpawnPointTest ground;
    ScopedHost<SpawnPointTestHost> groundHost{ground};
    SharedPointer<PhysicsTestTerrain> terrain{new PhysicsTestTerrain("script-api-bench-terrain/")};
    SharedPointer<TestCharacter> walker = MakeCharacter(BUFFCAUSER_NPC, 42);
    LuaPlugin plugin{"bench", 0};

    SearchWorld() {
        Lua::InstallGameFunctions(GameScriptFunctions());
        terrain->SetSelf(SharedPointer<Terrain>(terrain));
        for (int64_t x = 0; x < 256; x += 128)
            for (int64_t z = 0; z < 256; z += 128)
                terrain->Load(x, z);
        walker->terrain = terrain;
        walker->position = {32, PhysicsTestTerrain::kFloorTop, 32};
    }
    // Runs `code` (the searches) in one script call with the terrain and the walker as its
    // arguments; the seconds it took, or a negative number when it failed.
    double RunScript(const char* code) {
        LuaContext context(1, TIME(0), 0);
        LuaContext::CurrentScope current(context);
        const uint64_t land = context.AddObject(
            SharedPointer<LuaContext::Object_t>(new LuaContext::TerrainObjectOf<Terrain>(terrain)));
        const uint64_t who = context.AddObject(SharedPointer<LuaContext::Object_t>(new Lua::CharacterObject(walker)));
        const auto start = std::chrono::steady_clock::now();
        if (luaL_loadstring(plugin.state, code) != LUA_OK)
            return -1;
        lua_pushlightuserdata(plugin.state, reinterpret_cast<void*>(uintptr_t(land)));
        lua_pushlightuserdata(plugin.state, reinterpret_cast<void*>(uintptr_t(who)));
        lua_pushinteger(plugin.state, kSearches);
        if (lua_pcall(plugin.state, 3, 1, 0) != LUA_OK || !lua_toboolean(plugin.state, -1)) {
            lua_settop(plugin.state, 0);
            return -1;
        }
        lua_settop(plugin.state, 0);
        context.Commit();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

void Report(benchmark::State& state, double scriptSeconds, double bareSeconds) {
    const double scriptEach = scriptSeconds / double(state.iterations()) / kSearches;
    const double bareEach = bareSeconds / double(state.iterations()) / kSearches;
    state.counters["script_us_per_call"] = scriptEach * 1e6;
    state.counters["bare_us_per_call"] = bareEach * 1e6;
    state.counters["ratio_script_to_bare"] = scriptEach / bareEach;
    state.SetItemsProcessed(state.iterations() * kSearches);
}

void BM_ScriptSpawnpoint(benchmark::State& state) {
    SearchWorld world;
    const VECTOR3<double> centre{32, PhysicsTestTerrain::kFloorTop + 2, 32};
    double scriptSeconds = 0, bareSeconds = 0;
    for (auto _ : state) {
        const double took = world.RunScript(R"(
            local land, walker, n = ...
            local p
            for i = 1, n do p = GetSpawnpoint(land, 'NPC', {32, 6, 32}, {2, 4, 2}) end
            return p ~= nil)");
        if (took < 0) {
            state.SkipWithError("the script's searches failed");
            return;
        }
        scriptSeconds += took;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kSearches; ++i)
            benchmark::DoNotOptimize(world.terrain->FindSpawnPosition(
                {centre.x, 6, centre.z}, 0, 0, {centre.x, centre.z}, 0x180, {}, TIME(0), {}, Terrain::kOpenWorld, {},
                0, {2, 4, 2}, {0.5, 1, 0.5}, {0.5, 1, 0.5}, {0, 0, 0}));
        bareSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    Report(state, scriptSeconds, bareSeconds);
}
BENCHMARK(BM_ScriptSpawnpoint)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ScriptShortestPath(benchmark::State& state) {
    SearchWorld world;
    const VECTOR3<double> goal{44, PhysicsTestTerrain::kFloorTop, 40};
    double scriptSeconds = 0, bareSeconds = 0;
    for (auto _ : state) {
        char code[256];
        std::snprintf(code, sizeof code, R"(
            local land, walker, n = ...
            local p
            for i = 1, n do p = GetShortestPath(walker, {%g, %g, %g}) end
            return p ~= nil)", goal.x, goal.y, goal.z);
        const double took = world.RunScript(code);
        if (took < 0) {
            state.SkipWithError("the script found no path");
            return;
        }
        scriptSeconds += took;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kSearches; ++i)
            benchmark::DoNotOptimize(Pathfinding::GetScriptPath(*world.terrain, world.walker->position, goal,
                                                                world.walker->GetExtents(), {}, TIME(0), {},
                                                                Terrain::kOpenWorld));
        bareSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    Report(state, scriptSeconds, bareSeconds);
}
BENCHMARK(BM_ScriptShortestPath)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
