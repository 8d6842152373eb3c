#include "core/Time.h"

#include "platform/Clock.h"

namespace {
// Read once: the frequency never changes while the process runs.
const double kFrequency = double(platform::QueryPerformanceFrequency());
}

TIME TIME::Now() {
    return TIME(int64_t(double(platform::QueryPerformanceCounter()) / kFrequency * 1e7));
}

int64_t WallClockSeconds() { return platform::SystemTime100ns() / 10000000; }
