/*
 * Reads the system clocks and folds seconds and nanoseconds into one 64-bit count.
 */
#include "platform/Clock.h"

#include <time.h>

namespace platform {

int64_t QueryPerformanceCounter() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Must match the nanosecond scale returned by QueryPerformanceCounter.
int64_t QueryPerformanceFrequency() { return 1000000000; }

int64_t SystemTime100ns() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}

} // namespace platform
