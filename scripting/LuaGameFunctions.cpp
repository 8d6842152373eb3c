#include "scripting/LuaGameFunctions.h"

#include <array>
#include <utility>

#include <lua.hpp>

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

// Stand-in (subsystem 19): until the buff, ability, terrain effect and species definitions can be
// looked up: no name or id is known.
SharedPointer<LuaContext::Object_t> Lua::FindBuff(const std::string&) { return {}; }
SharedPointer<LuaContext::Object_t> Lua::FindAbility(const std::string&) { return {}; }
SharedPointer<LuaContext::Object_t> Lua::FindTerrainEffectType(uint64_t) { return {}; }
SharedPointer<LuaContext::Object_t> Lua::FindSpecies(uint64_t) { return {}; }

// Stand-in (subsystem 27): until the script API wraps characters: a wrapped character carries only
// the player's connection, which tells neither its species nor its id.
uint64_t Lua::GetCharacterSpecies(LuaContext&, LuaContext::Object_t&) { return 0; }
std::string Lua::GetCharacterIdText(LuaContext::Object_t&) { return {}; }
std::optional<uint64_t> Lua::GetCharacterId(LuaContext::Object_t&) { return std::nullopt; }

// Stand-in (subsystem 27): until the script API wraps model items: no wrapper holds one.
std::string Lua::GetModelTypeName(LuaContext::Object_t&) { return {}; }

// Stand-in (subsystem 27): until the script API reaches the script data of characters, spaceships
// and terrain instances: no wrapped object has any.
void Lua::AccessScriptData(LuaContext&, LuaContext::Object_t&, const std::function<void(LuaScriptData_t&)>&) {}
