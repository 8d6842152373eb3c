#include "game/scriptapi/ScriptFunctions.h"

#include "game/scriptapi/ScriptFrame.h"

// Stand-in (subsystem 27): the functions of ability damage give their failure result until they are built.
int Lua::ApplyAbilityDamage(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, [](ScriptFrame& f) { return f.Fail(); }); }
