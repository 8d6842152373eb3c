/*
 * Builds one log line from the player's account, character and connection, all read under the
 * player's lock, which the caller must already hold.
 */
#include "world/players/PlayerSessionLog.h"

#include <string>

#include "core/Log.h"
#include "net/PlayerNetworkData.h"
#include "world/players/Player.h"

void LogSession(const Player_t& player, std::string_view what) {
    player.GetMutex().AssertHeld();
    std::string character;
    // The id is tested before the name record is read; a character with an empty name is left out
    // too.
    if (player.characterId != Player_t::kNone && !player.nameRecord->name.empty())
        character = LogText(", character \"", player.nameRecord->name, "\" (", player.characterId, ")");
    const PlayerNetworkData_t* network = player.GetNetworkData();
    const std::string address = !network ? std::string("no connection")
                                : network->relayed ? std::string("a relay")
                                                   : network->peerAddress;
    Log(LOGFILE_ERROR, LOG_INFO, what, ": account \"", player.account.accountName, "\"", character, ", from ", address,
        ".");
}
