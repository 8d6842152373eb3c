#pragma once
#include <cstdint>

namespace platform {

/// The number of processors online, at least 1.
uint32_t ProcessorCount();

/// The number of descriptors this process may hold open (its soft limit); 1024 when the system
/// does not say.
uint64_t OpenFileLimit();

/// Restricts every thread of the process (those running now) to the processors whose bits are
/// set in `mask` (bit i = processor i, i < 64). Returns false when the mask is empty or a thread
/// refused it.
bool SetProcessAffinity(uint64_t mask);

/// The processors the calling thread may run on (bit i = processor i, i < 64), as `taskset` or a
/// parent left them; all of the first `ProcessorCount()` when the system does not say.
uint64_t ProcessAffinity();

} // namespace platform
