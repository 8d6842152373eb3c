#include "scripting/LuaGameFunctions.h"
#include "scripting/TerrainEffectTypeLookup.h"
#include "core/Host.h"

#include <array>
#include <utility>

#include <lua.hpp>

#include "rules/RuleDefinitions.h"
#include "world/npcs/definitions/Species.h"

namespace {

// The game script functions by name. Stand-in (subsystem 27): until the script API is built: the
// table is empty, so plugins see only the generic functions.
constexpr std::array<std::pair<const char*, lua_CFunction>, 0> kGameFunctions{};

} // namespace

void Lua::RegisterFunctions(lua_State* L) {
    for (const auto& [name, function] : kGameFunctions) {
        lua_pushcclosure(L, function, 0);
        lua_setglobal(L, name);
    }
}

LuaContext::BuffObject::BuffObject(SharedPointer<const Buff> b) : Object_t(kTypeCode), buff(std::move(b)) {}
LuaContext::BuffObject::~BuffObject() = default;
LuaContext::AbilityObject::AbilityObject(SharedPointer<const Ability> a) : Object_t(kTypeCode), ability(std::move(a)) {}
LuaContext::AbilityObject::~AbilityObject() = default;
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

SharedPointer<LuaContext::Object_t> Lua::FindTerrainEffectType(uint64_t id) {
    return Host<TerrainEffectTypeLookupHost>::Get().FindTerrainEffectType(id);
}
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
