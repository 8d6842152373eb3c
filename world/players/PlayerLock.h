#pragma once
// The player's lock for headers that name the player without its class: a lock contract written
// `REQUIRES(PlayerMutex(player))` is checked as one on `player.GetMutex()` wherever Player.h is
// seen (it states what PlayerMutex returns), so such a header need not include Player.h.
#include "core/Mutex.h"

class Player_t;

/// Player_t::GetMutex of `player`.
SharedMutex& PlayerMutex(const Player_t& player);
