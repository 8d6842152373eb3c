#pragma once
// One state record of a player, for code that works on that record alone: it includes this and
// the record's header, not the player's class. A record the player holds in two copies is given
// as its current copy. The records are the player's lock's (PlayerLock.h), as in the class.
#include "records/CharacterKey.h"
#include "world/players/PlayerLock.h"

class Player_t;
struct PlayerAbilityState_t;
struct PlayerAccount_t;
struct PlayerCombat_t;
struct PlayerExperience_t;
struct PlayerInventory_t;
struct PlayerMovement_t;
struct PlayerNameRecord_t;
struct PlayerPosition_t;
struct PlayerProfessionState_t;
struct PlayerProgress_t;
struct PlayerQuestState_t;
struct PlayerServerLinks_t;
struct PlayerSocial_t;
struct PlayerSpeciesRecord_t;
struct PlayerTerrainState_t;
struct PlayerVitals_t;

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
/// Cooldowns, casts, combat target (world/players/PlayerCombat.h).
const PlayerCombat_t& CombatOf(const Player_t& player) REQUIRES_SHARED(PlayerMutex(player));
PlayerCombat_t& CombatOf(Player_t& player) REQUIRES(PlayerMutex(player));
/// The login's account (world/players/PlayerAccount.h).
const PlayerAccount_t& AccountOf(const Player_t& player) REQUIRES_SHARED(PlayerMutex(player));
PlayerAccount_t& AccountOf(Player_t& player) REQUIRES(PlayerMutex(player));
/// Other game servers (world/players/PlayerServerLinks.h).
const PlayerServerLinks_t& LinksOf(const Player_t& player) REQUIRES_SHARED(PlayerMutex(player));
PlayerServerLinks_t& LinksOf(Player_t& player) REQUIRES(PlayerMutex(player));
/// Interacted models, waiting chunk requests (world/players/PlayerTerrainState.h).
const PlayerTerrainState_t& TerrainStateOf(const Player_t& player) REQUIRES_SHARED(PlayerMutex(player));
PlayerTerrainState_t& TerrainStateOf(Player_t& player) REQUIRES(PlayerMutex(player));

/// The key of the character the player has loaded (all zero before one is bound); set by world
/// entry, read without a contract like the member.
const Database::CharacterKey_t& CharacterKeyOf(const Player_t& player);

// These are under the player's lock as well but, like the members that hold them, carry no
// contract the analysis checks.
/// Learned abilities and talents (world/players/PlayerRecords.h).
const PlayerAbilityState_t& AbilityStateOf(const Player_t& player);
PlayerAbilityState_t& AbilityStateOf(Player_t& player);
/// Professions, their skills and recipes (world/players/PlayerRecords.h).
const PlayerProfessionState_t& ProfessionStateOf(const Player_t& player);
PlayerProfessionState_t& ProfessionStateOf(Player_t& player);
// The character's records (world/players/PlayerCharacterRecords.h).
/// Where the player is: terrain, position, interaction, ship and vehicle.
const PlayerPosition_t& PositionOf(const Player_t& player);
PlayerPosition_t& PositionOf(Player_t& player);
/// Health, mana, food, breath and the stat ratings.
const PlayerVitals_t& VitalsOf(const Player_t& player);
PlayerVitals_t& VitalsOf(Player_t& player);
/// Level and experience.
const PlayerExperience_t& ExperienceOf(const Player_t& player);
PlayerExperience_t& ExperienceOf(Player_t& player);
/// Species and model variation.
const PlayerSpeciesRecord_t& SpeciesOf(const Player_t& player);
PlayerSpeciesRecord_t& SpeciesOf(Player_t& player);
/// The character name.
const PlayerNameRecord_t& NameRecordOf(const Player_t& player);
PlayerNameRecord_t& NameRecordOf(Player_t& player);
