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

/// Has the allocator serve every block of `bytes` or more straight from the system and give it
/// back when freed, whatever the program freed before. The C library otherwise raises that size
/// to the largest block freed so far (up to 32 MiB), after which large scratch buffers freed by
/// many threads stay resident, spread over its per-thread arenas. False when it refused.
bool KeepLargeBlocksReturnable(uint64_t bytes);

/// Has the allocator make at most `count` arenas (the pools its threads take blocks from). The C
/// library otherwise makes up to eight per processor of the machine, whatever the process may run
/// on, and a block freed in one arena serves no allocation of another: spread over a hundred
/// arenas, what generation frees stays as scattered holes that no page-wise trim gives back. Call
/// before the threads start. False for 0 or when the allocator refused.
bool LimitAllocatorArenas(uint32_t count);

/// Gives the pages that the allocator holds free, in every arena, back to the system. Takes each
/// arena's lock in turn while it walks that arena's free blocks: not for a hot path. Returns
/// whether any memory went back.
bool GiveFreeMemoryBack();

} // namespace platform
