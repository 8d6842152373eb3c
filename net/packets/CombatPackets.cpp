/*
 * Numbers projectiles from one atomic counter shared by all threads.
 */
#include "net/packets/CombatPackets.h"

#include <atomic>

uint64_t NetworkPacketDamageAnimation::NextProjectileId() {
    static std::atomic<uint64_t> counter{0};
    // fetch_add returns the old value, 0 at first, hence the +1.
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}
