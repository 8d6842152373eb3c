#include "scripting/LuaGameFunctions.h"

#include <array>
#include <atomic>
#include <utility>

#include <lua.hpp>

#include "rules/RuleDefinitions.h"
#include "rules/Talent.h"
#include "world/npcs/definitions/Species.h"

namespace {

// Written once at start-up, before any plugin state exists; read by every thread that makes one.
std::atomic<const Lua::GameFunction_t*> g_functions{nullptr};
std::atomic<size_t> g_functionCount{0};

} // namespace

void Lua::InstallGameFunctions(std::span<const GameFunction_t> table) {
    g_functionCount.store(0, std::memory_order_release);
    g_functions.store(table.data(), std::memory_order_release);
    g_functionCount.store(table.size(), std::memory_order_release);
}

void Lua::RegisterFunctions(lua_State* L) {
    const size_t count = g_functionCount.load(std::memory_order_acquire);
    const GameFunction_t* table = g_functions.load(std::memory_order_acquire);
    for (size_t i = 0; table && i < count; ++i) {
        lua_pushcclosure(L, table[i].function, 0);
        lua_setglobal(L, table[i].name);
    }
}

LuaContext::BuffObject::BuffObject(SharedPointer<const Buff> b) : Object_t(kTypeCode), buff(std::move(b)) {}
LuaContext::BuffObject::~BuffObject() = default;
LuaContext::AbilityObject::AbilityObject(SharedPointer<const Ability> a) : Object_t(kTypeCode), ability(std::move(a)) {}
LuaContext::AbilityObject::~AbilityObject() = default;
LuaContext::TalentObject::TalentObject(SharedPointer<const Talent> t) : Object_t(kTypeCode), talent(std::move(t)) {}
LuaContext::TalentObject::~TalentObject() = default;
LuaContext::SpeciesObject::SpeciesObject(SharedPointer<const Species> s) : Object_t(kTypeCode), species(std::move(s)) {}
LuaContext::SpeciesObject::~SpeciesObject() = default;

SharedPointer<LuaContext::Object_t> Lua::FindBuff(const std::string& name) {
    SharedPointer<const Buff> buff = Buff::GetBuffByName(name);
    return buff ? SharedPointer<LuaContext::Object_t>(new LuaContext::BuffObject(std::move(buff)))
                : SharedPointer<LuaContext::Object_t>();
}

SharedPointer<LuaContext::Object_t> Lua::FindAbility(const std::string& name) {
    SharedPointer<const Ability> ability = AbilityLoader::GetAbilityByName(name);
    return ability ? SharedPointer<LuaContext::Object_t>(new LuaContext::AbilityObject(std::move(ability)))
                   : SharedPointer<LuaContext::Object_t>();
}

// Stand-in (subsystem 26): until the terrain effect types can be looked up: no id is known, as
// "data/terraineffects.xml" is not read yet; waits for the terrain-effect type loader.
SharedPointer<LuaContext::Object_t> Lua::FindTerrainEffectType(uint64_t) { return {}; }
SharedPointer<LuaContext::Object_t> Lua::FindSpecies(uint64_t id) {
    SharedPointer<const Species> species = Species::GetSpecies(id);
    return species ? SharedPointer<LuaContext::Object_t>(new LuaContext::SpeciesObject(std::move(species)))
                   : SharedPointer<LuaContext::Object_t>();
}

// Stand-in (subsystem 27): until the script API wraps characters: a wrapped character carries only
// the player's connection or another character's opaque handle, which tell neither its species
// nor its id.
uint64_t Lua::GetCharacterSpecies(LuaContext&, LuaContext::Object_t&) { return 0; }
std::string Lua::GetCharacterIdText(LuaContext::Object_t&) { return {}; }
std::optional<uint64_t> Lua::GetCharacterId(LuaContext::Object_t&) { return std::nullopt; }

// Stand-in (subsystem 27): until the script API wraps model items: no wrapper holds one.
std::string Lua::GetModelTypeName(LuaContext::Object_t&) { return {}; }

// Stand-in (subsystem 27): until the script API reaches the script data of characters, spaceships
// and terrain instances: no wrapped object has any.
void Lua::AccessScriptData(LuaContext&, LuaContext::Object_t&, const std::function<void(LuaScriptData_t&)>&) {}
