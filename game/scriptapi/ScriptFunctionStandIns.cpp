#include "game/scriptapi/ScriptFunctions.h"

#include "game/scriptapi/ScriptFrame.h"

// The game script functions whose domains come later: registered under their names so that plugins
// that call them load and run, each giving its failure result.

// Stand-in (subsystem 27): removal of combat objects and effects: registered with its failure result only, until those handles exist.
int Lua::Remove(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nothing, [](ScriptFrame& f) { return f.Fail(); }); }
