#pragma once
// The draws of the big-chunk steps that must give every big chunk the same content on every
// run: a 32-bit Mersenne Twister seeded with the planet's seed words and the big chunk's
// coordinates, bounded integers by the multiply-and-reject method and reals from two draws.
#include <cstdint>
#include <random>
#include <vector>

#include "terrain/TerrainRecords.h"

/// The generator of the big chunk at `origin` (units): a seed sequence over the planet's seed
/// words followed by origin z / 512 and origin x / 512.
inline std::mt19937 MakeBigChunkEngine(const std::vector<uint32_t>& seedWords, const TerrainRecords::ChunkKey_t& origin) {
    std::vector<uint32_t> words(seedWords);
    words.push_back(uint32_t(origin.y / 512));
    words.push_back(uint32_t(origin.x / 512));
    std::seed_seq sequence(words.begin(), words.end());
    return std::mt19937(sequence);
}

/// A uniform integer below `bound` (> 0): the high half of draw x bound, drawn again while the
/// low half falls in the biased remainder.
inline uint32_t UniformBelow(std::mt19937& engine, uint32_t bound) {
    uint64_t product = uint64_t(uint32_t(engine())) * bound;
    uint32_t low = uint32_t(product);
    if (low < bound) {
        const uint32_t threshold = uint32_t(-bound) % bound;
        while (low < threshold) {
            product = uint64_t(uint32_t(engine())) * bound;
            low = uint32_t(product);
        }
    }
    return uint32_t(product >> 32);
}

/// A uniform real in [0, 1) from two draws, the first the low word.
inline double UniformUnit(std::mt19937& engine) {
    const uint64_t low = uint32_t(engine());
    const uint64_t high = uint32_t(engine());
    return double(low + (high << 32)) / 18446744073709551616.0;
}
