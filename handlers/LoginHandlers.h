#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "core/SharedPointer.h"
#include "records/CharacterKey.h"

class NetworkPacketLoginUserPW;
class NetworkPacketLoginUserPWUpdate;
class NetworkPacketLoginGameServerToken;
class NetworkPacketLoginOtherServer;
class NetworkPacketAddTemporaryPlayer;
class NetworkPacketCreateCharacter;
class NetworkPacketEnterWorld;
class Player_t;

// The three logins of a game client and the login server's two other questions. Password
// logins are decided by the world's accounts table; token logins, temporary players and
// transfers by the login server (net/connections/LoginServer.h). Each runs on a worker thread;
// a player's lock is never held while the login server is asked.

/// Installs the login packet handlers, which reach the accounts through the installed
/// AccountStore and CharacterListStore (handlers/AccountStore.h), and notes which "--admin"
/// names have an account now: only those, and logins the login server confirms,
/// get the administrator rank; an account a password login creates gets it from the next start.
void RegisterLoginHandlers();

/// Replaces the clock of the login limits (milliseconds; nullptr: the steady clock again).
/// Tests only.
void SetLoginClockForTesting(int64_t (*nowMs)());

/// Type 0: logs in with the password hash, creating an unknown account (at most
/// `NewAccountsPerAddressPerHour` per address, see LoginThrottle.h; beyond that code 7).
/// Wrong passwords make the account and the address wait (LoginThrottle.h).
void LoginWithPassword(NetworkPacketLoginUserPW& packet);
/// Type 1: logs in with the current hash and replaces it with the new one.
void LoginWithPasswordUpdate(NetworkPacketLoginUserPWUpdate& packet);
/// Type 11: logs in with a token the login server confirms (refused without a login server).
void LoginWithToken(NetworkPacketLoginGameServerToken& packet);

/// Type 18, from an account at character selection: creates a character of a playable species
/// on a start planet of its planet types, inside the species' first start ship parked in the
/// planet's orbit, with its start vehicles (StartVehiclesHost), in one write transaction. An
/// unknown or NPC species, or one that cannot start (no start planet, no ship type, a planet no
/// ship can orbit; logged as a WARNING naming the species), is answered with code 9 before
/// anything is written; the rest (names, account limits) as Database::CreateCharacter answers.
void CreateCharacter(NetworkPacketCreateCharacter& packet);

/// Asks the login server to confirm a player another game server hands over; on confirmation
/// the player is logged in to `accountName`. False otherwise (no login server, no answer, a
/// refusal, an answer naming no account or an account that an earlier confirmation paired with
/// another name, or this name with another account); nothing is stored and no client is answered.
bool LoginTemporaryPlayer(Player_t& player, const std::string& accountName, const std::array<uint8_t, 64>& token);

/// Asks the login server whether `player`'s token is good for the game server whose
/// certificate key is `otherServerKeyText`: 1 for its code 16, 3 for code 41, 0 otherwise
/// (the transfer goes on only when bit 0 is set).
uint8_t CheckTokenForOtherServer(Player_t& player, const std::array<uint8_t, 64>& token,
                                 const std::string& otherServerKeyText);

/// Asks the login server whether it lists `host`:`port` as the game server `player`'s token
/// moves him to (type 124; its code 16 is yes). False for any other answer, none within the
/// time limit, or no login server.
bool CheckGameServerAddress(Player_t& player, const std::array<uint8_t, 64>& token, const std::string& host,
                            uint16_t port);

/// A player's request to move to another game server (type 4).
struct OtherServerRequest_t {
    std::array<uint8_t, 64> token{};
    std::string host;
    uint16_t port = 0;
    bool remember = false;
    int32_t requestId = -1; ///< the request's packet id, which the answer names
};

/// Type 4: hands the player over to another game server on a thread of its own (one hand-over
/// per player at a time; only for a player in the world).
void LoginOtherServer(NetworkPacketLoginOtherServer& packet);
/// The hand-over itself: asks the login server whether it lists the requested address (without
/// its yes only public addresses are connected to), opens (or shares) the link to the other
/// server, has the login server confirm the token for that server's certificate key, sends the
/// character and waits for the admission. Answers the player with error code 55 (handed over) or 56, and returns that code.
/// Offline, without a login server or without a character to hand over nothing is opened.
uint32_t HandOverToOtherServer(const SharedPointer<Player_t>& player, const OtherServerRequest_t& request);

/// Type 100 from another game server: a player handed over to this server. The sender must have
/// presented a certificate in its TLS handshake whose key the login server vouches for (the
/// player's token checked for the move with that key), and the login server must confirm the
/// player for this server, before anything changes; then the connection becomes a link that
/// carries the player, and the other server gets the id it was admitted under (or error code 56).
void AddTemporaryPlayer(NetworkPacketAddTemporaryPlayer& packet);

/// Brings a character of the logged-in account into the world for `player`: by `characterId`,
/// or by the hand-over `token` when the id is all ones. Takes the player's lock itself (it may
/// be held). The client is sent, on queue 2 and each answering `requestId`: its ships, the
/// world information (type 15), the sector versions (66, 67), the planet types (65) and code 23;
/// then the player stands on its terrain (at a free place near its stored position, facing the
/// way the place faces) and gets its first movement (type 80). Refusals answer one code: 52 when
/// the connection is not at character selection, 51 for a character online elsewhere, 1 for a
/// load failure. A character still leaving the world elsewhere re-queues the request running on
/// this thread a second later, counting `retries`, at most twice, then answers 51 (start
/// `retries` at 10000 for no retry). `completion` (may be empty) hears true once the character
/// is in the world, false on a refusal. Saves the player every 120 s from then on.
bool LoginCharacter(const SharedPointer<Player_t>& player, uint64_t characterId, const Database::CharacterKey_t& token,
                    const std::string& loginText, int32_t requestId, uint32_t& retries,
                    const std::function<void(bool)>& completion);

/// Type 16: enters the world with a character of the logged-in account (LoginCharacter); a
/// character id of all ones is ignored. Passed on while the player plays on another server.
void EnterWorldRequest(NetworkPacketEnterWorld& packet);
