/*
 * Packs the step to an adjacent big chunk into one byte and turns such a byte back into a wrapped
 * key.
 */
#include "terrain/planet/BigChunkNeighbours.h"

#include <algorithm>

uint8_t EncodeNeighbourOffset(int64_t dx, int64_t dz) {
    const int64_t x = std::clamp<int64_t>(dx, -1, 1) + 1, z = std::clamp<int64_t>(dz, -1, 1) + 1;
    return uint8_t(x << 2 | z);
}

Terrain::ChunkKey_t GetNeighbourBigChunkKey(uint8_t offset, const Terrain& terrain, const Terrain::ChunkKey_t& key) {
    const int64_t dx = int64_t(offset >> 2 & 3) - 1, dz = int64_t(offset & 3) - 1;
    // One big chunk is 512 key units but 1024 cells, since a unit spans two cells.
    return terrain.WrapBigChunkKey({key.x + 512 * dx, key.y + 512 * dz});
}

VECTOR2<int64_t> GetBigChunkDifference(const Terrain& terrain, const VECTOR2<int64_t>& a, const VECTOR2<int64_t>& b) {
    const VECTOR2<int64_t> d = terrain.GetCellDifference2D(a, b);
    return {d.x / 1024, d.y / 1024};
}
