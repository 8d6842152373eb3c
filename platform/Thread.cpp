#include "platform/Thread.h"

#include <cerrno>
#include <climits>
#include <linux/futex.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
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

namespace {

// The word's own bytes: a lock-free atomic of 32 bits is laid out as the plain integer.
uint32_t* FutexWord(const std::atomic<uint32_t>& word) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
    return reinterpret_cast<uint32_t*>(const_cast<std::atomic<uint32_t>*>(&word));
}

} // namespace

void WaitOnAddress(const std::atomic<uint32_t>& word, uint32_t expected, uint32_t timeoutMs) {
    timespec limit{time_t(timeoutMs / 1000), long(timeoutMs % 1000) * 1000000};
    // EAGAIN (the word changed), EINTR and ETIMEDOUT all send the caller back to its check.
    syscall(SYS_futex, FutexWord(word), FUTEX_WAIT_PRIVATE, expected, timeoutMs == 0xFFFFFFFF ? nullptr : &limit,
            nullptr, 0);
}

void WakeByAddressSingle(const std::atomic<uint32_t>& word) {
    syscall(SYS_futex, FutexWord(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void WakeByAddressAll(const std::atomic<uint32_t>& word) {
    syscall(SYS_futex, FutexWord(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

bool SetCurrentThreadPriority(EThreadPriority priority) {
    int nice = 0;
    switch (priority) {
    case EThreadPriority::TimeCritical: nice = -15; break;
    case EThreadPriority::Highest: nice = -10; break;
    case EThreadPriority::Normal: nice = 0; break;
    // The scheduler shares the processor by weight, about 1.25 times less for each nice step, so
    // a thread at 19 gets less than a fiftieth of a normal one's share on a busy machine: the
    // chunks players ask for run on such workers. Two and four steps keep them behind normal
    // work without starving them.
    case EThreadPriority::Lowest: nice = 2; break;
    case EThreadPriority::Background: nice = 4; break;
    }
    // On Linux a nice value set for a thread id applies to that thread alone.
    return setpriority(PRIO_PROCESS, id_t(CurrentThreadId()), nice) == 0;
}

uint32_t HardwareThreadCount() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? uint32_t(n) : 1;
}

} // namespace platform
