/*
 * Carries game events into the Lua plugins of the calling worker thread and brings the scripts'
 * answers back to the game code. NPC events and encounter calls go through the plugin object's own
 * call methods; the spawn, value, talent, ability and rule calls go through RunCall. There a
 * LuaContext is made for the single call, game objects are wrapped into it and passed as handles,
 * and the answer is read off the Lua stack. Order matters in RunCall: held characters are
 * registered before the script starts, queued changes commit after it ends, and after-actions come
 * last, where the caller's locks allow them.
 */
#include "game/scriptapi/ScriptApi.h"

#include <algorithm>
#include <any>
#include <cmath>
#include <functional>
#include <limits>

#include <lua.hpp>

#include "core/JobManager.h"
#include "game/scriptapi/ItemObjects.h"
#include "game/scriptapi/PlaceObjects.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "net/NetworkPeer.h"
#include "rules/Ability.h"
#include "scripting/LuaContext.h"
#include "scripting/LuaGameFunctions.h"
#include "scripting/LuaPluginManager.h"
#include "scripting/LuaVariable.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "terrain/instances/TerrainInstance.h"
#include "universe/SpaceShip.h"
#include "world/npcs/Npc.h"
#include "world/players/PlayerHandle.h"

namespace {

// Turns the type-erased character of an encounter into the wrapper scripts receive. A std::any
// holding none of the three pointer types still gives a wrapper, one that names no character, so
// callers get a non-null object in every case.
SharedPointer<LuaContext::Object_t> WrapCharacter(const EncounterInstanceHost::Character_t& character) {
    SharedPointer<CharacterBase> wrapped;
    // std::any_cast matches the exact stored type and knows nothing of base classes. A
    // SharedPointer<NPC_t> would not be found by asking for SharedPointer<CharacterBase>, so each
    // stored type needs its own branch; a new kind of character needs one here too.
    if (const auto* peer = std::any_cast<SharedPointer<NetworkPeer>>(&character))
        wrapped = PlayerAsCharacter(PeerAsPlayer(*peer));
    else if (const auto* npc = std::any_cast<SharedPointer<NPC_t>>(&character))
        wrapped = *npc;
    else if (const auto* other = std::any_cast<SharedPointer<CharacterBase>>(&character))
        wrapped = *other;
    return SharedPointer<LuaContext::Object_t>(new Lua::CharacterObject(std::move(wrapped)));
}

SharedPointer<Lua::EncounterObject> WrapEncounter(const SharedPointer<TerrainInstance>& instance, uint64_t index) {
    return SharedPointer<Lua::EncounterObject>(new Lua::EncounterObject(std::any(instance), index));
}

using Arguments_t = std::vector<LuaArgument_t>;

// Where the after-actions of a call go once its queued changes have committed.
enum class EAfterActions {
    Run,     // at once: the caller holds no lock that they could wait behind
    Pending, // to the caller's list, which it runs once its own locks are free; without a list,
             // as Job
    Job,     // to a job of their own: the caller holds locks and keeps no list
};

// One call into `plugin`: a context from the seed and the call time, the characters the caller
// holds registered as held (level 1), the arguments that `prepare` wraps, the global called with
// `results` results, which `read` takes after a successful call; then the changes queued under
// the context's own locks commit, `afterCommit` runs (it may let go of the caller's locks that
// the context was told of), and the after-actions go where `after` says. True when the global
// was a function and ran without error.
bool RunCall(LuaPlugin& plugin, const std::string& function, uint64_t seed, TIME time, int results,
             std::span<const CharacterBase* const> held, const std::function<Arguments_t(LuaContext&)>& prepare,
             const std::function<void(lua_State*)>& read, EAfterActions after,
             std::vector<std::function<void()>>* pending = nullptr, const std::function<void()>& afterCommit = {}) {
    // Leaves before anything is prepared, so afterCommit does not run on this path and a lock the
    // caller meant to release there stays held.
    if (!plugin.state)
        return false;
    // One context per call: the handles made by `prepare`, the changes the script queues and the
    // after-actions all belong to it, and it ends with this function.
    LuaContext context(seed, time, plugin.pluginId);
    // Has to come before the script runs, since the context must know which characters are already
    // locked by the caller when the script touches them. Null entries are skipped, so callers can
    // list an optional second character without testing it.
    for (const CharacterBase* character : held)
        if (character)
            context.RegisterHeld(1, Lua::CharacterLockKey(*character));
    const Arguments_t arguments = prepare(context);
    // Remembers the stack height before the call, so that the cleanup below works whatever number
    // of results the call left behind.
    const int top = lua_gettop(plugin.state);
    const bool ran = Lua::CallGlobalFunction(plugin.state, context, function, results, arguments);
    if (ran && read)
        read(plugin.state);
    // Drops the results, which is why `read` has to run before this line. The Lua state outlives
    // the call, so values left here would pile up on its stack from call to call.
    lua_settop(plugin.state, top);
    // Not tied to `ran`: what a script queued before it stopped with an error is committed as
    // well.
    context.Commit();
    if (afterCommit)
        afterCommit();
    if (after == EAfterActions::Pending && pending) {
        // The caller takes the actions over and has to run them itself once its locks are free.
        context.HandOverAfterActions(*pending);
    } else if (after != EAfterActions::Run) {
        // The actions are taken out of the context and moved into the job, because the context is
        // gone by the time the job runs. They stay together in one job and keep their order; an
        // empty list makes no job.
        std::vector<std::function<void()>> actions;
        context.HandOverAfterActions(actions);
        if (!actions.empty())
            JobManager::AddNewJob(EQueuePriority::TimeCritical,
                                  SharedPointer<QueueJob>(new QueueJobLambda([actions = std::move(actions)] {
                                      for (const auto& action : actions)
                                          action();
                                  })));
    } else {
        // Runs the actions on this thread before returning, after `afterCommit` has had its chance
        // to free the caller's locks.
        context.RunAfterActions();
    }
    return ran;
}

// The plugin a reference names among the calling worker's loaded plugins, and the function.
std::pair<LuaPlugin*, std::string> Resolve(const std::string& reference, uint64_t defaultPlugin) {
    // The plugin pointer is null when this worker has no such plugin loaded, which every caller
    // tests first. It belongs to the current thread's manager and is not to be handed to another
    // thread.
    auto [id, function] = LuaPluginManager::ParseFunctionName(reference, defaultPlugin);
    return {LuaPluginManager::ForThisThread().FindPlugin(id), std::move(function)};
}

// Takes ownership of a freshly allocated object and returns its handle in this context. The handle
// means nothing in another context, so wrappers are made anew inside each `prepare`.
uint64_t Wrap(LuaContext& context, LuaContext::Object_t* object) {
    return context.AddObject(SharedPointer<LuaContext::Object_t>(object));
}

// The shared definition of an ability handed by reference: the registered one when it is that
// very object, else a copy (a buff's tick ability is made on the fly and registered nowhere).
SharedPointer<const Ability> Shared(const Ability& ability) {
    // The test below compares addresses, not ids: an ability with a registered id may still be a
    // different object with other values. An id that is not registered gives a null pointer, which
    // never equals the address and so leads to the copy.
    SharedPointer<const Ability> registered = AbilityLoader::GetAbility(ability.id);
    if (registered.get() == &ability)
        return registered;
    return SharedPointer<const Ability>(new Ability(ability));
}

// An NPC handed by reference, as its handle: the registered NPC of its id when it is that very
// one; empty otherwise (the script then gets a wrapper that names no character).
SharedPointer<CharacterBase> Shared(const NPC_t& npc) {
    // Unlike an ability, an NPC is not copied when the test fails, since a script acting on a copy
    // would not reach the real character.
    SharedPointer<NPC_t> registered = NPC_t::GetNPC(npc.GetID());
    return registered.get() == &npc ? SharedPointer<CharacterBase>(registered) : SharedPointer<CharacterBase>();
}

// What a script answers as a flag.
auto ReadFlag(bool& flag) {
    // Keeps a reference to `flag`, so the variable must live until the call is over; the callers
    // use a local declared just before RunCall. The flag is taken from the top of the stack, the
    // last result.
    return [&flag](lua_State* L) { flag = ReadLuaFlag(L, -1); };
}

// Calls `reference` (or a function of `defaultPluginId`) with the arguments `prepare` makes, no
// lock held, its after-actions run at once: true only when it ran and answered true.
bool AskFlag(const std::string& reference, uint64_t defaultPluginId, uint64_t seed, TIME time,
             const std::function<Arguments_t(LuaContext&)>& prepare) {
    auto [plugin, function] = Resolve(reference, defaultPluginId);
    if (!plugin)
        return false;
    // Stays false when the script fails, because the reader runs only after a successful call. A
    // missing plugin, a missing function and a script error therefore all count as a refusal.
    bool passed = false;
    const bool ran = RunCall(*plugin, function, seed, time, 1, {}, prepare, ReadFlag(passed), EAfterActions::Run);
    return ran && passed;
}

} // namespace

void ScriptApi::CallNpcEvent(const SharedPointer<NPC_t>& npc, const char* eventName, std::span<const uint64_t> seeds) {
    // Taken once, so that all plugins see the same time for this event.
    const TIME now = TIME::Now();
    size_t next = 0;
    for (auto& [id, plugin] : LuaPluginManager::ForThisThread().Plugins()) {
        // Plugins take the seeds in turn and the last seed serves those left over: with 2 seeds
        // and 3 plugins the indexes are 0, 1 and 1. The empty case is tested first because size()
        // - 1 would wrap around to a huge index.
        const uint64_t seed = seeds.empty() ? 0 : seeds[std::min(next++, seeds.size() - 1)];
        plugin->Call(eventName, seed, now, 0, [&](LuaContext& context) {
            SharedPointer<LuaContext::Object_t> object(new Lua::CharacterObject(npc));
            return std::vector<LuaArgument_t>{LuaArgument_t::Handle(context.AddObject(object))};
        });
    }
}

// Checks a saved value by actually decoding it. The buffer state is looked at after the decoding,
// and bytes left over count as failure: a valid value followed by one extra byte leaves
// `remaining` at 1 and is refused.
bool ScriptApi::IsStoredValue(std::span<const uint8_t> bytes) {
    Network::CBuffer_t in(bytes.data(), bytes.size());
    return LuaVariableStored::CreateFromBuffer(in) && in.Ok() && in.remaining == 0;
}

// Two of the host interfaces ask for this function, one of them as const. Constness is part of the
// signature, so one method cannot override both; the pair must stay in step.
std::pair<uint64_t, std::string> ScriptApi::ParseFunctionName(const std::string& reference, uint64_t defaultPlugin) {
    return LuaPluginManager::ParseFunctionName(reference, defaultPlugin);
}

std::pair<uint64_t, std::string> ScriptApi::ParseFunctionName(const std::string& reference,
                                                               uint64_t defaultPluginId) const {
    return LuaPluginManager::ParseFunctionName(reference, defaultPluginId);
}

// Answers for the calling worker's plugins, the same set the calls below search.
bool ScriptApi::HasPlugin(uint64_t id) { return LuaPluginManager::ForThisThread().FindPlugin(id) != nullptr; }

void ScriptApi::CallCharacterFunction(uint64_t plugin, const std::string& function, uint64_t seed, TIME time,
                                      const EncounterInstanceHost::Character_t& character,
                                      const SharedPointer<TerrainInstance>& instance, uint64_t index,
                                      const std::vector<EncounterInstanceHost::Character_t>& characters,
                                      const SharedPointer<Terrain>& terrain, Actions_t& actions) {
    // Without the plugin nothing is called and `actions` stays as it was.
    LuaPlugin* script = LuaPluginManager::ForThisThread().FindPlugin(plugin);
    if (!script)
        return;
    std::vector<SharedPointer<LuaContext::Object_t>> all;
    for (const auto& c : characters)
        all.push_back(WrapCharacter(c));
    // Stays null when the caller has no terrain to give, and is passed on like that.
    SharedPointer<LuaContext::Object_t> terrainObject;
    // The terrain is paired with the id of its instance; all bits set stands for a terrain without
    // one.
    if (terrain)
        terrainObject = SharedPointer<LuaContext::Object_t>(
            new LuaContext::TerrainObjectOf<Terrain>(terrain, instance ? instance->id : ~uint64_t(0)));
    script->CallPluginFunction(function, seed, time, WrapCharacter(character), WrapEncounter(instance, index), all,
                               terrainObject, actions);
}

// The counterpart of CallCharacterFunction that returns the script's answer. It passes a second
// list, the roster, in place of the terrain; both lists keep the caller's order. A plugin that is
// not loaded answers false.
bool ScriptApi::AskCharacterFunction(uint64_t plugin, const std::string& function, uint64_t seed, TIME time,
                                     const EncounterInstanceHost::Character_t& character,
                                     const SharedPointer<TerrainInstance>& instance, uint64_t index,
                                     const std::vector<EncounterInstanceHost::Character_t>& characters,
                                     const std::vector<EncounterInstanceHost::Character_t>& roster,
                                     Actions_t& actions) {
    LuaPlugin* script = LuaPluginManager::ForThisThread().FindPlugin(plugin);
    if (!script)
        return false;
    std::vector<SharedPointer<LuaContext::Object_t>> all, npcs;
    for (const auto& c : characters)
        all.push_back(WrapCharacter(c));
    for (const auto& n : roster)
        npcs.push_back(WrapCharacter(n));
    return script->AskPluginFunction(function, seed, time, WrapCharacter(character), WrapEncounter(instance, index),
                                     all, npcs, actions);
}

bool ScriptApi::CallEncounterFunction(uint64_t plugin, const std::string& function, uint64_t seed, TIME time,
                                      const SharedPointer<TerrainInstance>& instance, uint64_t index,
                                      Actions_t& actions) {
    LuaPlugin* script = LuaPluginManager::ForThisThread().FindPlugin(plugin);
    // The null test comes first, so the encounter is wrapped only when there is a plugin to call.
    // False covers both a missing plugin and a call that reported failure.
    return script && script->CallPluginFunction(function, seed, time, WrapEncounter(instance, index), actions);
}

// The stripe in `chunkLock` is released whenever RunCall gets as far as its commit, even if the
// script raised an error. It is still held on return when the plugin is not loaded or has no Lua
// state, so a false result alone does not tell the caller which of the two happened.
bool ScriptApi::CallSpawnHook(uint64_t pluginId, const std::string& function, uint64_t seed, TIME callTime,
                              const SharedPointer<const Ability>& ability, const SharedPointer<Character_t>& caster,
                              const SharedPointer<ChunkNpc>& npc, const SharedPointer<Terrain>&,
                              TerrainRecords::ChunkContainer_t&, TerrainRecords::LockSlot_t& chunkLock) {
    LuaPlugin* plugin = LuaPluginManager::ForThisThread().FindPlugin(pluginId);
    if (!plugin)
        return false;
    // These handles are locals captured by reference, which works because RunCall finishes the
    // script before it returns.
    const SharedPointer<CharacterBase> spawned{SharedPointer<NPC_t>(npc)};
    const SharedPointer<CharacterBase> by(caster);
    return RunCall(
        *plugin, function, seed, callTime, 0, {},
        [&](LuaContext& context) {
            // The spawn holds the chunk's stripe: the context knows it as held at the lowest
            // level, so that every character the script touches is locked after it, in order.
            context.RegisterHeld(0, LuaContext::LockKey_t{~uint64_t(0), ~uint64_t(0), -1, -1, -1});
            // The order of this list is the order of the script's parameters: ability, caster,
            // spawned NPC.
            return Arguments_t{LuaArgument_t::Handle(Wrap(context, new LuaContext::AbilityObject(ability))),
                               LuaArgument_t::Handle(Wrap(context, new Lua::CharacterObject(by))),
                               LuaArgument_t::Handle(Wrap(context, new Lua::CharacterObject(spawned)))};
        },
        {}, EAfterActions::Run, nullptr, [&] { chunkLock.reset(); });
}

// Asks a script for a bonus while the caller is computing a value with both characters locked. On
// false, `result` is left untouched, so the caller must not read an answer from it.
bool ScriptApi::CallValueScript(const std::string& reference, uint64_t defaultPluginId, uint64_t seed, TIME time,
                                const SharedPointer<Entity>& entity, const SharedPointer<Entity>& other,
                                double percentage, double base, const Item* item, const InventoryItem_t* stack,
                                std::vector<std::function<void()>>* pending, ValueScriptResult_t& result) {
    auto [plugin, function] = Resolve(reference, defaultPluginId);
    if (!plugin)
        return false;
    const SharedPointer<CharacterBase> character{entity};
    const SharedPointer<CharacterBase> second{other};
    // Plain pointers into the two handles above, which keep the characters alive during the call.
    // The second may be null and is then skipped by RunCall.
    const CharacterBase* held[] = {character.get(), second.get()};
    // The stack's own definition, or the registered one of an upgrade it carries; one that is
    // neither (no longer registered) reaches the script as nil.
    SharedPointer<const Item> definition;
    // Comparing addresses makes sure the script sees exactly the definition being computed. The
    // assignment inside the second condition fills `definition` first, so it has to be cleared
    // again when the registered item turns out to be another object or null.
    if (item && stack && stack->item.get() == item)
        definition = stack->item;
    else if (item && (definition = ItemManager::GetItem(item->id)).get() != item)
        definition = {};
    double number = 0;
    bool isPercent = false;
    const bool ran = RunCall(
        *plugin, function, seed, time, 2, held,
        [&](LuaContext& context) {
            // The wrapper for the entity is always made, while a missing second character becomes
            // handle 0, which the script sees as nil.
            Arguments_t arguments{LuaArgument_t::Handle(Wrap(context, new Lua::CharacterObject(character))),
                                  LuaArgument_t::Handle(second ? Wrap(context, new Lua::CharacterObject(second)) : 0)};
            // Whichever branch runs adds one argument, so the base stays the fourth. A stat entry
            // with percentage 5 and base 200 calls the script with (entity, other, 5, 200); an
            // item modifier has the item, or nil, in place of the 5.
            if (item) {
                arguments.push_back(LuaArgument_t::Handle(
                    definition && stack ? Wrap(context, new Lua::InventoryItemObject(definition, *stack)) : 0));
            } else {
                arguments.push_back(LuaArgument_t::Number(percentage));
            }
            arguments.push_back(LuaArgument_t::Number(base));
            return arguments;
        },
        [&](lua_State* L) {
            // Lua pushes results in order, so with two of them the number is at -2 and the flag on
            // top at -1. A script ending in "return 15, true" gives number 15 and isPercent true.
            isPercent = ReadLuaFlag(L, -1);
            number = ReadLuaNumber(L, -2);
        },
        EAfterActions::Pending, pending);
    if (!ran)
        return false;
    // A number that is not finite would poison every value computed from it: it adds nothing.
    result.number = std::isfinite(number) ? number : 0.0;
    // Kept even when the number was replaced by 0, as zero percent adds nothing either.
    result.isPercent = isPercent;
    return true;
}

// Tells a script about a talent event and expects no answer, so a missing plugin or a failing
// script goes unreported. Locks and after-actions follow the pattern of CallValueScript: both
// characters are registered as held, and the actions wait in `pending` or, without a list, in a
// job.
void ScriptApi::CallTalentScript(const std::string& reference, uint64_t defaultPluginId, uint64_t seed, TIME time,
                                 const SharedPointer<Entity>& entity, const SharedPointer<Entity>& other,
                                 const SharedPointer<const Talent>& talent, uint8_t rank, double value,
                                 std::vector<std::function<void()>>* pending) {
    auto [plugin, function] = Resolve(reference, defaultPluginId);
    if (!plugin)
        return;
    const SharedPointer<CharacterBase> character{entity};
    const SharedPointer<CharacterBase> second{other};
    const CharacterBase* held[] = {character.get(), second.get()};
    RunCall(
        *plugin, function, seed, time, 0, held,
        [&](LuaContext& context) {
            return Arguments_t{LuaArgument_t::Handle(Wrap(context, new Lua::CharacterObject(character))),
                               LuaArgument_t::Handle(second ? Wrap(context, new Lua::CharacterObject(second)) : 0),
                               LuaArgument_t::Handle(Wrap(context, new LuaContext::TalentObject(talent))),
                               LuaArgument_t::Number(rank), LuaArgument_t::Number(value)};
        },
        {}, EAfterActions::Pending, pending);
}

// Meant for callers that hold no character lock: AskFlag registers nothing as held and runs the
// after-actions before returning.
bool ScriptApi::CallAbilityScript(const std::string& reference, uint64_t defaultPluginId, uint64_t seed, TIME time,
                                  const Ability& ability, const SharedPointer<CharacterBase>& caster,
                                  const SharedPointer<CharacterBase>& target) {
    return AskFlag(reference, defaultPluginId, seed, time, [&](LuaContext& context) {
        // The ability comes as a plain reference, so Shared supplies a handle that owns what the
        // script is given.
        return Arguments_t{LuaArgument_t::Handle(Wrap(context, new LuaContext::AbilityObject(Shared(ability)))),
                           LuaArgument_t::Handle(Wrap(context, new Lua::CharacterObject(caster))),
                           LuaArgument_t::Handle(Wrap(context, new Lua::CharacterObject(target)))};
    });
}

bool ScriptApi::CallHandler(uint64_t defaultPluginId, const std::string& reference, uint64_t seed, TIME time,
                            const SharedPointer<const Ability>& ability, const SharedPointer<Player_t>& player,
                            uint8_t bag, uint16_t slot) {
    const SharedPointer<CharacterBase> user(PlayerAsCharacter(player));
    // Widens the 8-bit bag and the 16-bit slot to one type so that they fit a single number list:
    // bag 1, slot 20 reaches the script as {1, 20}. The array is a local that outlives the call,
    // since AskFlag returns only after the script is done.
    const uint32_t place[2] = {bag, slot};
    return AskFlag(reference, defaultPluginId, seed, time, [&](LuaContext& context) {
        return Arguments_t{LuaArgument_t::Handle(Wrap(context, new LuaContext::AbilityObject(ability))),
                           LuaArgument_t::Handle(Wrap(context, new Lua::CharacterObject(user))),
                           LuaArgument_t::NumberList(place)};
    });
}

bool ScriptApi::CallShipAbilityScript(const std::string& reference, uint64_t defaultPluginId, uint64_t seed,
                                      TIME time, const Ability& ability, const SharedPointer<SpaceShip>& caster,
                                      const SharedPointer<SpaceShip>& target) {
    // Works as CallAbilityScript does, but wraps ships, which have their own script object type
    // and are not characters.
    return AskFlag(reference, defaultPluginId, seed, time, [&](LuaContext& context) {
        return Arguments_t{LuaArgument_t::Handle(Wrap(context, new LuaContext::AbilityObject(Shared(ability)))),
                           LuaArgument_t::Handle(Wrap(context, new LuaContext::SpaceShipObject(caster))),
                           LuaArgument_t::Handle(Wrap(context, new LuaContext::SpaceShipObject(target)))};
    });
}

uint32_t ScriptApi::GetRulePhase(const std::string& handler, uint64_t seed, TIME now, const NPC_t& npc) {
    // There is no ability here to take a default plugin from, so 0 is passed as the default.
    auto [plugin, function] = Resolve(handler, 0);
    if (!plugin)
        return 0;
    // The caller holds this NPC's lock and gives no list for after-actions, hence
    // EAfterActions::Job below: run at once, they could wait behind that very lock.
    const CharacterBase* held[] = {&npc};
    double phase = 0;
    if (!RunCall(
            *plugin, function, seed, now, 1, held,
            [&](LuaContext& context) {
                return Arguments_t{LuaArgument_t::Handle(Wrap(context, new Lua::CharacterObject(Shared(npc))))};
            },
            [&](lua_State* L) { phase = ReadLuaNumber(L, -1); }, EAfterActions::Job))
        return 0;
    // A phase is a whole number the rule lists compare with; anything else is phase 0.
    if (!(phase >= 0) || phase >= double(std::numeric_limits<uint32_t>::max()))
        return 0;
    // The range test above must come first, because converting a double outside the target range
    // is undefined behaviour in C++. Written as !(phase >= 0), it also catches NaN, for which
    // every comparison is false. So -1, NaN and 4294967295 give 0, while 2.9 passes and is cut to
    // 2.
    return uint32_t(phase);
}

// Cannot use AskFlag, because the NPC is locked by the caller: it has to be registered as held,
// and the after-actions have to go to a job. Failure of any kind means the rule does not pass.
bool ScriptApi::PassesRuleScript(const std::string& reference, uint64_t defaultPlugin, uint64_t seed, TIME now,
                                 const NPC_t& npc, const SharedPointer<const Ability>& ability) {
    auto [plugin, function] = Resolve(reference, defaultPlugin);
    if (!plugin)
        return false;
    const CharacterBase* held[] = {&npc};
    bool passed = false;
    const bool ran = RunCall(
        *plugin, function, seed, now, 1, held,
        [&](LuaContext& context) {
            // If the NPC is not the one registered under its id, the script still gets a handle
            // here, but one that names no character.
            return Arguments_t{LuaArgument_t::Handle(Wrap(context, new LuaContext::AbilityObject(ability))),
                               LuaArgument_t::Handle(Wrap(context, new Lua::CharacterObject(Shared(npc))))};
        },
        ReadFlag(passed), EAfterActions::Job);
    return ran && passed;
}

// Runs the ability's scripts one after another, each with its own context and commit, so a later
// script starts after the earlier one's changes and after-actions are done. One that fails or has
// no plugin does not stop the rest. The caller must hold no lock the after-actions could need, as
// they run at once.
void ScriptApi::CallAbilityScripts(const SharedPointer<const Ability>& ability, const SharedPointer<NPC_t>& npc,
                                   const SharedPointer<CharacterBase>& aim, uint64_t seed, TIME) {
    if (!ability)
        return;
    const SharedPointer<CharacterBase> self(npc);
    for (const Ability::ScriptCall_t& call : ability->scriptCalls) {
        if (call.func.empty())
            continue;
        // Clearing the low 32 bits of the ability's id leaves the plugin part, used as the default
        // for the reference: 0x0000000500000007 becomes 0x0000000500000000.
        auto [plugin, function] = Resolve(call.func, ability->id & ~uint64_t(0xFFFFFFFF));
        if (!plugin)
            continue;
        // The time of each call is the moment it is made.
        RunCall(
            *plugin, function, seed, TIME::Now(), 1, {},
            [&](LuaContext& context) {
                // Fresh wrappers for every call, since handles are valid only in the context that
                // made them. The one result asked for is not read; RunCall removes it from the
                // stack.
                return Arguments_t{LuaArgument_t::Handle(Wrap(context, new LuaContext::AbilityObject(ability))),
                                   LuaArgument_t::Handle(Wrap(context, new Lua::CharacterObject(self))),
                                   LuaArgument_t::Handle(Wrap(context, new Lua::CharacterObject(aim)))};
            },
            {}, EAfterActions::Run);
    }
}
