#pragma once
// The client's requests about its weapon ability bars.
#include <cstdint>
#include <map>
#include <string>

#include "world/players/PlayerHandle.h"

class Ability;
struct WeaponType_t;
struct WeaponExperience_t;

/// Whether the player may use `ability` (Player_t::HasAbility). Takes the player's lock.
bool MayUseAbility(const SharedPointer<Player_t>& player, const Ability& ability);

// For the combat rules, which read a player among other characters: each runs under the
// player's lock, shared or exclusive, which they do not check (the class is only declared here).
/// Player_t::HasAbility.
bool PlayerHasAbility(const Player_t& player, const Ability& ability, std::string& weaponType);
/// The weapon type of the main-hand weapon; null when the main hand holds no weapon.
const WeaponType_t* GetWieldedWeaponType(const Player_t& player);
/// The rank the player chose in talent `talentId` of the wielded weapon type; 0 without a
/// weapon or without a rank in it.
uint8_t GetWieldedTalentRank(const Player_t& player, uint64_t talentId);

/// The client's change of one slot of the current bar (ability id 0 clears it), taken as sent;
/// a player stored on another server sends it there. Nothing without a current bar. Takes the
/// player's lock.
void ChangeWeaponAbility(const SharedPointer<Player_t>& player, uint8_t slot, uint64_t abilityId, bool flag);

/// Sends `target` every weapon-experience entry (type 68, send queue 2) in the map's order.
void SendWeaponExperienceEntries(const SharedPointer<Player_t>& target,
                                 const std::map<std::string, WeaponExperience_t>& entries);
/// Sends the player its current bar (type 69, send queue 2; no elements without one). Under the
/// player's lock.
void SendCurrentWeaponBar(const SharedPointer<Player_t>& player);
