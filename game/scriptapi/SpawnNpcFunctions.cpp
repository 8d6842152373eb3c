#include "game/scriptapi/ScriptFunctions.h"

#include "game/scriptapi/ScriptFrame.h"

// Stand-in (subsystem 27): the functions of spawning NPCs give their failure result until they are built.
int Lua::SpawnNPC(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, [](ScriptFrame& f) { return f.Fail(); }); }
