/*
 * Hands out increasing ids from one atomic counter, without a lock.
 */
#include "world/characters/ObjectIdCounter.h"

#include <atomic>

namespace {

std::atomic<uint64_t> g_objectIdCounter{0};

} // namespace

uint64_t ObjectIdCounter::Next() { return ++g_objectIdCounter; }

uint64_t ObjectIdCounter::Get() { return g_objectIdCounter.load(); }

void ObjectIdCounter::Set(uint64_t value) { g_objectIdCounter.exchange(value); }

void ObjectIdCounter::RaiseTo(uint64_t value) {
    // A failed exchange reloads `counter`, so a higher value set meanwhile ends the loop.
    uint64_t counter = g_objectIdCounter.load();
    while (counter < value && !g_objectIdCounter.compare_exchange_weak(counter, value)) {
    }
}
