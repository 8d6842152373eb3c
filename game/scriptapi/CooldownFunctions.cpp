#include "game/scriptapi/ScriptFunctions.h"

#include "game/scriptapi/ScriptFrame.h"

// Stand-in (subsystem 27): the functions of casts, cooldowns, talents and threat give their failure result until they are built.
int Lua::GetCastProgress(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nothing, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::GetCooldown(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Zero, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::GetAbilityCooldown(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Zero, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::SetCooldown(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::GetTalentValue(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Zero, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::AddThreat(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, [](ScriptFrame& f) { return f.Fail(); }); }
