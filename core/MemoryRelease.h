#pragma once
// Giving the allocator's free memory back to the system once large holders have gone. The C
// library keeps what freed blocks leave in its arenas (one per thread group) for the next
// allocation; after a burst of generation the whole pages among it stay resident until the next
// burst takes them again, unless a trim gives them back. Freeing an unloaded chunk, a big chunk's
// generated data or the idle generation workspaces notes a release; the housekeeping sweep of
// the world tick then trims, at most once per `kMinTrimInterval`, so that a server that goes on
// generating trims now and then rather than after every chunk.
//
// Process-wide; every function may be called from any thread.
#include <chrono>
#include <cstdint>

namespace MemoryRelease {

/// The shortest time between two trims: a trim walks every arena under its lock, and what it
/// gave back comes again as fresh pages when generation goes on.
inline constexpr std::chrono::seconds kMinTrimInterval{10};

/// Notes that a large holder was freed; the next `GiveBackFreedMemory` that is due trims.
void NoteReleased();

/// Gives the free pages of every arena back to the system when a release was noted since the last
/// trim and that trim lies `kMinTrimInterval` or more before `now` (times as the caller's clock
/// gives them, never going back). A caller that finds another trimming returns at once. Returns
/// whether it trimmed.
bool GiveBackFreedMemory(std::chrono::steady_clock::time_point now);

/// The trims made so far.
uint64_t TrimCount();

} // namespace MemoryRelease
