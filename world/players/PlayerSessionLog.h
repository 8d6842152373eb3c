#pragma once
// The lines the operator reads in the world's log about the players' sessions: who logs in and
// out, which character is made and who enters the world. They name the account, the character
// and the address, never a password or a token.
#include <string_view>

class Player_t;

/// Logs "<what>: account "A"[, character "C" (id)], from <address>." at INFO in the world's
/// error log; the character only when `player` has one, the address "a relay" for a relayed
/// player. Under the player's lock.
void LogSession(const Player_t& player, std::string_view what);
