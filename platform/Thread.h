#pragma once
#include <atomic>
#include <cstdint>

namespace platform {

/// Asks the kernel for the calling thread's id (one system call). Prefer CurrentThreadId().
uint64_t QueryCurrentThreadId();

namespace detail {
// Zero until the thread first asks; kernel thread ids are never 0.
inline constinit thread_local uint64_t tCurrentThreadId = 0;
} // namespace detail

/// The calling thread's operating-system id, never 0; cached per thread so that
/// only the first call on a thread costs a system call.
inline uint64_t CurrentThreadId() {
    uint64_t id = detail::tCurrentThreadId;
    if (id == 0) [[unlikely]]
        id = detail::tCurrentThreadId = QueryCurrentThreadId();
    return id;
}

/// Tells the processor that the caller is spinning (no system call, no yield).
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield");
#endif
}

/// Gives up the processor to any other runnable thread; returns at once when there is none.
void YieldThread();

/// Sleeps for the shortest time the system offers (a one-nanosecond request; the kernel's
/// timer slack makes it some tens of microseconds). Always gives up the processor.
void SleepShortest();

/// Sleeps for at least `us` microseconds.
void SleepMicroseconds(uint32_t us);

/// Sleeps while `word` holds `expected`, until a wake on the word or `timeoutMs` has passed
/// (0xFFFFFFFF: no limit). May also return early for no reason: callers check again.
void WaitOnAddress(const std::atomic<uint32_t>& word, uint32_t expected, uint32_t timeoutMs);
/// Wakes one thread waiting on `word`.
void WakeByAddressSingle(const std::atomic<uint32_t>& word);
/// Wakes every thread waiting on `word`.
void WakeByAddressAll(const std::atomic<uint32_t>& word);

enum class EThreadPriority { TimeCritical, Highest, Normal, Lowest, Background };

/// Sets the scheduling priority of the calling thread only (a nice value: time-critical -15,
/// highest -10, normal 0, lowest 2, background 4). Best effort: an unprivileged process may
/// not raise a priority; the thread then keeps running at its current one and false is
/// returned, which callers are free to ignore.
bool SetCurrentThreadPriority(EThreadPriority priority);

/// Number of hardware threads online, at least 1.
uint32_t HardwareThreadCount();

} // namespace platform
