/*
 * Keeps up to eight function pointers in a fixed table of atomics, filled from the front without a
 * lock and called in slot order.
 */
#include "terrain/TerrainCacheSweeps.h"

#include <atomic>
#include <array>

namespace {

// Filled at start-up, read by every terrain's tick afterwards.
std::array<std::atomic<void (*)()>, 8> g_sweeps{};

} // namespace

void AddWorldTickSweep(void (*sweep)()) {
    for (std::atomic<void (*)()>& slot : g_sweeps) {
        // Set anew for each slot, because a failed exchange overwrites it.
        void (*expected)() = nullptr;
        if (slot.load() == sweep || slot.compare_exchange_strong(expected, sweep))
            return;
    }
}

void RunWorldTickSweeps() {
    for (const std::atomic<void (*)()>& slot : g_sweeps)
        if (void (*sweep)() = slot.load(std::memory_order_acquire))
            sweep();
}
