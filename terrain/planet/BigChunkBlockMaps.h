#pragma once
// The height and biome maps over the 3 x 3 big chunks around a big chunk, as every generation
// step reads them: the nine big chunks' generated data (computed where missing) held for as long
// as the maps live. Origin (2 x centre x - 1024, 2 x centre z - 1024) cells, 3072 x 3072 cells.
// A big chunk of the block without its object (never loaded) reads as height 0 and biome 0.
// Not movable: the maps point into it.
#include <array>

#include "core/SharedPointer.h"
#include "terrain/planet/BigPlanetChunk.h"
#include "terrain/planet/HeightMaps.h"

struct BigChunkBlockMaps {
    explicit BigChunkBlockMaps(PlanetBigChunks::Block_t around);
    BigChunkBlockMaps(const BigChunkBlockMaps&) = delete;
    BigChunkBlockMaps& operator=(const BigChunkBlockMaps&) = delete;

    /// The first cell of the block.
    int64_t originX = 0, originZ = 0;
    std::array<SharedPointer<GeneratedData>, 9> data;
    BigChunkHeightBlocks_t heightBlocks{};
    /// Each block's lowest height per tile of 8 x 8 cells (GeneratedData::tileMinHeight).
    BigChunkHeightBlocks_t tileBlocks{};
    BigChunkBiomeBlocks_t biomeBlocks{};
    BigChunkContainerArrayHeightMap heights;
    BigChunkContainerArrayBiomes biomes;
};
