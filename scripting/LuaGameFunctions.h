#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "scripting/LuaContext.h"

// What the generic script functions need of the game: the game script functions registered in
// every interpreter, definition lookups by name or id, and the script data and identity of the
// game objects wrapped for a call. The game's subsystems fill these in as they are built.

/// The script data a game object carries: stored variables by key.
using LuaScriptData_t = std::map<std::string, SharedPointer<LuaVariableStored>>;

/// The script variables of an entity (its slot is declared by the entity, below this layer);
/// made on first use, under the entity's lock.
struct EntityScriptData {
    LuaScriptData_t data;
};

class CharacterBase;

namespace Lua {

/// One game script function: its global name, the C function behind it and, for its reference
/// page and the log line of a failed call, what it takes, what it gives back and what it gives
/// on a wrong call ("nil", "false", "0", "{0,0,0}", "nil {0,0,0}", "false ''", "nil nil", or ""
/// for nothing at all).
struct GameFunction_t {
    const char* name;
    int (*function)(lua_State*);
    const char* arguments = "";
    const char* results = "";
    const char* failure = "";
};

/// Installs the table of game script functions that every plugin state registers (the script
/// API above the world fills it; the table must outlive every plugin state). Start-up, or a
/// test's set-up, before plugin states are made; with none installed plugins see only the
/// generic functions.
void InstallGameFunctions(std::span<const GameFunction_t> table);

/// Registers the installed game script functions as globals of `state`, each with
/// lua_pushcclosure and lua_setglobal, in the order of their table.
void RegisterFunctions(lua_State* state);

/// A new wrapper of the buff, ability, terrain effect type or species of that exact name or id;
/// empty when there is none.
SharedPointer<LuaContext::Object_t> FindBuff(const std::string& name);
SharedPointer<LuaContext::Object_t> FindAbility(const std::string& name);
SharedPointer<LuaContext::Object_t> FindTerrainEffectType(uint64_t id);
SharedPointer<LuaContext::Object_t> FindSpecies(uint64_t id);

/// The lock key of a character in a script call: 0, its id, t, 0, 0 with t = 1 for an NPC, 2 for
/// a vehicle, 0 for a player (not the numbering of CharacterBase::GetCharacterType). No lock taken.
LuaContext::LockKey_t CharacterLockKey(const CharacterBase& character);

/// The handle of a new species wrapper for the character's species (locking the character at
/// level 1 in `context`); 0 for other wrappers.
uint64_t GetCharacterSpecies(LuaContext& context, LuaContext::Object_t& character);
/// "Player", "Npc", "Vehicle" or "Unknown", ":" and the id in unsigned decimal; empty for other
/// wrappers. Takes no lock (the id and type never change).
std::string GetCharacterIdText(LuaContext::Object_t& character);
/// The character's 64-bit id; none for other wrappers.
std::optional<uint64_t> GetCharacterId(LuaContext::Object_t& character);
/// The model type name of a model item's wrapper (through the script API's extensions, which
/// wrap model items); empty for other wrappers.
std::string GetModelTypeName(LuaContext::Object_t& item);

/// Locks the object in `context` at its level (a character at 1, a spaceship at 2; encounters,
/// scenarios and combat entities through the script API's extensions) and calls `access` with its
/// script data, made on first use; other objects, and a lock not held: `access` is not called.
/// The lock stays recorded in the context until it commits.
void AccessScriptData(LuaContext& context, LuaContext::Object_t& object,
                      const std::function<void(LuaScriptData_t&)>& access);

} // namespace Lua
