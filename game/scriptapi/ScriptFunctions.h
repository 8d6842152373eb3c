#pragma once
// The 92 game script functions every plugin state sees as globals (the global name is the
// function's name). Each has the form int(lua_State*): it reads its arguments, pushes its results
// and returns their number; bad input gives its failure result, never a script error.

struct lua_State;

namespace Lua {

// Messages to players and script packets (game/scriptapi/MessageFunctions.cpp).
int SendError(lua_State* state);
int SendSystemMessage(lua_State* state);
int CreatePacket(lua_State* state);
int AttachPacket(lua_State* state);
int SendChatMessage(lua_State* state);

// Reads of one character's state (game/scriptapi/CharacterStateFunctions.cpp).
int IsDead(lua_State* state);
int IsInCombat(lua_State* state);
int GetCurrentTarget(lua_State* state);
int GetHealth(lua_State* state);
int GetLevel(lua_State* state);
int GetAttribute(lua_State* state);
int GetCharacterType(lua_State* state);

// Online players, a player's vehicles and ships (game/scriptapi/PlayerFunctions.cpp).
int GetNumPlayers(lua_State* state);
int GetPlayers(lua_State* state);
int ForPlayersDo(lua_State* state);
int GetPlayerVehicle(lua_State* state);
int GetPlayerSpaceship(lua_State* state);

// Buff stacks, buff damage and removal (game/scriptapi/BuffFunctions.cpp).
int AddBuffStack(lua_State* state);
int AddBuffDamage(lua_State* state);
int RemoveBuff(lua_State* state);
int GetBuffStacks(lua_State* state);

// Ability damage (game/scriptapi/AbilityDamageFunctions.cpp).
int ApplyAbilityDamage(lua_State* state);

// Casts, cooldowns, talents and threat (game/scriptapi/CooldownFunctions.cpp).
int GetCastProgress(lua_State* state);
int GetCooldown(lua_State* state);
int GetAbilityCooldown(lua_State* state);
int SetCooldown(lua_State* state);
int GetTalentValue(lua_State* state);
int AddThreat(lua_State* state);

// Spawning NPCs (game/scriptapi/SpawnNpcFunctions.cpp).
int SpawnNPC(lua_State* state);

// Despawning NPCs and making them flee (game/scriptapi/DespawnFunctions.cpp).
int Despawn(lua_State* state);
int Flee(lua_State* state);

// Encounters, scenarios, instances and related quests (game/scriptapi/EncounterFunctions.cpp).
int GetEncounter(lua_State* state);
int GetEncounterNPC(lua_State* state);
int GetEncounterNPCs(lua_State* state);
int GetEncounterActiveNPC(lua_State* state);
int GetEncounterActiveNPCs(lua_State* state);
int IsCompleted(lua_State* state);
int GetScenarioActionProgress(lua_State* state);
int IsInInstance(lua_State* state);
int GetRelatedQuest(lua_State* state);
// Effects placed for encounters, and combat state (game/scriptapi/EffectFunctions.cpp).
int AddEffect(lua_State* state);
int GetCombat(lua_State* state);
int GetCombatObject(lua_State* state);
int GetCombatEffect(lua_State* state);
// Positions and movement (game/scriptapi/PositionFunctions.cpp; GetPosition in PlaceFunctions.cpp).
int GetPosition(lua_State* state);
int SetPosition(lua_State* state);
int GetViewVector(lua_State* state);
int GetViewVectorHorizontal(lua_State* state);
int SetRotation(lua_State* state);
int SetMovement(lua_State* state);
int AddMovement(lua_State* state);
int MoveToEffect(lua_State* state);
int CancelMoveToEffect(lua_State* state);
int GetUniversePosition(lua_State* state);
int Length(lua_State* state);
int StartTeleport(lua_State* state);
// Terrains, spawn points and paths (game/scriptapi/TerrainFunctions.cpp; GetTerrain in PlaceFunctions.cpp).
int GetTerrain(lua_State* state);
int GetSizeInBlocks(lua_State* state);
int GetPhases(lua_State* state);
int GetSpawnpoint(lua_State* state);
int GetSpaceshipSpawnpoint(lua_State* state);
int SomethingAbove(lua_State* state);
int GetShortestPath(lua_State* state);
// Model interaction (game/scriptapi/ModelFunctions.cpp).
int GetInteractedModel(lua_State* state);
int EndModelInteraction(lua_State* state);
// Followers (game/scriptapi/FollowerFunctions.cpp).
int SpawnFollower(lua_State* state);
// Space objects (game/scriptapi/SpaceFunctions.cpp).
int IsPlanet(lua_State* state);
int IsSpaceship(lua_State* state);
int AllowShuttle(lua_State* state);
int GetOrbittedObject(lua_State* state);
int GetPlanetTerrainPosition(lua_State* state);
int GetSpaceship(lua_State* state);
int GetSpaceObjectID(lua_State* state);
// Time and intervals (game/scriptapi/TimeFunctions.cpp).
int GetTime(lua_State* state);
int AddTime(lua_State* state);
int DoInInterval(lua_State* state);
// Items, loot and removal (game/scriptapi/ItemFunctions.cpp).
int GetItem(lua_State* state);
int GetItemType(lua_State* state);
int GetQuality(lua_State* state);
int GetItemLevel(lua_State* state);
int GetItemCount(lua_State* state);
int GetMinLevel(lua_State* state);
int GetContainedOre(lua_State* state);
int GetLoot(lua_State* state);
int IsEligibleForLoot(lua_State* state);
int GetProfessionSkill(lua_State* state);
int Remove(lua_State* state);
// Inventory batches (game/scriptapi/InventoryBatchFunctions.cpp).
int StartInventoryChanges(lua_State* state);
int StoreItem(lua_State* state);
int RemoveItem(lua_State* state);
int CommitInventoryChanges(lua_State* state);
int UndoInventoryChanges(lua_State* state);

} // namespace Lua
