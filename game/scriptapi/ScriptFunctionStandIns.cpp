#include "game/scriptapi/ScriptFunctions.h"

#include "game/scriptapi/ScriptFrame.h"

// The game script functions whose domains come later: registered under their names so that plugins
// that call them load and run, each giving its failure result.

// Stand-in (subsystem 27): followers: registered with their failure result only, until their domain is built.
int Lua::SpawnFollower(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, [](ScriptFrame& f) { return f.Fail(); }); }

// Stand-in (subsystem 27): space objects: registered with their failure result only, until their domain is built.
int Lua::IsPlanet(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::IsSpaceship(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::AllowShuttle(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::GetOrbittedObject(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::GetPlanetTerrainPosition(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::GetSpaceship(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::GetSpaceObjectID(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) { return f.Fail(); }); }

// Stand-in (subsystem 27): time and intervals: registered with their failure result only, until their domain is built.
int Lua::GetTime(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nothing, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::AddTime(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::DoInInterval(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, [](ScriptFrame& f) { return f.Fail(); }); }

// Stand-in (subsystem 27): items and loot: registered with their failure result only, until their domain is built.
int Lua::GetItem(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::GetItemType(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nothing, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::GetQuality(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nothing, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::GetItemLevel(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nothing, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::GetItemCount(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nothing, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::GetMinLevel(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nothing, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::GetContainedOre(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nothing, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::GetLoot(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::IsEligibleForLoot(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nothing, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::GetProfessionSkill(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nothing, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::Remove(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nothing, [](ScriptFrame& f) { return f.Fail(); }); }

// Stand-in (subsystem 27): inventory changes: registered with their failure result only, until their domain is built.
int Lua::StartInventoryChanges(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::StoreItem(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::RemoveItem(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::CommitInventoryChanges(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::UndoInventoryChanges(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, [](ScriptFrame& f) { return f.Fail(); }); }
