#pragma once

struct lua_State;

/// The generic script functions every plugin's interpreter has: random numbers and the call
/// time, definition lookups, script data of game objects, script variables and their
/// containers, named variables, and vector arithmetic. Each works in the thread's current
/// LuaContext; a wrong argument count or kind gives its failure result (nil, false, an empty
/// text or no values) and never raises a script error.
namespace LuaCommon {

/// Registers the generic functions as globals of `state`, in their fixed order.
void RegisterFunctions(lua_State* state);

} // namespace LuaCommon
