#include "core/Mutex.h"

#include <algorithm>
#include <cassert>

#include "core/Time.h"
#include "platform/Thread.h"

namespace {

constexpr uint64_t kWaitingWriter = uint64_t(1) << 32;

// A lock is mostly held for microseconds: spinning a little catches most releases without a
// system call on either side.
constexpr uint32_t kSpins = 100;

// The time left before `deadline` as a sleep in whole milliseconds (rounded up), or false when
// none is left; untimed waits sleep without limit.
bool TimeLeft(bool timed, TIME deadline, uint32_t& waitMs) {
    waitMs = kLockInfinite;
    if (!timed)
        return true;
    const int64_t left = (deadline - TIME::Now()).ticks;
    if (left <= 0)
        return false;
    waitMs = uint32_t(std::min<int64_t>((left + 9999) / 10000, kLockInfinite - 1));
    return true;
}

// Where the waiters of a busy SharedMutex sleep: a fixed table of wake words, a lock's by its
// address, so that a release touches no memory of a lock that a woken waiter may already have
// freed (the 64-bit state word cannot be slept on). A waiter
// counts itself in, reads the word and tries the lock once more before it sleeps on the word; a
// release that finds waiters advances the word and wakes them all (locks that share a word wake
// each other's waiters for nothing, which costs a try). Either the release sees the waiter or the
// waiter's last try sees the release.
struct alignas(64) WakeWord_t {
    std::atomic<uint32_t> word{0};
    std::atomic<uint32_t> sleepers{0};
};
constexpr size_t kWakeWords = 1024;
constinit WakeWord_t gWakeWords[kWakeWords];

WakeWord_t& WakeWordOf(const void* lock) {
    const auto address = reinterpret_cast<uintptr_t>(lock);
    return gWakeWords[(address >> 4 ^ address >> 14) % kWakeWords];
}

// Retries `attempt` until it succeeds (kLockAcquired) or `timeoutMs` runs out (kLockTimeout).
template <class Attempt> uint32_t WaitFor(const void* lock, uint32_t timeoutMs, Attempt attempt) {
    if (timeoutMs == 0)
        return kLockTimeout;
    for (uint32_t i = 0; i < kSpins; ++i) {
        platform::CpuRelax();
        if (attempt())
            return kLockAcquired;
    }
    // The deadline is taken only now, so a lock won while spinning never reads the clock.
    const bool timed = timeoutMs != kLockInfinite;
    const TIME deadline = timed ? TIME::Now() + TIME::FromMilliseconds(timeoutMs) : TIME();
    WakeWord_t& wake = WakeWordOf(lock);
    for (;;) {
        uint32_t waitMs;
        if (!TimeLeft(timed, deadline, waitMs))
            return kLockTimeout;
        wake.sleepers.fetch_add(1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        const uint32_t seen = wake.word.load(std::memory_order_acquire);
        if (attempt()) {
            wake.sleepers.fetch_sub(1, std::memory_order_relaxed);
            return kLockAcquired;
        }
        platform::WaitOnAddress(wake.word, seen, waitMs);
        wake.sleepers.fetch_sub(1, std::memory_order_relaxed);
        if (attempt())
            return kLockAcquired;
    }
}

void WakeWaiters(const void* lock) noexcept {
    WakeWord_t& wake = WakeWordOf(lock);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (wake.sleepers.load(std::memory_order_relaxed) == 0)
        return;
    wake.word.fetch_add(1, std::memory_order_release);
    platform::WakeByAddressAll(wake.word);
}

// The shared holds of the calling thread, so that a thread reading a SharedMutex again passes
// a waiting writer instead of deadlocking with it. Holds beyond the table's size are not
// tracked; a nested read of such a hold waits for writers as any first read does.
struct SharedHold_t {
    const SharedMutex* mutex = nullptr;
    uint32_t count = 0;
};
constexpr uint32_t kMaxTrackedSharedHolds = 64;
constinit thread_local SharedHold_t tSharedHolds[kMaxTrackedSharedHolds];
constinit thread_local uint32_t tSharedHoldCount = 0;

SharedHold_t* FindSharedHold(const SharedMutex* mutex) {
    for (uint32_t i = 0; i < tSharedHoldCount; ++i)
        if (tSharedHolds[i].mutex == mutex)
            return &tSharedHolds[i];
    return nullptr;
}

void AddSharedHold(SharedHold_t* hold, const SharedMutex* mutex) {
    if (hold)
        ++hold->count;
    else if (tSharedHoldCount < kMaxTrackedSharedHolds)
        tSharedHolds[tSharedHoldCount++] = {mutex, 1};
}

void DropSharedHold(const SharedMutex* mutex) {
    SharedHold_t* hold = FindSharedHold(mutex);
    if (hold && --hold->count == 0)
        *hold = tSharedHolds[--tSharedHoldCount];
}

} // namespace

// ---- ExclusiveOwner_t ----

bool detail::ExclusiveOwner_t::Reenter(uint64_t self) noexcept {
    if (owner_.load(std::memory_order_relaxed) != self)
        return false;
    recursion_.store(recursion_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return true;
}

void detail::ExclusiveOwner_t::Take(uint64_t self) noexcept {
    owner_.store(self, std::memory_order_relaxed);
    recursion_.store(1, std::memory_order_relaxed);
}

uint64_t detail::ExclusiveOwner_t::Leave(uint64_t self) noexcept {
    if (owner_.load(std::memory_order_relaxed) != self)
        return 0;
    const uint64_t before = recursion_.load(std::memory_order_relaxed);
    recursion_.store(before - 1, std::memory_order_relaxed);
    if (before == 1)
        owner_.store(0, std::memory_order_relaxed);
    return before;
}

// The lock primitives and guards below are what the thread-safety analysis takes on trust
// (their attributes in the header); their bodies are exempt from it.

void MutexBase::AssertHeld() const {
    assert(IsHeldByCurrentThread() && "the lock this function expects is not held by the calling thread");
}

// ---- MUTEX ----

bool MUTEX::TryAcquire() noexcept {
    uint32_t expected = 0;
    return busy_.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
}

uint32_t MUTEX::Lock(uint32_t timeoutMs) NO_THREAD_SAFETY_ANALYSIS {
    const uint64_t self = platform::CurrentThreadId();
    if (owner_.Reenter(self))
        return kLockAcquired;
    if (!TryAcquire() && WaitForRelease(timeoutMs) == kLockTimeout)
        return kLockTimeout;
    owner_.Take(self);
    return kLockAcquired;
}

uint64_t MUTEX::Unlock() NO_THREAD_SAFETY_ANALYSIS {
    const uint64_t before = owner_.Leave(platform::CurrentThreadId());
    if (before == 1 && busy_.exchange(0, std::memory_order_release) == 2)
        platform::WakeByAddressSingle(busy_);
    return before;
}

uint32_t MUTEX::WaitForRelease(uint32_t timeoutMs) noexcept {
    if (timeoutMs == 0)
        return kLockTimeout;
    for (uint32_t i = 0; i < kSpins; ++i) {
        platform::CpuRelax();
        if (busy_.load(std::memory_order_relaxed) == 0 && TryAcquire())
            return kLockAcquired;
    }
    const bool timed = timeoutMs != kLockInfinite;
    const TIME deadline = timed ? TIME::Now() + TIME::FromMilliseconds(timeoutMs) : TIME();
    // Marked 2 from here on, by whoever takes it too, since it cannot know whether others sleep:
    // the release then wakes one. A waiter that gives up leaves the mark; it costs one wake.
    while (busy_.exchange(2, std::memory_order_acquire) != 0) {
        uint32_t waitMs;
        if (!TimeLeft(timed, deadline, waitMs))
            return kLockTimeout;
        platform::WaitOnAddress(busy_, 2, waitMs);
    }
    return kLockAcquired;
}

uint64_t MUTEX::GetRecursionCount() const { return owner_.GetRecursionCount(); }

bool MUTEX::IsHeldByCurrentThread() const { return owner_.IsHeldBy(platform::CurrentThreadId()); }

// ---- SharedMutex ----

bool SharedMutex::TryAcquire(EAttempt kind) noexcept {
    uint64_t state = state_.load(std::memory_order_relaxed);
    for (;;) {
        const uint32_t holders = uint32_t(state);
        const uint32_t waitingWriters = uint32_t(state >> 32);
        uint64_t desired = state;
        switch (kind) {
        case EAttempt::Exclusive:
            if (holders != 1)
                return false;
            desired = state - 1;
            break;
        case EAttempt::Shared:
            if (holders == 0 || waitingWriters != 0)
                return false;
            desired = state + 1;
            break;
        case EAttempt::NestedShared:
            if (holders == 0)
                return false;
            desired = state + 1;
            break;
        }
        // A failed exchange only means another thread moved the word; judge its new value.
        if (state_.compare_exchange_weak(state, desired, std::memory_order_acquire, std::memory_order_relaxed))
            return true;
    }
}

uint32_t SharedMutex::Lock(uint32_t timeoutMs) NO_THREAD_SAFETY_ANALYSIS {
    const uint64_t self = platform::CurrentThreadId();
    if (owner_.Reenter(self))
        return kLockAcquired;
    if (!TryAcquire(EAttempt::Exclusive)) {
        // Only a writer that waits without limit keeps new readers out; a timed one must not
        // leave a mark behind when it gives up.
        const bool announce = timeoutMs == kLockInfinite;
        if (announce)
            state_.fetch_add(kWaitingWriter);
        const uint32_t result = WaitFor(this, timeoutMs, [this] { return TryAcquire(EAttempt::Exclusive); });
        if (announce) {
            state_.fetch_sub(kWaitingWriter);
            WakeWaiters(this); // the readers it kept out
        }
        if (result == kLockTimeout)
            return kLockTimeout;
    }
    owner_.Take(self);
    return kLockAcquired;
}

uint64_t SharedMutex::Unlock() NO_THREAD_SAFETY_ANALYSIS {
    // Checked although only the holder may call it: a stray release would otherwise mark the
    // mutex free while its owner still works under it.
    const uint64_t before = owner_.Leave(platform::CurrentThreadId());
    if (before == 1) {
        state_.fetch_add(1, std::memory_order_release);
        WakeWaiters(this);
    }
    return before;
}

uint64_t SharedMutex::GetRecursionCount() const { return owner_.GetRecursionCount(); }

bool SharedMutex::IsHeldByCurrentThread() const { return owner_.IsHeldBy(platform::CurrentThreadId()); }

uint32_t SharedMutex::LockShared(uint32_t timeoutMs) NO_THREAD_SAFETY_ANALYSIS {
    SharedHold_t* hold = FindSharedHold(this);
    const EAttempt kind = hold ? EAttempt::NestedShared : EAttempt::Shared;
    if (!TryAcquire(kind) && WaitFor(this, timeoutMs, [this, kind] { return TryAcquire(kind); }) == kLockTimeout)
        return kLockTimeout;
    AddSharedHold(hold, this);
    return kLockAcquired;
}

void SharedMutex::UnlockShared() NO_THREAD_SAFETY_ANALYSIS {
    DropSharedHold(this);
    [[maybe_unused]] const uint64_t before = state_.fetch_sub(1, std::memory_order_release);
    assert(uint32_t(before) > 1 && "shared release without a shared hold");
    if (uint32_t(before) == 2) // the last reader: a writer may enter
        WakeWaiters(this);
}

void SharedMutex::AssertHeldShared() const {
    assert((FindSharedHold(this) || tSharedHoldCount == kMaxTrackedSharedHolds || IsHeldByCurrentThread()) &&
           "the shared lock this function expects is not held by the calling thread");
}

// ---- Guards ----

LOCK::LOCK(MutexBase& mutex, uint32_t timeoutMs) NO_THREAD_SAFETY_ANALYSIS : mutex_(&mutex) {
    held_ = mutex_->Lock(timeoutMs) == kLockAcquired;
}

void LOCK::Unlock() NO_THREAD_SAFETY_ANALYSIS {
    if (held_) {
        held_ = false;
        mutex_->Unlock();
    }
}

bool LOCK::Relock(uint32_t timeoutMs) NO_THREAD_SAFETY_ANALYSIS {
    if (!held_)
        held_ = mutex_->Lock(timeoutMs) == kLockAcquired;
    return held_;
}

SHAREDLOCK::SHAREDLOCK(SharedMutex& mutex) NO_THREAD_SAFETY_ANALYSIS : mutex_(&mutex) {
    held_ = mutex_->LockShared(kLockInfinite) == kLockAcquired;
}

void SHAREDLOCK::Unlock() NO_THREAD_SAFETY_ANALYSIS {
    if (held_) {
        held_ = false;
        mutex_->UnlockShared();
    }
}

bool SHAREDLOCK::Relock(uint32_t timeoutMs) NO_THREAD_SAFETY_ANALYSIS {
    if (!held_)
        held_ = mutex_->LockShared(timeoutMs) == kLockAcquired;
    return held_;
}

namespace {

template <class M> std::vector<M*> SortedByAddress(std::span<M* const> mutexes) {
    std::vector<M*> sorted(mutexes.begin(), mutexes.end());
    std::sort(sorted.begin(), sorted.end(), std::less<M*>());
    return sorted;
}

// Takes every mutex in the (sorted) order given; on the first failure releases those taken,
// last first, and returns false.
template <class M, class LockFn, class UnlockFn>
bool LockAllInOrder(const std::vector<M*>& mutexes, LockFn lock, UnlockFn unlock) {
    for (size_t i = 0; i < mutexes.size(); ++i) {
        if (lock(*mutexes[i]) != kLockAcquired) {
            while (i-- > 0)
                unlock(*mutexes[i]);
            return false;
        }
    }
    return true;
}

} // namespace

MULTILOCK::MULTILOCK(std::span<MutexBase* const> mutexes, uint32_t timeoutMs) NO_THREAD_SAFETY_ANALYSIS
    : mutexes_(SortedByAddress(mutexes)) {
    Relock(timeoutMs);
}

MULTILOCK::MULTILOCK(std::initializer_list<MutexBase*> mutexes, uint32_t timeoutMs) NO_THREAD_SAFETY_ANALYSIS
    : MULTILOCK(std::span<MutexBase* const>(mutexes.begin(), mutexes.size()), timeoutMs) {}

MULTILOCK::MULTILOCK(MutexBase& a, MutexBase& b) NO_THREAD_SAFETY_ANALYSIS : MULTILOCK({&a, &b}, kLockInfinite) {}

MULTILOCK::MULTILOCK(MutexBase& a, MutexBase& b, MutexBase& c) NO_THREAD_SAFETY_ANALYSIS
    : MULTILOCK({&a, &b, &c}, kLockInfinite) {}

MULTILOCK::MULTILOCK(MutexBase& a, MutexBase& b, MutexBase& c, MutexBase& d) NO_THREAD_SAFETY_ANALYSIS
    : MULTILOCK({&a, &b, &c, &d}, kLockInfinite) {}

void MULTILOCK::Unlock() NO_THREAD_SAFETY_ANALYSIS {
    if (!held_)
        return;
    held_ = false;
    for (MutexBase* mutex : mutexes_)
        mutex->Unlock();
}

bool MULTILOCK::Relock(uint32_t timeoutMs) NO_THREAD_SAFETY_ANALYSIS {
    if (!held_)
        held_ = LockAllInOrder(
            mutexes_, [timeoutMs](MutexBase& m) NO_THREAD_SAFETY_ANALYSIS { return m.Lock(timeoutMs); },
            [](MutexBase& m) NO_THREAD_SAFETY_ANALYSIS { m.Unlock(); });
    return held_;
}

SHAREDMULTILOCK::SHAREDMULTILOCK(std::span<SharedMutex* const> mutexes) NO_THREAD_SAFETY_ANALYSIS
    : mutexes_(SortedByAddress(mutexes)) {
    Relock(kLockInfinite);
}

SHAREDMULTILOCK::SHAREDMULTILOCK(std::initializer_list<SharedMutex*> mutexes) NO_THREAD_SAFETY_ANALYSIS
    : SHAREDMULTILOCK(std::span<SharedMutex* const>(mutexes.begin(), mutexes.size())) {}

SHAREDMULTILOCK::SHAREDMULTILOCK(SharedMutex& a, SharedMutex& b) NO_THREAD_SAFETY_ANALYSIS
    : SHAREDMULTILOCK({&a, &b}) {}

SHAREDMULTILOCK::SHAREDMULTILOCK(SharedMutex& a, SharedMutex& b, SharedMutex& c) NO_THREAD_SAFETY_ANALYSIS
    : SHAREDMULTILOCK({&a, &b, &c}) {}

SHAREDMULTILOCK::SHAREDMULTILOCK(SharedMutex& a, SharedMutex& b, SharedMutex& c,
                                 SharedMutex& d) NO_THREAD_SAFETY_ANALYSIS
    : SHAREDMULTILOCK({&a, &b, &c, &d}) {}

void SHAREDMULTILOCK::Unlock() NO_THREAD_SAFETY_ANALYSIS {
    if (!held_)
        return;
    held_ = false;
    for (SharedMutex* mutex : mutexes_)
        mutex->UnlockShared();
}

bool SHAREDMULTILOCK::Relock(uint32_t timeoutMs) NO_THREAD_SAFETY_ANALYSIS {
    if (!held_)
        held_ = LockAllInOrder(
            mutexes_, [timeoutMs](SharedMutex& m) NO_THREAD_SAFETY_ANALYSIS { return m.LockShared(timeoutMs); },
            [](SharedMutex& m) NO_THREAD_SAFETY_ANALYSIS { m.UnlockShared(); });
    return held_;
}
