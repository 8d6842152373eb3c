#pragma once
#include <cstdint>

/// The most ticks a periodic ship ability entry may have: the ship combat divides the entry's
/// duration by its tick count, and a count outside [1, this] starts nothing.
inline constexpr uint32_t kMaxPeriodicTicks = 10000;
