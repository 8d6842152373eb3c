#include "game/scriptapi/ScriptFunctions.h"

#include "game/scriptapi/ScriptFrame.h"

// Stand-in (subsystem 27): the functions of online players, a player's vehicles and ships give their failure result until they are built.
int Lua::GetNumPlayers(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Zero, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::GetPlayers(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nothing, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::ForPlayersDo(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nothing, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::GetPlayerVehicle(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::GetPlayerSpaceship(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) { return f.Fail(); }); }
