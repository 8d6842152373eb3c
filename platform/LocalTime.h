#pragma once
#include <cstdint>
#include <ctime>

namespace platform {

/// Breaks wall-clock seconds since 1970-01-01 UTC down into the machine's local time zone.
/// Thread-safe. On a value the system cannot convert the result is all zero.
std::tm LocalTime(int64_t secondsSince1970);

} // namespace platform
