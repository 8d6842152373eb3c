#pragma once
#include <cstdint>
#include <string>

namespace platform {

/// Reads the unsigned 64-bit value (native byte order) at the start of the POSIX shared-memory
/// object `name`, opened read-only. Returns false when the object does not exist, is shorter
/// than 8 bytes or cannot be mapped.
bool ReadSharedMemoryU64(const std::string& name, uint64_t& value);

} // namespace platform
