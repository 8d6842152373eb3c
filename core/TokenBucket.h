#pragma once
#include <algorithm>
#include <cstdint>

/// A rate limit: up to `perPeriod` takes pass at once, and the bucket refills continuously at
/// `perPeriod` takes per `period`. Times are in one unit of the owner's choice (ticks,
/// milliseconds); the credit is counted in time × takes, so no rounding drifts. A new bucket is
/// full. Not locked: its owner locks it.
class TokenBucket {
public:
    /// Takes `cost` at `now` when that many are left; false, taking nothing, when they are not.
    /// A cost above the whole bucket costs the whole bucket, so a full bucket always passes it.
    bool Take(int64_t now, int64_t period, uint32_t perPeriod, uint32_t cost = 1) {
        credit_ = CreditAt(now, period, perPeriod);
        filled_ = true;
        // Calls may come with times slightly out of order: the refill never goes back.
        at_ = std::max(at_, now);
        const int64_t price = period * int64_t(std::max<uint32_t>(std::min(cost, perPeriod), 1));
        if (credit_ < price)
            return false;
        credit_ -= price;
        return true;
    }
    /// Gives back one take (one that was not used after all).
    void GiveBack(int64_t period, uint32_t perPeriod) {
        credit_ = std::min(period * int64_t(perPeriod), credit_ + period);
    }
    /// Whether the bucket is full again at `now`, as a new one would be.
    bool IsFull(int64_t now, int64_t period, uint32_t perPeriod) const {
        return CreditAt(now, period, perPeriod) >= period * int64_t(perPeriod);
    }
    /// The time of the last take.
    int64_t LastTake() const { return at_; }

private:
    int64_t CreditAt(int64_t now, int64_t period, uint32_t perPeriod) const {
        const int64_t capacity = period * int64_t(perPeriod);
        if (!filled_)
            return capacity;
        const int64_t elapsed = std::clamp<int64_t>(now - at_, 0, period);
        return std::min(capacity, credit_ + elapsed * int64_t(perPeriod));
    }

    bool filled_ = false;
    int64_t credit_ = 0;
    int64_t at_ = 0;
};
