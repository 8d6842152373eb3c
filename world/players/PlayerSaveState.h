#pragma once
// What a player's load and save keep beside the state records: the state blob as loaded, the
// client's settings, whether the character was loaded from another account and whether a
// failed save was logged. Held by the player as one record (`Player_t::save`) and guarded by
// the player's lock.
#include <cstdint>
#include <vector>

#include "core/Log.h"

class Player_t;

/// The save record of a player.
struct PlayerSaveState_t {
    std::vector<uint8_t> storedState;    // the state blob as loaded; emptied once a restore applied it
    std::vector<uint8_t> clientSettings; // the client's settings block, kept with the character
    bool foreignCharacter = false;       // loaded by a privileged account from another account
    LogOncePerCause saveFailureLog;      // a failed save is logged once, again after a save succeeded
    uint16_t saveTickRuns = 0;           // runs of the save tick since the last save it made
    bool retired = false;                // the save that let the player go ran: nothing writes it again
};

/// Keeps `settings` as the client's settings block of the player's character. Under the
/// player's lock.
void SetClientSettings(Player_t& player, std::vector<uint8_t> settings);
