/*
 * Answers height and biome queries for single columns by turning world cells into indices of
 * borrowed or shared arrays. The big-chunk maps first pick one of nine blocks, then a column
 * inside it; the object maps use one rectangle stored row by row along z. Columns without data get
 * a fallback value, a null record or the parent map's answer, so callers need no bounds check of
 * their own.
 */
#include "terrain/planet/HeightMaps.h"

#include "core/MathHelpers.h"
#include "terrain/planet/BiomeIdentifiers.h"
#include "terrain/planet/BiomeTable.h"
#include "terrain/planet/PlanetTerrain.h"

namespace {

/// The block number of a cell of a 3 x 3 big-chunk map; outside 0 ... 8 for a cell outside it.
uint64_t BigChunkBlockOf(int64_t x, int64_t z, int64_t originX, int64_t originZ) {
    // The unsigned conversion turns a negative offset into a huge block number, so one comparison
    // rejects both sides. Offset 1500 gives block 1, offset -1 gives 2^54 - 1.
    const uint64_t bx = uint64_t(x - originX) >> 10, bz = uint64_t(z - originZ) >> 10;
    return bx < 3 && bz < 3 ? bz * 3 + bx : 9;
}

// Needs static storage because GetBiome returns a reference to it.
const uint16_t kNoBiome = 0;

} // namespace

uint16_t BigChunkContainerArrayHeightMap::GetHeight(int64_t x, int64_t z) const {
    const uint64_t block = BigChunkBlockOf(x, z, originX, originZ);
    if (block > 8 || !blocks_[block])
        return 0;
    // Masking gives the local column only because the origin is a multiple of 1024. Local (5, 7)
    // reads index 6 * 1026 + 8 = 6164.
    return blocks_[block][size_t(((x & 1023) + 1) * 1026 + (z & 1023) + 1)];
}

bool BigChunkContainerArrayHeightMap::IsAllAtLeast(int64_t x, int64_t z, int64_t w, int64_t d, int64_t height) const {
    // Heights are unsigned, so a limit of 0 or less holds even without tiles.
    if (w <= 0 || d <= 0 || height <= 0)
        return true;
    if (!tiles_)
        return false;
    // A column outside the 3 x 3 big chunks reads 0.
    const int64_t rx0 = x - originX, rz0 = z - originZ, rx1 = rx0 + w, rz1 = rz0 + d;
    if (rx0 < 0 || rz0 < 0 || rx1 > 3072 || rz1 > 3072)
        return false;
    // Tiles the area only touches count in full, so a low column just outside it can also give
    // false. Offsets 1020 to 1029 visit tiles 127 and 128, which lie in two blocks.
    for (int64_t tx = rx0 >> 3; tx <= (rx1 - 1) >> 3; ++tx)
        for (int64_t tz = rz0 >> 3; tz <= (rz1 - 1) >> 3; ++tz) {
            const size_t block = size_t((tz >> 7) * 3 + (tx >> 7));
            const uint16_t* tiles = (*tiles_)[block];
            if (!blocks_[block] || !tiles || int64_t(tiles[size_t((tx & 127) * 128 + (tz & 127))]) < height)
                return false;
        }
    return true;
}

const uint16_t& BigChunkContainerArrayBiomes::GetBiome(int64_t x, int64_t z) const {
    const uint64_t block = BigChunkBlockOf(x, z, originX, originZ);
    if (block > 8 || !blocks_[block])
        return kNoBiome;
    return blocks_[block][size_t(PositiveModulo(x, 1024) * 1024 + PositiveModulo(z, 1024))];
}

const BiomeIdentifier* BigChunkContainerArrayBiomes::GetBiomeA(const PlanetTerrain& planet, int64_t x,
                                                                           int64_t z) const {
    const std::vector<PlanetTypeBiome>& biomes = planet.GetPlanetType().Biomes;
    const uint16_t biome = GetBiome(x, z);
    // The index 0 of a missing block is looked up like any other and names the first biome in the
    // list.
    return biome < biomes.size() ? biomes[biome].BiomeVersions : nullptr;
}

const BiomeBase_t* BigChunkContainerArrayBiomes::GetBiomeB(const PlanetTerrain& planet, int64_t x, int64_t z) const {
    const std::vector<PlanetTypeBiome>& biomes = planet.GetPlanetType().Biomes;
    const uint16_t biome = GetBiome(x, z);
    return biome < biomes.size() ? biomes[biome].Biome : nullptr;
}

uint16_t TerrainObjectHeightMapEx::GetHeight(int64_t x, int64_t z) const {
    if (!InInner(x, z))
        return parent_.GetHeight(x, z);
    const size_t at = size_t((z - innerZ) * innerWidth + (x - innerX));
    const uint16_t stored = heights && at < heights->size() ? (*heights)[at] : kEmpty;
    // The offset is added to kEmpty too: with 100 it becomes 0x8064, which still counts as empty.
    return uint16_t(stored + heightOffset);
}

const BiomeIdentifierSingle* TerrainObjectBiomeMapCached::RecordAt(int64_t x, int64_t z) const {
    if (!records || x < originX || x >= originX + width || z < originZ || z >= originZ + depth)
        return nullptr;
    // Rows run along z here, whereas the big-chunk blocks run along x.
    const size_t at = size_t((z - originZ) * width + (x - originX));
    return at < records->size() ? (*records)[at] : nullptr;
}

const BiomeIdentifier* TerrainObjectBiomeMapCached::GetBiomeA(const PlanetTerrain&, int64_t x, int64_t z) const {
    return RecordAt(x, z);
}

const BiomeBase_t* TerrainObjectBiomeMapCached::GetBiomeB(const PlanetTerrain&, int64_t x, int64_t z) const {
    const BiomeIdentifierSingle* record = RecordAt(x, z);
    return record ? &record->GetFullBiome() : nullptr;
}

const HeightMap& EmptyWorldHeightMap() {
    // Built on the first call and then shared. The far edge is 2^62 - 1, so origin plus extent
    // does not overflow.
    static const TerrainEffectHeightMap map(-(int64_t(1) << 62), -(int64_t(1) << 62), INT64_MAX, INT64_MAX, 0);
    return map;
}
