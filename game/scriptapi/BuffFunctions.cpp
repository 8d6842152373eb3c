#include "game/scriptapi/ScriptFunctions.h"

#include "game/scriptapi/ScriptFrame.h"

// Stand-in (subsystem 27): the functions of buff stacks, buff damage and removal give their failure result until they are built.
int Lua::AddBuffStack(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::AddBuffDamage(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::RemoveBuff(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::GetBuffStacks(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Zero, [](ScriptFrame& f) { return f.Fail(); }); }
