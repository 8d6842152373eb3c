#include "game/scriptapi/ScriptFunctions.h"

#include "game/scriptapi/ScriptFrame.h"

// Stand-in (subsystem 27): the functions of reads of one character's state give their failure result until they are built.
int Lua::IsDead(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::IsInCombat(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::GetCurrentTarget(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::GetHealth(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nothing, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::GetLevel(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nothing, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::GetAttribute(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::GetCharacterType(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nothing, [](ScriptFrame& f) { return f.Fail(); }); }
