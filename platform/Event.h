#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

/// A wake-up event that threads sleep on without using the processor.
/// An auto-reset event lets exactly one waiter through per `Set` (or stays signalled until the
/// next `Wait` when nobody waits); a manual-reset event stays signalled, releasing every waiter,
/// until `Reset`.
class Event {
public:
    static constexpr uint32_t kInfinite = 0xFFFFFFFF;

    explicit Event(bool manualReset = false, bool initiallySet = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    /// Signals the event. Never blocks for longer than the internal bookkeeping.
    void Set();
    /// Clears the signal (only meaningful for a manual-reset event).
    void Reset();
    /// Waits up to `timeoutMs` milliseconds (kInfinite: without limit) for the signal.
    /// Returns true when signalled (consuming it for an auto-reset event), false on time-out.
    bool Wait(uint32_t timeoutMs);

private:
    std::mutex mutex_;
    std::condition_variable signalled_;
    bool manualReset_;
    bool set_;
};

} // namespace platform
