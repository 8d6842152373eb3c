#pragma once
// One state record of a player, for code that works on that record alone: it includes this and
// the record's header, not the player's class. A record the player holds in two copies is given
// as its current copy. The records are the player's lock's (PlayerLock.h), as in the class.
#include "world/players/PlayerLock.h"

class Player_t;
struct PlayerAbilityState_t;
struct PlayerInventory_t;
struct PlayerMovement_t;
struct PlayerProfessionState_t;
struct PlayerProgress_t;
struct PlayerQuestState_t;
struct PlayerSocial_t;

/// Accepted quests, phases and quest progress (quests/PlayerQuestState.h).
const PlayerQuestState_t& QuestStateOf(const Player_t& player) REQUIRES_SHARED(PlayerMutex(player));
PlayerQuestState_t& QuestStateOf(Player_t& player) REQUIRES(PlayerMutex(player));
/// Achievements, weapon experience, favourite planets (world/players/PlayerRecords.h).
const PlayerProgress_t& ProgressOf(const Player_t& player) REQUIRES_SHARED(PlayerMutex(player));
PlayerProgress_t& ProgressOf(Player_t& player) REQUIRES(PlayerMutex(player));
/// Party, groups, friend and ignore lists (world/players/PlayerSocial.h).
const PlayerSocial_t& SocialOf(const Player_t& player) REQUIRES_SHARED(PlayerMutex(player));
PlayerSocial_t& SocialOf(Player_t& player) REQUIRES(PlayerMutex(player));
/// Sequences, loaded terrains, used models (world/players/PlayerMovement.h).
const PlayerMovement_t& MovementOf(const Player_t& player) REQUIRES_SHARED(PlayerMutex(player));
PlayerMovement_t& MovementOf(Player_t& player) REQUIRES(PlayerMutex(player));
/// The bags and the equipment (items/PlayerInventory.h).
const PlayerInventory_t& InventoryOf(const Player_t& player) REQUIRES_SHARED(PlayerMutex(player));
PlayerInventory_t& InventoryOf(Player_t& player) REQUIRES(PlayerMutex(player));
/// Learned abilities and talents (world/players/PlayerRecords.h).
const PlayerAbilityState_t& AbilityStateOf(const Player_t& player) REQUIRES_SHARED(PlayerMutex(player));
PlayerAbilityState_t& AbilityStateOf(Player_t& player) REQUIRES(PlayerMutex(player));
/// Professions, their skills and recipes (world/players/PlayerRecords.h).
const PlayerProfessionState_t& ProfessionStateOf(const Player_t& player) REQUIRES_SHARED(PlayerMutex(player));
PlayerProfessionState_t& ProfessionStateOf(Player_t& player) REQUIRES(PlayerMutex(player));
