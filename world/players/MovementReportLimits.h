#pragma once
// What bounds a client's movement reports beyond the physics, kept per player in its movement
// record: how many steps it may have replayed, and how much its space reports may gain.
#include <cstdint>
#include <deque>
#include <utility>

#include "core/Time.h"
#include "core/TokenBucket.h"

/// The step budget of one player. Each position report (type 9 on a terrain, type 82 in space)
/// replays one step of 1/64 s, so a client that sends faster would move faster; both kinds take
/// from this one budget: 64 steps a second, and a burst of the steps of the latency
/// window (500 ms, the most the client's latency report counts) for reports that bunch up on
/// the way. Not locked: it lives in the player's movement record, under the player's lock.
class MovementStepBudget_t {
public:
    static constexpr uint32_t kStepsPerSecond = 64;
    static constexpr int64_t kLatencyWindowMs = 500;
    static constexpr uint32_t kBurstSteps = uint32_t(kStepsPerSecond * kLatencyWindowMs / 1000);

    /// Takes one step for a report received at `receivedAt`: false, taking nothing, when the
    /// budget is spent (the report is then not replayed; the caller corrects the client).
    bool TakeStep(TIME receivedAt) {
        return bucket_.Take(receivedAt.ticks, TIME::FromMilliseconds(kLatencyWindowMs).ticks, kBurstSteps);
    }

private:
    TokenBucket bucket_;
};

/// The accepted offsets of one player's space reports over a sliding second. Within one unit a
/// report's position is taken as the client sent it; the offsets so taken are summed over the
/// last second, and once they would pass kAllowance the server's own result stays (and the client
/// is corrected), so a client cannot gain distance by lying by just under a unit on every report.
/// Not locked: it lives in the player's movement record, under the player's lock.
class SpaceGainWindow_t {
public:
    /// Units a client may gain over any one second.
    static constexpr double kAllowance = 8.0;
    /// Takes an offset of `distance` (finite, at least 0) at `now` when the second's sum stays
    /// within the allowance; false, taking nothing, when it would not.
    bool Admit(TIME now, double distance) {
        const int64_t horizon = now.ticks - TIME::FromMilliseconds(1000).ticks;
        while (!offsets_.empty() && offsets_.front().first <= horizon) {
            sum_ -= offsets_.front().second;
            offsets_.pop_front();
        }
        if (offsets_.empty())
            sum_ = 0.0; // no rounding residue outlives the window
        if (!(sum_ + distance <= kAllowance))
            return false;
        offsets_.emplace_back(now.ticks, distance);
        sum_ += distance;
        return true;
    }

private:
    // At most one entry per replayed step, so the step budget bounds the queue.
    std::deque<std::pair<int64_t, double>> offsets_; // time (ticks), distance
    double sum_ = 0.0;
};
