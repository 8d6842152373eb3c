#pragma once
// The table of game script functions that the script API installs into the script runtime.
#include <cstddef>
#include <span>
#include <string>

#include "scripting/LuaGameFunctions.h"

inline constexpr size_t kGameScriptFunctionCount = 92;

/// The 92 game script functions in their registration order; static, lives for the process.
std::span<const Lua::GameFunction_t> GameScriptFunctions();

/// The table's row of the C function `function`; null when it is none of the table's.
const Lua::GameFunction_t* FindGameScriptFunction(int (*function)(lua_State*));

/// Where the reference page of the script functions lives, from the repository root.
inline constexpr const char* kScriptFunctionReferencePath = "game/scriptapi/FUNCTIONS.md";

/// The reference page of the script functions, made from the table: one row per function with
/// what it takes, gives back and gives on a wrong call, and the log line of a wrong call.
std::string ScriptFunctionReference();

/// The log line of a call of `function` that gave its failure result: the call site, the kinds
/// of the arguments it got, what it gave, why (`reason`: the wrong argument, or what else refused
/// the call) and what it takes.
std::string WrongScriptCallText(const Lua::GameFunction_t& function, const std::string& site,
                                const std::string& argumentKinds, const std::string& reason);
