#pragma once
#include <atomic>
#include <cstdint>

#include "platform/Thread.h"

/// Process-wide run state read by every long-running thread.
namespace ServerState {

/// Set once by the shutdown; long-running loops (workers, schedulers, network threads) end
/// when they see it. Cleared only by tests that start the runtime again.
inline std::atomic<uint8_t> stopFlag{0};

/// Processors the server currently allows itself: the hardware thread count at start-up,
/// lowered under reduced performance. Worker and scheduler threads above the limit it
/// implies park until it rises again.
inline std::atomic<uint32_t> usableProcessors{platform::HardwareThreadCount()};

inline bool IsStopping() { return stopFlag.load() != 0; }

} // namespace ServerState
