#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "core/ThreadSafety.h"

// Locks of the server: recursive spin locks. A waiter spins briefly, then sleeps in the operating
// system until a release wakes it, so that neither a long wait burns a core nor a lock freed
// during a short one stays unused while its waiters sleep out a fixed time. Timeouts are in
// milliseconds.
//
// Lock order: whoever needs several mutexes at once takes them through MULTILOCK or
// SHAREDMULTILOCK, which take them in ascending address order.
//
// The mutexes and the single-lock guards carry Clang's thread-safety attributes
// (core/ThreadSafety.h). The analysis takes a lock call for a hold: a timed call whose time can
// run out must test its result before touching guarded data. MULTILOCK and SHAREDMULTILOCK over
// two, three or four named mutexes are followed too; over a list of mutexes they are not, and
// code under them asserts what it holds (AssertHeld).

/// Timeout that waits until the lock is held.
inline constexpr uint32_t kLockInfinite = 0xFFFFFFFF;
/// Result of a lock call: held.
inline constexpr uint32_t kLockAcquired = 0;
/// Result of a lock call: not held because the time ran out.
inline constexpr uint32_t kLockTimeout = 258;

/// A lock taken exclusively. Timeout 0 tries once, kLockInfinite waits forever, any other
/// value is a limit in milliseconds.
class CAPABILITY("mutex") MutexBase {
public:
    /// Takes the lock exclusively; the owner may take it again (each hold needs an Unlock).
    /// Returns kLockAcquired, or kLockTimeout when the time ran out (the mutex is then unchanged).
    virtual uint32_t Lock(uint32_t timeoutMs = kLockInfinite) ACQUIRE() = 0;
    /// Releases one exclusive hold of the calling thread. Returns the number of holds before the
    /// release; a thread that does not own the lock changes nothing and gets 0.
    virtual uint64_t Unlock() RELEASE() = 0;
    virtual ~MutexBase() = default;
    /// Number of nested exclusive holds of the current owner (0 when free).
    virtual uint64_t GetRecursionCount() const = 0;
    /// Whether the calling thread holds the lock exclusively.
    virtual bool IsHeldByCurrentThread() const = 0;

    /// For a function whose contract expects the lock held: in debug builds, stops the process
    /// when the calling thread does not hold it exclusively; release builds check nothing.
    void AssertHeld() const ASSERT_CAPABILITY(this);

protected:
    constexpr MutexBase() = default;
    MutexBase(const MutexBase&) = delete;
    MutexBase& operator=(const MutexBase&) = delete;
};

namespace detail {

// Who holds a recursive lock exclusively, and how often. Written only by the holder, so relaxed
// access is enough: a thread can find its own id here only when it stored it there itself.
class ExclusiveOwner_t {
public:
    /// True (and one more hold counted) when `self` already holds the lock.
    bool Reenter(uint64_t self) noexcept;
    /// Records `self` as the holder of a lock it has just taken.
    void Take(uint64_t self) noexcept;
    /// Counts one hold of `self` off and returns the count before; 0 (nothing changed) when
    /// `self` is not the holder. The lock itself is to be freed when 1 is returned.
    uint64_t Leave(uint64_t self) noexcept;
    uint64_t GetRecursionCount() const noexcept { return recursion_.load(std::memory_order_relaxed); }
    bool IsHeldBy(uint64_t self) const noexcept { return owner_.load(std::memory_order_relaxed) == self; }

private:
    std::atomic<uint64_t> owner_{0};
    std::atomic<uint64_t> recursion_{0};
};

} // namespace detail

/// Recursive exclusive spin lock. Constant-initialised, so global stripe tables of mutexes are
/// ready before any code runs.
class CAPABILITY("mutex") MUTEX final : public MutexBase {
public:
    constexpr MUTEX() = default;
    uint32_t Lock(uint32_t timeoutMs = kLockInfinite) ACQUIRE() override;
    uint64_t Unlock() RELEASE() override;
    uint64_t GetRecursionCount() const override;
    bool IsHeldByCurrentThread() const override;

private:
    bool TryAcquire() noexcept;
    uint32_t WaitForRelease(uint32_t timeoutMs) noexcept;

    // 0 free, 1 held, 2 held and perhaps waited for: its release wakes a sleeper. The sleepers
    // sleep on this word, and a release touches it once, so a lock may be freed by the waiter
    // it was handed to.
    std::atomic<uint32_t> busy_{0};
    detail::ExclusiveOwner_t owner_;
};

/// Recursive reader/writer spin lock in one 64-bit word: low half 1 = free, 0 = held
/// exclusively, 1 + n = held shared by n holders; high half = writers waiting without a time
/// limit. New readers stay out while such a writer waits, except a thread that already holds a
/// shared hold on this mutex: its nested shared request passes, so it cannot deadlock behind a
/// writer that waits for it. A writer with a finite timeout holds no reader back.
/// Holding it exclusively and asking for a shared hold (or the reverse) cannot succeed and
/// ends only by the timeout.
class CAPABILITY("mutex") SharedMutex final : public MutexBase {
public:
    constexpr SharedMutex() = default;
    /// Exclusive hold, recursive for the owner.
    uint32_t Lock(uint32_t timeoutMs = kLockInfinite) ACQUIRE() override;
    /// Releases one exclusive hold of the calling thread; a non-owner changes nothing and gets 0.
    uint64_t Unlock() RELEASE() override;
    uint64_t GetRecursionCount() const override;
    bool IsHeldByCurrentThread() const override;

    /// Shared hold. Returns kLockAcquired or kLockTimeout.
    uint32_t LockShared(uint32_t timeoutMs = kLockInfinite) ACQUIRE_SHARED();
    /// Releases one shared hold. Any thread may release a shared hold, though a hold released
    /// by another thread keeps its taker's nested-read pass until that thread releases one.
    void UnlockShared() RELEASE_SHARED();
    /// For a function whose contract expects the lock held at least shared: in debug builds,
    /// stops the process when the calling thread holds it neither shared nor exclusively (a
    /// thread with more shared holds than it tracks passes unchecked); release builds check
    /// nothing.
    void AssertHeldShared() const ASSERT_SHARED_CAPABILITY(this);

    /// The raw state word (for diagnostics and tests).
    uint64_t GetState() const noexcept { return state_.load(); }

private:
    enum class EAttempt { Exclusive, Shared, NestedShared };
    bool TryAcquire(EAttempt kind) noexcept;

    std::atomic<uint64_t> state_{1};
    detail::ExclusiveOwner_t owner_;
};

/// A scoped guard: releases what it holds when destroyed.
class Lockable {
public:
    /// Releases what the guard holds; nothing when it holds nothing.
    virtual void Unlock() = 0;
    /// Takes again what the guard guards; true at once when already held, else true when the
    /// lock was taken within the timeout.
    virtual bool Relock(uint32_t timeoutMs = kLockInfinite) = 0;
    virtual ~Lockable() = default;

    /// Whether the guard holds its lock; test it before touching guarded data.
    bool IsHeld() const noexcept { return held_; }
    explicit operator bool() const noexcept { return held_; }

protected:
    Lockable() = default;
    Lockable(const Lockable&) = delete;
    Lockable& operator=(const Lockable&) = delete;

    bool held_ = false;
};

/// Exclusive hold of one mutex for the guard's scope.
class SCOPED_CAPABILITY LOCK final : public Lockable {
public:
    explicit LOCK(MutexBase& mutex, uint32_t timeoutMs = kLockInfinite) ACQUIRE(mutex);
    ~LOCK() override RELEASE() { Unlock(); }
    void Unlock() RELEASE() override;
    bool Relock(uint32_t timeoutMs = kLockInfinite) ACQUIRE() override;

private:
    MutexBase* mutex_;
};

/// Shared hold of one SharedMutex for the guard's scope; the constructor waits forever.
class SCOPED_CAPABILITY SHAREDLOCK final : public Lockable {
public:
    explicit SHAREDLOCK(SharedMutex& mutex) ACQUIRE_SHARED(mutex);
    ~SHAREDLOCK() override RELEASE() { Unlock(); }
    void Unlock() RELEASE() override;
    bool Relock(uint32_t timeoutMs = kLockInfinite) ACQUIRE_SHARED() override;

private:
    SharedMutex* mutex_;
};

/// Exclusive holds of several mutexes, taken in ascending address order so that any two
/// multi-locks over the same mutexes never deadlock. A duplicate takes two holds. When one
/// mutex cannot be taken in time, those already taken are released in reverse order and the
/// guard holds nothing. Null pointers are not allowed.
class SCOPED_CAPABILITY MULTILOCK final : public Lockable {
public:
    // The analysis cannot name the mutexes of a list: it follows only the forms over named mutexes.
    MULTILOCK(std::span<MutexBase* const> mutexes, uint32_t timeoutMs = kLockInfinite) NO_THREAD_SAFETY_ANALYSIS;
    MULTILOCK(std::initializer_list<MutexBase*> mutexes,
              uint32_t timeoutMs = kLockInfinite) NO_THREAD_SAFETY_ANALYSIS;
    /// Both mutexes, waiting forever.
    MULTILOCK(MutexBase& a, MutexBase& b) ACQUIRE(a, b);
    /// All three mutexes, waiting forever.
    MULTILOCK(MutexBase& a, MutexBase& b, MutexBase& c) ACQUIRE(a, b, c);
    /// All four mutexes, waiting forever.
    MULTILOCK(MutexBase& a, MutexBase& b, MutexBase& c, MutexBase& d) ACQUIRE(a, b, c, d);
    ~MULTILOCK() override RELEASE() { Unlock(); }
    void Unlock() RELEASE() override;
    bool Relock(uint32_t timeoutMs = kLockInfinite) ACQUIRE() override;

private:
    std::vector<MutexBase*> mutexes_;
};

/// Shared holds of several SharedMutex in ascending address order, waiting forever.
class SCOPED_CAPABILITY SHAREDMULTILOCK final : public Lockable {
public:
    // As MULTILOCK, the analysis follows only the forms over named mutexes.
    explicit SHAREDMULTILOCK(std::span<SharedMutex* const> mutexes) NO_THREAD_SAFETY_ANALYSIS;
    SHAREDMULTILOCK(std::initializer_list<SharedMutex*> mutexes) NO_THREAD_SAFETY_ANALYSIS;
    SHAREDMULTILOCK(SharedMutex& a, SharedMutex& b) ACQUIRE_SHARED(a, b);
    SHAREDMULTILOCK(SharedMutex& a, SharedMutex& b, SharedMutex& c) ACQUIRE_SHARED(a, b, c);
    SHAREDMULTILOCK(SharedMutex& a, SharedMutex& b, SharedMutex& c, SharedMutex& d) ACQUIRE_SHARED(a, b, c, d);
    ~SHAREDMULTILOCK() override RELEASE() { Unlock(); }
    void Unlock() RELEASE() override;
    bool Relock(uint32_t timeoutMs = kLockInfinite) ACQUIRE_SHARED() override;

private:
    std::vector<SharedMutex*> mutexes_;
};

/// Lets a held exclusive guard go for its own scope and takes it again, waiting forever, when
/// destroyed: for a function that expects its caller's guard held and must not keep it across a
/// call. The mutexes named are the ones the guard holds; they tell the thread-safety analysis
/// which locks the scope is without, and debug builds stop the process when they are not held.
class SCOPED_CAPABILITY UNLOCKED final {
public:
    // The guard's own release and retake are beyond the analysis: it is told the mutexes instead.
    UNLOCKED(Lockable& guard, MutexBase& mutex) RELEASE(mutex) NO_THREAD_SAFETY_ANALYSIS : guard_(guard) {
        mutex.AssertHeld();
        guard_.Unlock();
    }
    UNLOCKED(Lockable& guard, MutexBase& a, MutexBase& b) RELEASE(a, b) NO_THREAD_SAFETY_ANALYSIS : guard_(guard) {
        a.AssertHeld();
        b.AssertHeld();
        guard_.Unlock();
    }
    ~UNLOCKED() RELEASE() NO_THREAD_SAFETY_ANALYSIS { guard_.Relock(); }
    UNLOCKED(const UNLOCKED&) = delete;
    UNLOCKED& operator=(const UNLOCKED&) = delete;

private:
    Lockable& guard_;
};
