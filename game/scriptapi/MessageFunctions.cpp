#include "game/scriptapi/ScriptFunctions.h"

#include "game/scriptapi/ScriptFrame.h"

// Stand-in (subsystem 27): the functions of messages to players and script packets give their failure result until they are built.
int Lua::SendError(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::SendSystemMessage(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::CreatePacket(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::AttachPacket(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::SendChatMessage(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, [](ScriptFrame& f) { return f.Fail(); }); }
