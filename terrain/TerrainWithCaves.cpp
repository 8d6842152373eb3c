/*
 * Finds the cave segments that touch a chunk and packs each into a record per 64-unit section.
 * CollectChunkCaves walks the surrounding big chunks, drops segments by a box test and files the
 * rest under section and kind. GetCellBox separately gives one segment's bounds in half-unit
 * cells.
 */
#include "terrain/TerrainWithCaves.h"

#include <cmath>

namespace {

constexpr uint32_t kCaveFractionMask = 0x3FF;
constexpr uint32_t kCaveFlagBits = 0xC0000000;

// Quarter units counted from -64, so ten bits cover -64 to 191.75: 10.5 becomes 74.5 * 4 = 298.
// The mask wraps values outside that range.
uint32_t PackCaveCoordinate(double value) { return static_cast<uint32_t>(static_cast<int64_t>((value + 64.0) * 4.0)) & kCaveFractionMask; }

} // namespace

std::array<int64_t, 6> CaveSegment::GetCellBox(const Terrain& terrain, const VECTOR3<double>& reference) const {
    const VECTOR3<double> c = reference + terrain.GetPositionDifference(reference, GetCentre());
    const VECTOR3<float> h = GetHalfExtents();
    // Doubling turns units into cells, with a spare cell on each side: centre 10 and half extent 3
    // give cells 13 to 27, a size of 15.
    auto low = [](double centre, float half) { return int64_t(std::floor(2.0 * (centre - half) - 1.0)); };
    auto high = [](double centre, float half) { return int64_t(std::ceil(2.0 * (centre + half) + 1.0)); };
    const int64_t x = low(c.x, h.x), y = low(c.y, h.y), z = low(c.z, h.z);
    return {x, y, z, high(c.x, h.x) - x + 1, high(c.y, h.y) - y + 1, high(c.z, h.z) - z + 1};
}

void TerrainWithCaves::CollectChunkCaves(const ChunkKey_t& key, ChunkSectionCaves& sections) const {
    const VECTOR3<double> centre{static_cast<double>(key.x + 32), 1024.0, static_cast<double>(key.y + 32)};
    const VECTOR3<double> chunkOrigin{static_cast<double>(key.x), 0.0, static_cast<double>(key.y)};
    auto collect = [&](const CaveSegment& cave) {
        const VECTOR3<double> position = cave.GetCentre();
        const VECTOR3<float> halfExtents = cave.GetHalfExtents();
        const VECTOR3<double> r{halfExtents.x, halfExtents.y, halfExtents.z};
        const VECTOR3<double> d = GetPositionDifference(centre, position);
        if (!(std::fabs(d.x) < r.x + 1.0 + 32.5 && std::fabs(d.y) < r.y + 1.0 + 1024.0 && std::fabs(d.z) < r.z + 1.0 + 32.5))
            return;
        const VECTOR3<double> local = GetPositionDifference(chunkOrigin, position);
        for (uint32_t i = 0; i < 32; ++i) {
            const double bottom = static_cast<double>(i) * 64.0;
            // A segment near a border goes into both sections: centre 60 with radius 5 spans 53.5
            // to 66.5 with the margin, so sections 0 and 1.
            if (!(bottom < position.y + r.y + 1.5 && bottom + 64.0 > position.y - r.y - 1.5)) continue;
            ChunkCave_t record;
            record.chunkX = key.x;
            record.chunkZ = key.y;
            record.section = static_cast<uint8_t>(i);
            record.kind = cave.kind;
            // Height is relative to the section's bottom; the flags fill the two bits above the
            // three coordinates.
            record.packed = PackCaveCoordinate(local.x) << 20 | PackCaveCoordinate(local.y - bottom) << 10 |
                            PackCaveCoordinate(local.z) | (cave.fraction & kCaveFlagBits);
            record.radiusX = cave.radiusX;
            record.radiusY = cave.radiusY;
            record.radiusZ = cave.radiusZ;
            sections[i][cave.kind].push_back(record);
        }
    };
    const ChunkKey_t big = GetBigChunkKey(key);
    for (int64_t bx = big.x - 512; bx <= big.x + 512; bx += 512)
        for (int64_t bz = big.y - 512; bz <= big.y + 512; bz += 512) {
            const std::vector<CaveGroup>* groups = FindBigChunkCaves(WrapBigChunkKey({bx, bz}));
            if (!groups) continue;
            for (const CaveGroup& group : *groups)
                for (const CaveSegment& segment : group.segments)
                    collect(segment);
        }
}
