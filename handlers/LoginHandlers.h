#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "core/SharedPointer.h"

class NetworkPacketLoginUserPW;
class NetworkPacketLoginUserPWUpdate;
class NetworkPacketLoginGameServerToken;
class Player_t;
namespace Database {
class WorldTables_t;
}

// The three logins of a game client and the login server's two other questions. Password
// logins are decided by the world's accounts table; token logins, temporary players and
// transfers by the login server (net/connections/LoginServer.h). Each runs on a worker thread;
// a player's lock is never held while the login server is asked.

/// Installs the login packet handlers over `tables` (which must outlive the workers) and notes
/// which "--admin" names have an account now: only those, and logins the login server confirms,
/// get the administrator rank; an account a password login creates gets it from the next start.
void RegisterLoginHandlers(Database::WorldTables_t* tables);

/// Type 0: logs in with the password hash, creating an unknown account.
void LoginWithPassword(NetworkPacketLoginUserPW& packet);
/// Type 1: logs in with the current hash and replaces it with the new one.
void LoginWithPasswordUpdate(NetworkPacketLoginUserPWUpdate& packet);
/// Type 11: logs in with a token the login server confirms (refused without a login server).
void LoginWithToken(NetworkPacketLoginGameServerToken& packet);

/// Asks the login server to confirm a player another game server hands over; on confirmation
/// the player is logged in to `accountName`. False otherwise (no login server, no answer, a
/// refusal); nothing is stored and no client is answered.
bool LoginTemporaryPlayer(Player_t& player, const std::string& accountName, const std::array<uint8_t, 64>& token);

/// Asks the login server whether `player`'s token is good for the game server whose
/// certificate key is `otherServerKeyText`: 1 for its code 16, 3 for code 41, 0 otherwise
/// (the transfer goes on only when bit 0 is set).
uint8_t CheckTokenForOtherServer(Player_t& player, const std::array<uint8_t, 64>& token,
                                 const std::string& otherServerKeyText);
