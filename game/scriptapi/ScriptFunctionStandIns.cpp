#include "game/scriptapi/ScriptFunctions.h"

#include "game/scriptapi/ScriptFrame.h"

// The game script functions whose domains come later: registered under their names so that plugins
// that call them load and run, each giving its failure result.

// Stand-in (subsystem 27): encounters, scenarios, instances and quests: registered with their failure result only, until their domain is built.
int Lua::GetEncounter(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::GetEncounterNPC(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::GetEncounterNPCs(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::GetEncounterActiveNPC(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::GetEncounterActiveNPCs(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::IsCompleted(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::GetScenarioActionProgress(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nothing, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::IsInInstance(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nothing, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::GetRelatedQuest(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) { return f.Fail(); }); }

// Stand-in (subsystem 27): effects and combat objects: registered with their failure result only, until their domain is built.
int Lua::AddEffect(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::GetCombat(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::GetCombatObject(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::GetCombatEffect(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) { return f.Fail(); }); }

// Stand-in (subsystem 27): positions and movement: registered with their failure result only, until their domain is built.
int Lua::SetPosition(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::GetViewVector(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::ZeroVector, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::GetViewVectorHorizontal(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::ZeroVector, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::SetRotation(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nothing, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::SetMovement(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::AddMovement(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::MoveToEffect(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::CancelMoveToEffect(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::GetUniversePosition(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::Length(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nothing, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::StartTeleport(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::FalseAndText, [](ScriptFrame& f) { return f.Fail(); }); }

// Stand-in (subsystem 27): terrains, spawn points and paths: registered with their failure result only, until their domain is built.
int Lua::GetSizeInBlocks(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::ZeroVector, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::GetPhases(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::GetSpawnpoint(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nothing, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::GetSpaceshipSpawnpoint(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::NilAndZeroVector, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::SomethingAbove(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::GetShortestPath(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, [](ScriptFrame& f) { return f.Fail(); }); }

// Stand-in (subsystem 27): model interaction: registered with their failure result only, until their domain is built.
int Lua::GetInteractedModel(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::TwoNils, [](ScriptFrame& f) { return f.Fail(); }); }
int Lua::EndModelInteraction(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nothing, [](ScriptFrame& f) { return f.Fail(); }); }

// Stand-in (subsystem 27): removal of combat objects and effects: registered with its failure result only, until those handles exist.
int Lua::Remove(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nothing, [](ScriptFrame& f) { return f.Fail(); }); }
