#pragma once
// A chunk's height map whose ground stands at one height in every column, for generating a
// structure or object into a chunk without a planet under it.
#include <cstdint>
#include <vector>

#include "terrain/objects/TerrainObject.h"

/// The ground of every column at one height.
struct FlatChunkHeights final : ChunkHeightMap {
    explicit FlatChunkHeights(int64_t height) : ChunkHeightMap(0, nullptr, nullptr, offset, biomes), height(height) {}
    int64_t GetHeight(uint64_t, uint64_t) const override { return height; }
    const BiomeBase_t* GetBiome(uint64_t, uint64_t) const override { return nullptr; }
    int64_t height;
    static inline const Offset_t offset{};
    static inline const std::vector<const BiomeBase_t*> biomes{};
};
