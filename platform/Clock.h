#pragma once
#include <cstdint>

namespace platform {

/// The monotonic high-resolution counter (CLOCK_MONOTONIC), in counter units.
int64_t QueryPerformanceCounter();

/// Units of QueryPerformanceCounter per second; constant for the life of the process.
int64_t QueryPerformanceFrequency();

/// Wall-clock time as 100-ns units since 1970-01-01 UTC.
int64_t SystemTime100ns();

} // namespace platform
