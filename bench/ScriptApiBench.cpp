// Game script functions: one million IsDead and GetHealth reads on one character handle in one
// script call (a Lua loop, each read finding the context, checking the handle's kind and locking
// through the context), beside the same number of bare calls to the character's own readers. The
// time column is per read; the counters give the per-read times and their ratio. The benchmark
// checks that the call took the character's lock once however many reads it made.
//
// GetSpawnpoint (the terrain search) and GetShortestPath from a script, 200 calls in one script
// call, beside the same searches made directly on the terrain (TerrainSpawnSearch::FindSpawnPosition and the
// script's path search): the ratio shows what the frame adds to work that is mostly the terrain's.
//
// 1,024 live interval events of a plugin, asked for every millisecond, each calling an empty script
// function: one run of all of them, and its share of the fast scheduler's tick at the interval
// they run at (raised to the minimum) and at the 1 ms asked for. An inventory batch of 20 stores
// into a player's bags (rolled back at the end of each call), in microseconds per batch.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include <lua.hpp>

#include "bench/SmokeRun.h"
#include "game/scriptapi/PlaceObjects.h"
#include "game/scriptapi/ScriptFrame.h"
#include "physics/PhysicsSpawnPointTest.h"
#include "terrain/TerrainSpawnSearch.h"
#include "tests/physics/TestTerrain.h"
#include "tests/support/TerrainStandIns.h"
#include "world/characters/CharacterBase.h"
#include "world/npcs/pathfinding/PathInstances.h"
#include "game/scriptapi/ScriptFunctionTable.h"
#include "scripting/LuaContext.h"
#include "scripting/LuaPluginManager.h"
#include "tests/world/characters/TestCharacters.h"
#include "core/JobManager.h"
#include "game/scriptapi/ItemObjects.h"
#include "game/scriptapi/TickEventLua.h"
#include "items/Item.h"
#include "items/PlayerInventory.h"
#include "net/PlayerNetworkData.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/support/TempFolder.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerRecordAccess.h"

namespace script_api_bench {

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
BENCHMARK(BM_ScriptReads)->Unit(benchmark::kMillisecond)->Iterations(bench::Iterations(3));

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
            benchmark::DoNotOptimize(TerrainSpawnSearch::FindSpawnPosition(
                *world.terrain, {centre.x, 6, centre.z}, 0, 0, {centre.x, centre.z}, 0x180, {}, TIME(0), {},
                Terrain::kOpenWorld, {}, 0, {2, 4, 2}, {0.5, 1, 0.5}, {0.5, 1, 0.5}, {0, 0, 0}));
        bareSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    Report(state, scriptSeconds, bareSeconds);
}
BENCHMARK(BM_ScriptSpawnpoint)->Unit(benchmark::kMillisecond)->Iterations(bench::Iterations(5));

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
BENCHMARK(BM_ScriptShortestPath)->Unit(benchmark::kMillisecond)->Iterations(bench::Iterations(5));

void BM_IntervalEventsShareOfTick(benchmark::State& state) {
    constexpr uint64_t kPlugin = uint64_t(7) << 32;
    CoreTestHosts hosts;
    Lua::InstallGameFunctions(GameScriptFunctions());
    TempFolder folder("tessaroth-bench-intervals-");
    std::filesystem::create_directories(folder.Dir() / "lanterns");
    folder.Put("lanterns/main.lua", "runs = 0 function Flicker() runs = runs + 1 end");
    LuaPluginManager::SetPluginNames({{"lanterns", kPlugin}});
    GetQueueThreadMemory().pluginManager = ForeignSlot<LuaPluginManager>(
        new LuaPluginManager(folder.Dir().string()), [](LuaPluginManager* p) { delete p; });
    std::vector<SharedPointer<TickEventLua>> events;
    for (uint32_t i = 0; i < TickEventLua::kMaxLivePerPlugin; ++i)
        events.push_back(TickEventLua::Make(-1, 1, "Flicker", kPlugin));
    if (!events.back() || TickEventLua::Make(-1, 1, "Flicker", kPlugin)) {
        state.SkipWithError("the cap did not hold at 1,024 events");
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const SharedPointer<TickEventLua>& event : events)
            event->DoTickAction();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    lua_State* L = LuaPluginManager::ForThisThread().FindPlugin(kPlugin)->state;
    lua_getglobal(L, "runs");
    const double runs = lua_tonumber(L, -1);
    lua_pop(L, 1);
    if (runs != double(state.iterations()) * double(events.size()))
        state.SkipWithError("the events did not each call their function once per round");
    const double perRound = seconds / double(state.iterations());
    state.counters["round_ms"] = perRound * 1e3;
    // Every event runs once per interval; the scheduler's threads share the work.
    state.counters["tick_share_at_min_interval"] = perRound / (TickEventLua::kMinIntervalMs / 1e3);
    state.counters["tick_share_if_1ms"] = perRound / 1e-3;
    events.clear();
    GetQueueThreadMemory().pluginManager.reset();
    LuaPluginManager::SetPluginNames({});
}
BENCHMARK(BM_IntervalEventsShareOfTick)->Unit(benchmark::kMillisecond)->Iterations(bench::Iterations(20));

void BM_InventoryBatchOf20(benchmark::State& state) NO_THREAD_SAFETY_ANALYSIS {
    Lua::InstallGameFunctions(GameScriptFunctions());
    LuaPlugin plugin("bench", 0);
    SharedPointer<Player_t> player = MakeTestPlayer(7, SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t));
    InventoryTest::SetUpInventory(*player, 10);
    {
        LOCK lock(PlayerMutex(*player));
        InventoryOf(*player).bags[7].slotCount = 32;
    }
    auto* plain = new ItemDefault;
    plain->id = 977;
    const SharedPointer<const Item> item(static_cast<const Item*>(plain));
    luaL_loadstring(plugin.state, R"(
        local p, stack = ...
        local b = StartInventoryChanges(p, false)
        local placed = 0
        for i = 1, 20 do
            if StoreItem(b, stack) then placed = placed + 1 end
        end
        return placed
    )");
    lua_setglobal(plugin.state, "Batch");
    double seconds = 0;
    for (auto _ : state) {
        LuaContext context(1, TIME(0), 0);
        const uint64_t p = context.AddCharacterObject(PlayerAsCharacter(player));
        const uint64_t stack = context.AddObject(SharedPointer<LuaContext::Object_t>(
            new Lua::InventoryItemObject(item, InventoryItem_t(977, {}, 0, 1000, item))));
        const auto start = std::chrono::steady_clock::now();
        {
            LuaContext::CurrentScope current(context);
            lua_getglobal(plugin.state, "Batch");
            lua_pushlightuserdata(plugin.state, reinterpret_cast<void*>(uintptr_t(p)));
            lua_pushlightuserdata(plugin.state, reinterpret_cast<void*>(uintptr_t(stack)));
            if (lua_pcall(plugin.state, 2, 1, 0) != LUA_OK || lua_tonumber(plugin.state, -1) != 20) {
                state.SkipWithError("the batch did not store 20 stacks");
                return;
            }
            lua_pop(plugin.state, 1);
        }
        context.Commit(); // the roll-back runs here
        context.RunAfterActions();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    LOCK lock(PlayerMutex(*player));
    if (InventoryOf(*player).bags[7].slots[0].count != 0)
        state.SkipWithError("the batch was not rolled back");
    state.counters["batch_us"] = seconds / double(state.iterations()) * 1e6;
}
BENCHMARK(BM_InventoryBatchOf20)->Unit(benchmark::kMicrosecond)->Iterations(bench::Iterations(2000));

} // namespace

} // namespace script_api_bench
