#pragma once
// The character state blob: what a character carries beyond its rows (buffs, cooldowns, breath,
// the game servers it was linked to, the client's settings, the player's own generated quests),
// as one versioned byte string. The
// database form goes into the players row; the hand-over form travels with the player to another
// server. Player_t::RestoreState (world/players) reads every version back.
#include <cstdint>
#include <vector>

#include "core/Time.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"

namespace Database {

/// The state blob of `player` in the current version (Player_t::kStateBlobVersion) at the time
/// `now`. `handOver` selects the hand-over form: buffs by their hand-over save mode instead of
/// their database one, and every causer other than the shared one, the player itself and a
/// local number is entered in the player's table of local causer numbers under a new number.
/// Cooldown charges ready at or before `now` are left out. Expects the player's lock held.
std::vector<uint8_t> SerializePlayerState(Player_t& player, bool handOver, TIME now) REQUIRES(PlayerMutex(player));
/// The same at the current time.
std::vector<uint8_t> SerializePlayerState(Player_t& player, bool handOver) REQUIRES(PlayerMutex(player));

} // namespace Database
