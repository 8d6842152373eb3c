#pragma once
// What the shutdown knows of a pool thread while it waits for it: whether the thread has ended,
// and the deadline of the bounded call it runs (a script call under its run limit). A thread
// that is still inside such a call long after its deadline runs something its limit cannot stop
// (a C function of the interpreter that never returns); the shutdown goes on without it, so that
// the world is still saved and the process ends.
//
// The watched thread writes the deadline and the end mark; the joining thread reads them; both
// are atomic. A pool owns its watches and keeps an abandoned thread's watch alive for good.
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "core/Time.h"
#include "platform/Event.h"

class ThreadWatch {
public:
    /// How long past its call's deadline a thread may go on before the shutdown leaves it.
    static constexpr int64_t kStuckGraceMs = 5000;

    ThreadWatch() = default;
    ThreadWatch(const ThreadWatch&) = delete;
    ThreadWatch& operator=(const ThreadWatch&) = delete;

    /// Marks the watch ended when the thread function that made it returns (or throws).
    class Scope {
    public:
        explicit Scope(ThreadWatch& watch);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        ThreadWatch& watch_;
    };

    /// The calling thread enters (a deadline) or leaves (TIME(0)) a call that ends by `deadline`.
    /// Returns the deadline it replaces, for the caller to restore. Does nothing on a thread
    /// without a watch.
    static TIME SetCallDeadline(TIME deadline);

    /// Joins `thread`, whose watch is `watch`, waiting without limit while it runs no bounded
    /// call or is within kStuckGraceMs of its call's deadline. A thread beyond that is detached,
    /// logged at ERROR with `what` (e.g. "A worker thread") and counted, and its watch is kept
    /// for the rest of the process (`watch` is then empty); false, and the caller keeps whatever
    /// else that thread may still use.
    static bool JoinUnlessStuck(std::thread& thread, std::unique_ptr<ThreadWatch>& watch, const char* what);

    /// Threads the process left running at shutdown (JoinUnlessStuck).
    static uint64_t AbandonedCount();

private:
    std::atomic<int64_t> deadline_{0}; // ticks; 0: no bounded call
    platform::Event ended_{true};
};
