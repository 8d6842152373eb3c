#pragma once
#include <cmath>
#include <compare>
#include <cstdint>

/// The server's monotonic clock: a signed count of 100-ns ticks since an arbitrary origin.
/// Values are only compared and subtracted within one run; they are never stored.
struct TIME {
    int64_t ticks = 0;

    constexpr TIME() = default;
    constexpr TIME(int64_t t) : ticks(t) {}

    /// The performance counter converted to ticks in double precision, truncated.
    static TIME Now();
    static constexpr TIME FromMilliseconds(int64_t ms) { return TIME(ms * 10000); }
    /// Seconds × 10^7 ticks, rounded to the nearest tick (halves away from zero).
    static TIME FromSeconds(double seconds) { return TIME(int64_t(std::llround(seconds * 1e7))); }

    /// Truncates toward zero.
    constexpr int64_t GetMilliseconds() const { return ticks / 10000; }
    constexpr int64_t GetSeconds() const { return ticks / 10000000; }

    constexpr TIME operator+(TIME d) const { return TIME(ticks + d.ticks); }
    constexpr TIME operator-(TIME d) const { return TIME(ticks - d.ticks); }
    constexpr TIME& operator+=(TIME d) { ticks += d.ticks; return *this; }
    constexpr TIME& operator-=(TIME d) { ticks -= d.ticks; return *this; }
    constexpr auto operator<=>(const TIME&) const = default;

    /// `*this + d` held at the ends of the range instead of overflowing: for offsets read from
    /// stored or received records, which may hold anything.
    constexpr TIME SaturatingAdd(TIME d) const {
        int64_t sum = 0;
        if (__builtin_add_overflow(ticks, d.ticks, &sum))
            return TIME(d.ticks > 0 ? INT64_MAX : INT64_MIN);
        return TIME(sum);
    }
    /// `*this - d` held at the ends of the range instead of overflowing.
    constexpr TIME SaturatingSubtract(TIME d) const {
        int64_t difference = 0;
        if (__builtin_sub_overflow(ticks, d.ticks, &difference))
            return TIME(d.ticks < 0 ? INT64_MAX : INT64_MIN);
        return TIME(difference);
    }
};

/// Wall-clock seconds since 1970-01-01 (file times, timers that outlive a run).
int64_t WallClockSeconds();
