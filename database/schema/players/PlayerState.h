#pragma once
// The character state blob: what a character carries beyond its rows (buffs, cooldowns, breath,
// the servers it has been sent to, the client's settings), as one versioned byte string. The
// database form goes into the players row; the hand-over form travels with the player to another
// server and numbers the buff causers locally.
#include <cstdint>
#include <vector>

class Player_t;

namespace Database {

/// The state blob of `player` in the current version. `handOver` selects the hand-over form
/// (buff causers by local number). Expects the player's lock held.
std::vector<uint8_t> SerializePlayerState(Player_t& player, bool handOver);

} // namespace Database
