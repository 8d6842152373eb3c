/*
 * Keeps the signal as a flag under the mutex; the condition variable only wakes sleepers, so a Set
 * made before Wait is not lost.
 */
#include "platform/Event.h"

#include <chrono>

namespace platform {

Event::Event(bool manualReset, bool initiallySet) : manualReset_(manualReset), set_(initiallySet) {}

void Event::Set() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        set_ = true;
    }
    if (manualReset_)
        signalled_.notify_all();
    else
        signalled_.notify_one();
}

void Event::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = false;
}

bool Event::Wait(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (timeoutMs == kInfinite)
        signalled_.wait(lock, [this] { return set_; });
    else if (!signalled_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return set_; }))
        return false;
    // Cleared under the lock that saw it set, so no second waiter can take the same signal.
    if (!manualReset_)
        set_ = false;
    return true;
}

} // namespace platform
