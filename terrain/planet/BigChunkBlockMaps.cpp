/*
 * Points the two map views at nine height, tile and biome arrays, held alive through `data`; a big
 * chunk that is missing leaves its slots null.
 */
#include "terrain/planet/BigChunkBlockMaps.h"

namespace {

int64_t BlockOrigin(PlanetBigChunks::Block_t around, bool alongZ) {
    if (around.size() != 9 || !around[4])
        return 0;
    // A centre key of 1024 starts at cell 2048, so the block starts one big chunk earlier, at 2 *
    // 1024 - 1024 = 1024.
    return 2 * (alongZ ? around[4]->key.y : around[4]->key.x) - 1024;
}

} // namespace

BigChunkBlockMaps::BigChunkBlockMaps(PlanetBigChunks::Block_t around)
    : originX(BlockOrigin(around, false)), originZ(BlockOrigin(around, true)),
      heights(heightBlocks, originX, originZ, 3072, 3072, &tileBlocks), biomes(biomeBlocks, originX, originZ, 3072, 3072) {
    for (size_t i = 0; i < 9 && i < around.size(); ++i) {
        BigPlanetChunk_t* big = PlanetBigChunks::Get(around[i]);
        if (!big)
            continue;
        data[i] = big->GetGeneratedData(true);
        heightBlocks[i] = data[i]->height.data();
        tileBlocks[i] = data[i]->tileMinHeight.data();
        biomeBlocks[i] = data[i]->biome.data();
    }
}
