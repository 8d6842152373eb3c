#pragma once
// The landscape a providing terrain object (a floating island, an underground landscape) lays
// over one chunk, which the objects standing on it read in place of the ground.
#include <cstddef>
#include <cstdint>
#include <vector>

struct BiomeBase_t;

/// Per column of the chunk (x * 128 + z) a height in absolute cells, or kNoOverride where the
/// ground answers, and an index into `biomes`. Filled once by the provider's object on the thread
/// that completes the chunk; read-only afterwards.
struct ChunkPreparation_t {
    static constexpr uint16_t kNoOverride = 0xFFFF;
    static constexpr size_t kColumns = 128 * 128;

    std::vector<uint16_t> heights = std::vector<uint16_t>(kColumns, kNoOverride);
    std::vector<uint16_t> biomeIndices = std::vector<uint16_t>(kColumns, 0);
    /// The biomes the indices select (the landscape's own); an index past the list names none.
    std::vector<const BiomeBase_t*> biomes;
};
