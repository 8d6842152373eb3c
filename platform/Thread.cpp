#include "platform/Thread.h"

#include <cerrno>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace platform {

uint64_t QueryCurrentThreadId() { return uint64_t(gettid()); }

void YieldThread() { sched_yield(); }

void SleepShortest() {
    timespec ts{0, 1};
    nanosleep(&ts, nullptr);
}

void SleepMicroseconds(uint32_t us) {
    timespec ts{time_t(us / 1000000), long(us % 1000000) * 1000};
    // Resume after a signal until the whole time has passed.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

bool SetCurrentThreadPriority(EThreadPriority priority) {
    int nice = 0;
    switch (priority) {
    case EThreadPriority::TimeCritical: nice = -15; break;
    case EThreadPriority::Highest: nice = -10; break;
    case EThreadPriority::Normal: nice = 0; break;
    case EThreadPriority::Lowest: nice = 10; break;
    case EThreadPriority::Background: nice = 19; break;
    }
    // On Linux a nice value set for a thread id applies to that thread alone.
    return setpriority(PRIO_PROCESS, id_t(CurrentThreadId()), nice) == 0;
}

uint32_t HardwareThreadCount() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? uint32_t(n) : 1;
}

} // namespace platform
