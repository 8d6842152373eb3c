#pragma once
#include <cstdint>
#include <limits>
#include <random>

/// The fast 64-bit xorshift generator used for rolls. Its state is never 0.
/// Usable wherever the standard library expects a uniform random bit generator.
class XOrShift_RNG_64 {
public:
    using result_type = uint64_t;

    /// Starts at `seed`, or at 1 when the seed is 0.
    explicit constexpr XOrShift_RNG_64(uint64_t seed) : state_(seed != 0 ? seed : 1) {}

    /// Starts at the current TIME (1 when 0), advanced by 20 steps. Two generators made
    /// within the same 100-ns tick give the same sequence.
    XOrShift_RNG_64();

    /// One step (x ^= x << 13; x ^= x >> 7; x ^= x << 17); returns the new state.
    constexpr uint64_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }

    /// Advances by n steps.
    constexpr void Discard(uint64_t n) {
        for (; n > 0; --n)
            Next();
    }

    constexpr uint64_t GetState() const { return state_; }

    static constexpr uint64_t min() { return 0; }
    static constexpr uint64_t max() { return std::numeric_limits<uint64_t>::max(); }
    constexpr uint64_t operator()() { return Next(); }

private:
    uint64_t state_;
};

/// Steps `rng` once and returns lo + (new state mod (hi - lo + 1)). Expects hi >= lo;
/// the full range [0, 2^64 - 1] returns the new state itself.
uint64_t RandomIntInRange(XOrShift_RNG_64& rng, uint64_t lo, uint64_t hi);

/// One 64-bit draw x of `engine` as a double in [lo, hi]: lo + x * 2^-64 * (hi - lo), kept
/// inside the bounds (hi itself comes out for the top draws, where x * 2^-64 rounds to 1).
template <class Engine>
double RandomRealInRange(Engine& engine, double lo, double hi) {
    static_assert(Engine::min() == 0 && Engine::max() == std::numeric_limits<uint64_t>::max(),
                  "the draw needs a full 64-bit generator");
    double u = double(uint64_t(engine())) * 0x1p-64;
    double value = lo + u * (hi - lo);
    if (!(value < hi))
        value = hi;
    if (!(lo < value))
        value = lo;
    return value;
}

/// A uniform integer in [lo, hi] from 64-bit draws of `engine`: the high half of the 128-bit
/// product of a draw and the range size, redrawn while the low half falls in the biased zone.
/// Expects hi >= lo; the full 64-bit range adds one draw to lo.
template <class Engine>
uint64_t UniformIntInRange(Engine& engine, uint64_t lo, uint64_t hi) {
    static_assert(Engine::min() == 0 && Engine::max() == std::numeric_limits<uint64_t>::max(),
                  "the draw needs a full 64-bit generator");
    uint64_t range = hi - lo + 1;
    if (range == 0)
        return lo + uint64_t(engine());
    unsigned __int128 product = (unsigned __int128)uint64_t(engine()) * range;
    if (uint64_t(product) < range) {
        uint64_t threshold = (0 - range) % range;
        while (uint64_t(product) < threshold)
            product = (unsigned __int128)uint64_t(engine()) * range;
    }
    return lo + uint64_t(product >> 64);
}

/// A 64-bit Mersenne Twister seeded through a seed sequence of the seed's high 32 bits,
/// then its low 32 bits: the same seed always gives the same sequence.
std::mt19937_64 CreateSeededRandomEngine(uint64_t seed);
