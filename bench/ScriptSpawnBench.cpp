// SpawnNPC from a script: one script call that spawns 1,000 temporary NPCs onto a flat terrain
// (argument 1), beside the same 1,000 spawns made directly through the terrain (argument 0, the
// peer). The ratio is the cost of the script frame, the commit before each spawn and the option
// text over the spawn itself. Each iteration's NPCs leave the world untimed.
#include <benchmark/benchmark.h>

#include <any>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <lua.hpp>

#include "bench/SmokeRun.h"
#include "core/Host.h"
#include "core/JobManager.h"
#include "game/combat/CombatInstall.h"
#include "game/scriptapi/PlaceObjects.h"
#include "game/scriptapi/ScriptFunctionTable.h"
#include "scripting/LuaGameFunctions.h"
#include "scripting/LuaPluginManager.h"
#include "terrain/ChunkSpawning.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainChunk.h"
#include "terrain/planet/BiomeTable.h"
#include "terrain/planet/PlanetType.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/support/RecordingTerrainPlayers.h"
#include "tests/support/SubsystemHosts.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/terrain/NpcTickTerrain.h"
#include "tests/world/npcs/NoInstanceEncounters.h"
#include "tests/world/npcs/definitions/DefinitionTestSupport.h"
#include "world/npcs/Npc.h"
#include "world/npcs/NpcHosts.h"
#include "world/npcs/NpcScriptEvents.h"
#include "world/npcs/NpcStandIns.h"
#include "world/npcs/definitions/Species.h"

namespace script_spawn_bench {

namespace {

// Shared by the script text, the direct loop and the count check, so the two sides cannot drift
// apart.
constexpr int kSpawns = 1000;

// Drops every NPC event and accepts every stored value, so no event handler's cost enters either
// side of the ratio.
struct SilentNpcScripts final : NpcScriptHost {
    void CallNpcEvent(const SharedPointer<NPC_t>&, const char*, std::span<const uint64_t>) override {}
    bool IsStoredValue(std::span<const uint8_t>) override { return true; }
};

// The locals are destroyed in reverse order, so each ScopedHost goes before the host object it
// refers to; keep every host declared above its scope.
void BM_SpawnNpcs(benchmark::State& state) {
    const bool script = state.range(0) == 1;
    TempFolder folder{"tessaroth-script-spawn-bench-"};
    folder.Put("wolf.3dmodexp", SmallestSpeciesModel());
    // ID 3 is the species both sides spawn, and FileName has to match the model file put above.
    folder.Put("characters.xml", R"(<characters><npc ID="3" Name="Wolf" FileName="wolf.3dmodexp"/></characters>)");
    BiomeTable biomes;
    PlanetTypeTables planets;
    std::vector<std::function<void()>> deferred;
    Species::Initialize(deferred, folder.Dir().string() + "/", biomes, planets);
    TerrainProgramHosts hosts;
    SilentNpcScripts scripts;
    ScopedHost<NpcScriptHost> scriptHost{scripts};
    RecordingTerrainPlayers players;
    WorldNpcs npcHosts;
    ScopedHost<ChunkNpcHost> chunkNpcHost{npcHosts};
    ScopedHost<NpcChunkMoveHost> moveHost{npcHosts};
    NoNpcs observers;
    ScopedHost<NpcObserverHost> observerHost{observers};
    NoInstanceEncounters instances;
    ScopedHost<NpcInstanceHost> instanceHost{instances};
    const SubsystemHosts<InstallCombat> combat;
    JobManager::Start(1);
    NpcTickTerrain_t ticked{folder.Dir().string() + "/"};
    // The one chunk the cleanup empties and counts, so every spawn position has to fall inside it.
    TerrainRecords::ChunkContainer_t& chunk = *ticked.Load({0, 0});
    const SharedPointer<Terrain> terrain(ticked.terrain);

    Lua::InstallGameFunctions(GameScriptFunctions());
    LuaPlugin plugin("bench", 0);
    // The grid is 60 wide with rows 3 apart: i = 59 gives x 60, z 1; i = 60 gives x 1, z 4; i =
    // 1000 gives x 41, z 49. Lua's / yields a fraction, hence math.floor where the direct loop
    // relies on integer division.
    const std::string code = "for i = 1, " + std::to_string(kSpawns) +
                             " do SpawnNPC(wolf, {(i % 60) + 1, 0, math.floor(i / 60) * 3 + 1}, {0, 0, 0}, land, "
                             "'Attitude:Neutral') end";
    for (auto _ : state) {
        if (script) {
            LuaContext context(1, TIME::Now(), 0);
            // The handles come from this iteration's context, so the globals wolf and land are set
            // again each time round.
            const uint64_t wolf = context.AddObject(SharedPointer<LuaContext::Object_t>(
                new LuaContext::SpeciesObject(Species::GetSpecies(3))));
            const uint64_t land = context.AddObject(SharedPointer<LuaContext::Object_t>(
                new LuaContext::TerrainObjectOf<Terrain>(terrain, TerrainRecords::kOpenWorld)));
            lua_pushlightuserdata(plugin.state, reinterpret_cast<void*>(uintptr_t(wolf)));
            lua_setglobal(plugin.state, "wolf");
            lua_pushlightuserdata(plugin.state, reinterpret_cast<void*>(uintptr_t(land)));
            lua_setglobal(plugin.state, "land");
            LuaContext::CurrentScope current(context);
            // The text is compiled again on each iteration, inside the timing. On failure the loop
            // is left with break, not return, so that the job threads are still stopped and the
            // species cleared below.
            if (luaL_dostring(plugin.state, code.c_str()) != LUA_OK) {
                state.SkipWithError(lua_tostring(plugin.state, -1));
                break;
            }
            // Still timed: work the context holds back until the end of the call counts towards
            // the script side.
            context.Commit();
            context.RunAfterActions();
        } else {
            for (int i = 1; i <= kSpawns; ++i) {
                NpcCreation_t npc;
                npc.speciesId = 3;
                npc.position = {double(i % 60 + 1), 0, double(i / 60 * 3 + 1)};
                npc.flags = 1;
                npc.dependency = 2;
                benchmark::DoNotOptimize(
                    ChunkSpawning::SpawnTemporaryNPC(terrain, std::move(npc), {}, TerrainRecords::kOpenWorld, {}, TIME::Now(),
                                                     {}, {}, {}));
            }
        }
        state.PauseTiming();
        std::vector<SharedPointer<ChunkNpc>> made;
        {
            // The lock covers only the copying and clearing; the copied pointers keep the NPCs
            // alive, so none is destroyed or unregistered while it is held.
            LOCK guard(chunk.GetEntityMutex());
            for (auto& [id, npc] : chunk.npcs)
                made.push_back(npc);
            // Without this the second iteration would find 2,000 NPCs and fail the count check.
            chunk.npcs.clear();
        }
        if (made.size() != size_t(kSpawns))
            state.SkipWithError("not every spawn made an NPC");
        for (const SharedPointer<ChunkNpc>& npc : made)
            if (SharedPointer<NPC_t> n{npc})
                NPC_t::Unregister(*n);
        // Drops these references while the timer is paused; left to the end of the scope, their
        // release would be timed.
        made.clear();
        state.ResumeTiming();
    }
    // Runs while the terrain and hosts still exist, since those locals only go when the function
    // returns.
    JobManager::Stop();
    Species::ClearAll();
}

} // namespace

// The fixed iteration count gives both arguments the same number of rounds.
BENCHMARK(BM_SpawnNpcs)->Arg(0)->Arg(1)->Iterations(bench::Iterations(5))->Unit(benchmark::kMillisecond);

} // namespace script_spawn_bench
