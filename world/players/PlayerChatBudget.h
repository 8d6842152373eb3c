#pragma once
#include <algorithm>
#include <cstdint>

#include "core/Log.h"
#include "core/Mutex.h"

/// How many chat lines a player may still write: a budget of lines per interval that refills
/// continuously, spent by each line at its cost (lines that visit every online player cost
/// more). Safe for concurrent use.
class PlayerChatBudget_t {
public:
    /// Spends `cost` lines at `nowMs` out of `linesPerInterval` lines per `intervalMs`; false,
    /// spending nothing, when the budget does not hold them. A cost above the whole budget costs
    /// the whole budget.
    bool Take(int64_t nowMs, int64_t intervalMs, uint32_t linesPerInterval, uint32_t cost) EXCLUDES(lock_) {
        intervalMs = std::max<int64_t>(intervalMs, 1);
        linesPerInterval = std::max<uint32_t>(linesPerInterval, 1);
        const int64_t capacity = intervalMs * int64_t(linesPerInterval);
        const int64_t price = intervalMs * int64_t(std::clamp<uint32_t>(cost, 1, linesPerInterval));
        LOCK guard(lock_);
        if (!started_) {
            started_ = true;
            credit_ = capacity;
        } else {
            const int64_t elapsed = std::clamp<int64_t>(nowMs - at_, 0, intervalMs);
            credit_ = std::min(capacity, credit_ + elapsed * int64_t(linesPerInterval));
        }
        at_ = std::max(at_, nowMs); // a clock read slightly out of order never refills twice
        if (credit_ < price)
            return false;
        credit_ -= price;
        return true;
    }

    /// A player's dropped lines are logged once a minute at most.
    LogOncePerCause dropLog{60};

private:
    MUTEX lock_;
    bool started_ GUARDED_BY(lock_) = false;
    int64_t credit_ GUARDED_BY(lock_) = 0; // in ms × lines
    int64_t at_ GUARDED_BY(lock_) = 0;
};
