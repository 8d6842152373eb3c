#pragma once
#include <algorithm>
#include <cstdint>

#include "core/Log.h"
#include "core/Mutex.h"
#include "core/TokenBucket.h"

/// How many chat lines a player may still write: a budget of lines per interval that refills
/// continuously, spent by each line at its cost (lines that visit every online player cost
/// more). Safe for concurrent use.
class PlayerChatBudget_t {
public:
    /// Spends `cost` lines at `nowMs` out of `linesPerInterval` lines per `intervalMs`; false,
    /// spending nothing, when the budget does not hold them. A cost above the whole budget costs
    /// the whole budget.
    bool Take(int64_t nowMs, int64_t intervalMs, uint32_t linesPerInterval, uint32_t cost) EXCLUDES(lock_) {
        LOCK guard(lock_);
        return lines_.Take(nowMs, std::max<int64_t>(intervalMs, 1), std::max<uint32_t>(linesPerInterval, 1), cost);
    }

    /// A player's dropped lines are logged once a minute at most.
    LogOncePerCause dropLog{60};

private:
    MUTEX lock_;
    TokenBucket lines_ GUARDED_BY(lock_);
};

class Player_t;

/// The chat budget of `player` (world/players/Chat.cpp); usable on any thread without the
/// player's lock.
PlayerChatBudget_t& GetChatBudget(Player_t& player);
