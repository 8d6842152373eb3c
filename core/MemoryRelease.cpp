#include "core/MemoryRelease.h"

#include <atomic>

#include "core/Mutex.h"
#include "platform/SystemInfo.h"

namespace MemoryRelease {

namespace {

std::atomic<bool> g_released{false};
std::atomic<uint64_t> g_trims{0};
// Held while a trim is decided and made; a second caller does not wait for it.
MUTEX g_trimLock;
// When the last trim was made; none yet at start.
bool g_trimmed GUARDED_BY(g_trimLock) = false;
std::chrono::steady_clock::time_point g_lastTrim GUARDED_BY(g_trimLock);

} // namespace

void NoteReleased() { g_released.store(true, std::memory_order_relaxed); }

bool GiveBackFreedMemory(std::chrono::steady_clock::time_point now) {
    if (!g_released.load(std::memory_order_relaxed))
        return false;
    LOCK guard(g_trimLock, 0);
    if (!guard)
        return false;
    if (g_trimmed && now - g_lastTrim < kMinTrimInterval)
        return false;
    // Cleared before the trim: a release noted while it runs makes the next one due.
    g_released.store(false, std::memory_order_relaxed);
    g_trimmed = true;
    g_lastTrim = now;
    platform::GiveFreeMemoryBack();
    g_trims.fetch_add(1, std::memory_order_relaxed);
    return true;
}

uint64_t TrimCount() { return g_trims.load(std::memory_order_relaxed); }

} // namespace MemoryRelease
