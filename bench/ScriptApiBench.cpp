// Game script functions: one million IsDead and GetHealth reads on one character handle in one
// script call (a Lua loop, each read finding the context, checking the handle's kind and locking
// through the context), beside the same number of bare calls to the character's own readers. The
// time column is per read; the counters give the per-read times and their ratio. The benchmark
// checks that the call took the character's lock once however many reads it made.
#include <benchmark/benchmark.h>

#include <chrono>

#include <lua.hpp>

#include "game/scriptapi/ScriptFrame.h"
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

} // namespace
