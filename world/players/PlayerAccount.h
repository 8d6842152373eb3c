#pragma once
// The account a player's connection logged in with. Held by the player as one record
// (`Player_t::account`), set by the login and guarded by the player's lock; a connection's
// fresh player object takes it over (`Player_t::CopyAccountFields`).
#include <cstdint>
#include <map>
#include <string>

class Player_t;

/// The account record of a player.
struct PlayerAccount_t {
    std::string accountName;
    uint64_t accountId = 0;
    uint64_t loginServerAccountId = 0;
    std::map<uint64_t, int64_t> playTimePerCharacter; // character id → seconds played
};

/// The name of the account the player logged in with. Under the player's lock.
std::string GetAccountName(const Player_t& player);
