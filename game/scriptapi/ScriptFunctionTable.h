#pragma once
// The table of game script functions that the script API installs into the script runtime.
#include <cstddef>
#include <span>

#include "scripting/LuaGameFunctions.h"

inline constexpr size_t kGameScriptFunctionCount = 92;

/// The 92 game script functions in their registration order; static, lives for the process.
std::span<const Lua::GameFunction_t> GameScriptFunctions();
