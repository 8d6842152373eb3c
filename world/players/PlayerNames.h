#pragma once
// The players online on this server by name, in any letter case: whispers, invitations and the
// administrator commands find a player here, and the universe channel, the player list and the
// system messages to everybody walk it. One process-wide table under one shared lock.
//
// Safe from any thread. The table's lock is never held while a player's lock is taken, so a
// caller may hold a player's lock; walks copy the table and lock the players after it.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/SharedPointer.h"

class Player_t;

/// Lists `player` under its name (read under its lock), replacing whoever was listed under the
/// same folded name. The table keeps the player alive while it is listed.
void RegisterPlayerName(const SharedPointer<Player_t>& player);

/// Takes `player` out of the table, but only when its name's entry holds this very player: a
/// player who logged in again under the same name stays listed. Takes the player's lock (it may
/// be held), then the table's.
void UnregisterPlayerName(const Player_t& player);

/// The player listed under `name` in any letter case; empty when none is, or when the listed
/// player has left the world.
SharedPointer<Player_t> FindPlayerByName(std::string_view name);

/// Every listed player, in the table's order, copied under its shared lock.
std::vector<SharedPointer<Player_t>> GetNamedPlayers();

/// How many players are listed.
size_t CountNamedPlayers();

/// Sends `text` (a message key) as one system chat message (sender 0, kind 0, category 3) to
/// every listed player, on send queue 2; the same packet serves all of them.
void BroadcastSystemMessage(const std::string& text);
