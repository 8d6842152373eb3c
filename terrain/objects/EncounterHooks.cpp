/*
 * Turns the script names of a dungeon's encounters into callable hooks and runs them.
 * MakeEncounterHooks binds the names into closures; each run of a closure takes a fresh seed state
 * and ends in RunEncounterUpdateScripts or RunEncounterCheckScript. Both require a live encounter
 * index, resolve the name with the dungeon's plugin as default, and pass the script a local action
 * queue that RunEncounterActions drains after the calls. Nothing is kept here between runs: the
 * instance and the plugins are reached through the two hosts.
 */
#include "terrain/objects/EncounterHooks.h"

#include <exception>

#include "core/Host.h"
#include "core/Log.h"
#include "core/Random.h"
#include "platform/Clock.h"

namespace {

// Applies at most kMaxEncounterActions of `actions` in order; one that throws is logged and the
// others still run.
void RunEncounterActions(EncounterScriptHost::Actions_t& actions, uint64_t dungeonId) {
    if (actions.size() > kMaxEncounterActions) {
        Log(LOGFILE_ERROR, LOG_WARNING, "Dungeon ID=", dungeonId, ": Encounter scripts queued ", actions.size(),
            " actions in one run; only the first ", kMaxEncounterActions, " are applied.");
        // Shrinking destroys the tail unrun: of 5000 queued actions the last 904 are dropped.
        actions.resize(kMaxEncounterActions);
    }
    for (auto& action : actions) {
        // Calling an empty std::function would throw, so it is skipped without an error entry.
        if (!action) continue;
        try {
            action();
        } catch (const std::exception& e) {
            Log(LOGFILE_ERROR, LOG_ERROR, "Dungeon ID=", dungeonId, ": An encounter action failed: ", e.what());
        } catch (...) {
            Log(LOGFILE_ERROR, LOG_ERROR, "Dungeon ID=", dungeonId, ": An encounter action failed.");
        }
    }
}

// The default plugin of a name without "plugin::": the plugin that defines the dungeon.
uint64_t EncounterDefaultPlugin(uint64_t dungeonId) { return dungeonId & 0xFFFFFFFF00000000ull; }

// The null test comes first and the bound is strict: with 3 encounter records, indices 0 to 2 are
// live and 3 is not.
bool EncounterIsLive(const SharedPointer<TerrainInstance>& instance, uint64_t index) {
    return instance && index < Host<EncounterInstanceHost>::Get().GetEncounterCount(instance);
}

// Read at each hook run, so the random draws of scripts differ between runs and cannot be repeated
// from the dungeon's own seed.
uint64_t EncounterSeedState() { return uint64_t(platform::QueryPerformanceCounter()); }

} // namespace

void RunEncounterUpdateScripts(const std::string& updatePlayer, const std::string& updateAlliedNpc,
                               const std::string& update, uint64_t dungeonId,
                               const SharedPointer<TerrainInstance>& instance, const SharedPointer<Terrain>& terrain,
                               uint64_t encounterIndex, TIME time, uint64_t seedState) {
    if (!EncounterIsLive(instance, encounterIndex)) return;
    EncounterScriptHost& scripts = Host<EncounterScriptHost>::Get();
    // One copy serves the whole run, so the set of characters stays the same from the first call
    // to the last.
    const EncounterInstanceHost::Participants_t participants =
        Host<EncounterInstanceHost>::Get().CopyParticipants(instance);
    std::vector<EncounterInstanceHost::Character_t> all = participants.players;
    all.insert(all.end(), participants.alliedNpcs.begin(), participants.alliedNpcs.end());
    EncounterScriptHost::Actions_t actions;
    // Each script call takes the next step of the one start state as its seed.
    XOrShift_RNG_64 seeds(seedState);
    const uint64_t defaultPlugin = EncounterDefaultPlugin(dungeonId);
    const auto perCharacter = [&](const std::string& name, const std::vector<EncounterInstanceHost::Character_t>& list) {
        if (name.empty()) return;
        const auto [plugin, function] = scripts.ParseFunctionName(name, defaultPlugin);
        for (const auto& character : list) {
            // The seed is drawn before the plugin test, so a missing plugin does not shift the
            // seeds of later calls. With two players and one ally, the players get steps 1 and 2,
            // the ally step 3 and the final update step 4. An empty name draws none.
            const uint64_t seed = seeds.Next();
            if (scripts.HasPlugin(plugin))
                scripts.CallCharacterFunction(plugin, function, seed, time, character, instance, encounterIndex, all,
                                              terrain, actions);
        }
    };
    perCharacter(updatePlayer, participants.players);
    perCharacter(updateAlliedNpc, participants.alliedNpcs);
    if (!update.empty()) {
        const auto [plugin, function] = scripts.ParseFunctionName(update, defaultPlugin);
        const uint64_t seed = seeds.Next();
        if (scripts.HasPlugin(plugin))
            scripts.CallEncounterFunction(plugin, function, seed, time, instance, encounterIndex, actions);
    }
    // Since the actions wait until here, no script call of this run sees the effects of what an
    // earlier call queued.
    RunEncounterActions(actions, dungeonId);
}

void RunEncounterScript(const std::string& name, uint64_t dungeonId, const SharedPointer<TerrainInstance>& instance,
                        const SharedPointer<Terrain>& terrain, uint64_t encounterIndex, TIME time,
                        uint64_t seedState) {
    // Start and end hooks share the path of the check and discard its result.
    RunEncounterCheckScript(name, dungeonId, instance, terrain, encounterIndex, time, seedState);
}

bool RunEncounterCheckScript(const std::string& name, uint64_t dungeonId, const SharedPointer<TerrainInstance>& instance,
                             const SharedPointer<Terrain>&, uint64_t encounterIndex, TIME time, uint64_t seedState) {
    if (!EncounterIsLive(instance, encounterIndex) || name.empty()) return false;
    EncounterScriptHost& scripts = Host<EncounterScriptHost>::Get();
    const auto [plugin, function] = scripts.ParseFunctionName(name, EncounterDefaultPlugin(dungeonId));
    const uint64_t seed = XOrShift_RNG_64(seedState).Next();
    EncounterScriptHost::Actions_t actions;
    // Without the plugin the call is skipped, the result is false and the queue stays empty.
    const bool result = scripts.HasPlugin(plugin) &&
                        scripts.CallEncounterFunction(plugin, function, seed, time, instance, encounterIndex, actions);
    // The result is already fixed here, so the actions cannot change the answer of this run.
    RunEncounterActions(actions, dungeonId);
    return result;
}

EncounterHooks_t MakeEncounterHooks(const std::string (&functions)[6], const bool (&given)[6], uint64_t dungeonId) {
    EncounterHooks_t hooks;
    // The slots are 0 player update, 1 ally update, 2 general update, 3 start, 4 end and 5
    // completion check. A name that was given but is empty still produces a hook, which then calls
    // nothing.
    if (given[0] || given[1] || given[2]) {
        // The names are copied into the closure because the arrays are the caller's and may be
        // gone when the hook runs.
        hooks.update = [player = functions[0], allies = functions[1], update = functions[2],
                        dungeonId](const SharedPointer<TerrainInstance>& instance, const SharedPointer<Terrain>& terrain,
                                   uint64_t index, TIME time) {
            RunEncounterUpdateScripts(player, allies, update, dungeonId, instance, terrain, index, time,
                                      EncounterSeedState());
        };
    }
    const auto simple = [dungeonId](const std::string& name) {
        return [name, dungeonId](const SharedPointer<TerrainInstance>& instance, const SharedPointer<Terrain>& terrain,
                                 uint64_t index, TIME time) {
            RunEncounterScript(name, dungeonId, instance, terrain, index, time, EncounterSeedState());
        };
    };
    if (given[3]) hooks.start = simple(functions[3]);
    if (given[4]) hooks.end = simple(functions[4]);
    if (given[5]) {
        hooks.checkCompleted = [name = functions[5], dungeonId](const SharedPointer<TerrainInstance>& instance,
                                                                 const SharedPointer<Terrain>& terrain, uint64_t index,
                                                                 TIME time) {
            return RunEncounterCheckScript(name, dungeonId, instance, terrain, index, time, EncounterSeedState());
        };
    }
    return hooks;
}
