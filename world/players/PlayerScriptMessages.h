#pragma once
#include <algorithm>
#include <cstdint>

#include "core/Log.h"
#include "core/Mutex.h"
#include "core/Time.h"

/// How fast a player's script messages may start script calls: a bucket that holds up to one
/// second's worth of calls and refills continuously, so a burst of that many passes and a
/// flood is cut to the rate. Safe for concurrent use.
class PlayerScriptMessages_t {
public:
    /// Takes one call at `now` when the player has one left at `perSecond` calls a second
    /// (at least 1); false, taking nothing, when it has not.
    bool TakeCall(TIME now, uint32_t perSecond) EXCLUDES(lock_) {
        const double capacity = std::max<uint32_t>(perSecond, 1);
        LOCK guard(lock_);
        if (!filled_) {
            filled_ = true;
            calls_ = capacity;
        } else if (now.ticks > refilledAt_.ticks) {
            calls_ = std::min(capacity, calls_ + double(now.ticks - refilledAt_.ticks) * capacity / 1e7);
        }
        refilledAt_ = std::max(refilledAt_.ticks, now.ticks);
        if (calls_ < 1)
            return false;
        calls_ -= 1;
        return true;
    }

    /// The player's dropped messages are logged once a minute at most.
    LogOncePerCause dropLog{60};

private:
    MUTEX lock_;
    bool filled_ GUARDED_BY(lock_) = false;
    double calls_ GUARDED_BY(lock_) = 0;
    TIME refilledAt_ GUARDED_BY(lock_);
};
