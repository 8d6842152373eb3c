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
        // Counted in clock ticks, exactly: the bucket holds one second, a call costs its share.
        constexpr int64_t kSecond = TIME::FromMilliseconds(1000).ticks;
        const int64_t cost = kSecond / std::max<uint32_t>(perSecond, 1);
        LOCK guard(lock_);
        if (!filled_) {
            filled_ = true;
            credit_ = kSecond;
        } else if (now.ticks > refilledAt_.ticks) {
            credit_ = std::min(kSecond, credit_ + (now.ticks - refilledAt_.ticks));
        }
        refilledAt_ = std::max(refilledAt_.ticks, now.ticks);
        if (credit_ < cost)
            return false;
        credit_ -= cost;
        return true;
    }

    /// The player's dropped messages are logged once a minute at most.
    LogOncePerCause dropLog{60};

private:
    MUTEX lock_;
    bool filled_ GUARDED_BY(lock_) = false;
    int64_t credit_ GUARDED_BY(lock_) = 0; // ticks of the second it holds
    TIME refilledAt_ GUARDED_BY(lock_);
};
