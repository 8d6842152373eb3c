#pragma once
#include <algorithm>
#include <cstdint>

#include "core/Log.h"
#include "core/Mutex.h"
#include "core/Time.h"
#include "core/TokenBucket.h"

class Player_t;

/// How fast a player's script messages may start script calls: up to one second's worth of
/// calls pass at once, and a flood is cut to the rate. Safe for concurrent use.
class PlayerScriptMessages_t {
public:
    /// Takes one call at `now` when the player has one left at `perSecond` calls a second
    /// (at least 1); false, taking nothing, when it has not.
    bool TakeCall(TIME now, uint32_t perSecond) EXCLUDES(lock_) {
        LOCK guard(lock_);
        return calls_.Take(now.ticks, TIME::FromMilliseconds(1000).ticks, std::max<uint32_t>(perSecond, 1));
    }

    /// The player's dropped messages are logged once a minute at most.
    LogOncePerCause dropLog{60};

private:
    MUTEX lock_;
    TokenBucket calls_ GUARDED_BY(lock_);
};

/// The player's script-message budget; any thread, no lock of the player.
PlayerScriptMessages_t& GetScriptMessages(Player_t& player);
