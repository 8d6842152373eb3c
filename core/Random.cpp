#include "core/Random.h"

#include "core/Time.h"

XOrShift_RNG_64::XOrShift_RNG_64() : XOrShift_RNG_64(uint64_t(TIME::Now().ticks)) {
    // Two clock seeds a few ticks apart differ only in their low bits, and the first steps still
    // show it: the shifts spread a difference a few bits at a time. Twenty steps is the warm-up
    // this generator is defined with, a margin over what the mixing needs; every caller that
    // seeds it from the clock (the NPC AI's fear turns among them) keeps it, so that one clock
    // value gives one sequence everywhere.
    Discard(20);
}

uint64_t RandomIntInRange(XOrShift_RNG_64& rng, uint64_t lo, uint64_t hi) {
    uint64_t value = rng.Next();
    uint64_t size = hi - lo + 1;
    // hi - lo = 2^64 - 1 makes the size wrap to 0: every value is in range.
    return size == 0 ? lo + value : lo + value % size;
}

std::mt19937_64 CreateSeededRandomEngine(uint64_t seed) {
    std::seed_seq sequence{uint32_t(seed >> 32), uint32_t(seed)};
    return std::mt19937_64(sequence);
}
