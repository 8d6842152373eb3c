#pragma once
// The registries of the players online on this server, by character id and by character key.
// They have their own lock, never held while calling out: safe on any thread, with or without a
// player's lock held.
#include <cstdint>
#include <map>

#include "records/CharacterKey.h"
#include "world/players/PlayerHandle.h"

namespace OnlinePlayers {

/// The online player of that character id; empty when none is online. Waits for the lock.
SharedPointer<Player_t> GetPlayer(uint64_t characterId);
/// The online player with that character key; empty when none is online.
SharedPointer<Player_t> GetPlayerByKey(const Database::CharacterKey_t& key);
/// Files `player` in both registries under its character id and key (a player already filed
/// under either is replaced). Called by world entry with no player lock held.
void AddOnlinePlayer(const SharedPointer<Player_t>& player);
/// Files `player` in both registries unless either holds its character already; false then,
/// filing nothing.
bool AddOnlinePlayerIfAbsent(const SharedPointer<Player_t>& player);
/// Removes the entries that designate `player` itself; entries of another object stay.
void RemoveOnlinePlayer(const Player_t& player);
/// A copy of the id registry, for work over every online player outside the lock.
std::map<uint64_t, SharedPointer<Player_t>> GetOnlinePlayers();

} // namespace OnlinePlayers
