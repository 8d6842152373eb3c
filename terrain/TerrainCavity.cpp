/*
 * Hollows a rounded shape, the sum of three cubed distances, out of one section of 128 cells a
 * side. CarveCavity brings the centre into the section's coordinates, clips the bounding box to
 * the section and tests each cell's centre with noise added. CavityCellValue then gives the new
 * content by height, for carved cells and for partial covers above them.
 */
#include "terrain/TerrainCavity.h"

#include <algorithm>
#include <cmath>

#include "terrain/BlockData.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainRecords.h"

namespace {

// The cave noise takes up to 255 × 3/1024 of the unit shape.
constexpr double kCavityNoiseScale = 0.0029296875;
constexpr uint32_t kCellBitsKept = TerrainBlock::kModelFlag | TerrainBlock::kStickyFlag;

bool IsFullCover(uint32_t value) {
    return TerrainBlock::GetKind(value) == TerrainBlock::KindCover && TerrainBlock::GetLevel(value) == 16;
}

// With fillLevel 10, rows up to 9 get fillValue, row 10 gets the surface value (0 without a
// callback) and higher rows get 0.
uint32_t CavityCellValue(const TerrainCavity_t& cavity, int y, uint8_t x, uint8_t z) {
    if (y < cavity.fillLevel) return cavity.fillValue;
    if (y == cavity.fillLevel) return cavity.surface ? cavity.surface(x, z) : 0;
    return 0;
}

} // namespace

void CarveCavity(const Terrain& terrain, TerrainRecords::FullChunk_t& cells, const VECTOR3<int64_t>& origin,
                 const TerrainCavity_t& cavity, std::span<const uint8_t> caveNoise) {
    // The centre relative to the section (the difference is its second argument minus its first).
    const VECTOR3<double> d = TerrainGeometry::PositionDifference(
        terrain, {static_cast<double>(origin.x), static_cast<double>(origin.y), static_cast<double>(origin.z)},
        cavity.centre);
    const double rx = cavity.radii.x, ry = cavity.radii.y, rz = cavity.radii.z;
    // A damaged record's radius of 0 (or less, or not a number) would divide the shape test by 0,
    // and its NaN passes the test: such a cavity has no inside.
    if (!(rx > 0 && ry > 0 && rz > 0))
        return;
    // Cells are half a unit wide, hence the factor 2: d.x 10 and rx 3 give cells 14 to 25.
    // Clamping comes before the cast, so a far-off cavity yields an empty range.
    const int x0 = static_cast<int>(std::max(0.0, std::floor(2.0 * (d.x - rx))));
    const int x1 = static_cast<int>(std::min(128.0, std::ceil(2.0 * (d.x + rx))));
    // Row −1 has no cell here, but carving it can still clear covers and models in row 0.
    const int y0 = static_cast<int>(std::max(-1.0, std::floor(2.0 * (d.y - ry))));
    const int y1 = static_cast<int>(std::min(128.0, std::ceil(2.0 * (d.y + ry))));
    const int z0 = static_cast<int>(std::max(0.0, std::floor(2.0 * (d.z - rz))));
    const int z1 = static_cast<int>(std::min(128.0, std::ceil(2.0 * (d.z + rz))));
    for (int x = x0; x < x1; ++x)
        for (int y = y0; y < y1; ++y)
            for (int z = z0; z < z1; ++z) {
                uint32_t* cell = y >= 0 ? &cells.cells[static_cast<size_t>(x) * 16384 + static_cast<size_t>(y) * 128 + z] : nullptr;
                if (cell && TerrainBlock::GetKind(*cell) != TerrainBlock::KindSolid && !IsFullCover(*cell)) continue;
                const double u = (d.x - (x + 0.5) * 0.5) / rx;
                const double v = (d.y - (y + 0.5) * 0.5) / ry;
                const double w = (d.z - (z + 0.5) * 0.5) / rz;
                // The mask maps row −1 to 127, the top row of the noise table.
                const uint8_t n = caveNoise[static_cast<size_t>(x & 127) * 16384 + static_cast<size_t>(y & 127) * 128 + (z & 127)];
                // Noise only shrinks the cavity: 255 adds about 0.747, so along one axis carving
                // then ends near 0.63 of the radius.
                if (std::fabs(u * u * u) + std::fabs(v * v * v) + std::fabs(w * w * w) + n * kCavityNoiseScale > 1.0) continue;
                const auto lx = static_cast<uint8_t>(x), lz = static_cast<uint8_t>(z);
                if (cell) {
                    *cell = CavityCellValue(cavity, y, lx, lz) | (*cell & kCellBitsKept);
                    cells.cellsToReexamine.insert({lx, static_cast<uint8_t>(y), lz});
                }
                // Above row 127 lies the next section, which reaches that cell through its own row
                // −1.
                if (y < 127) {
                    uint32_t& above = cells.cells[static_cast<size_t>(x) * 16384 + static_cast<size_t>(y + 1) * 128 + z];
                    if (TerrainBlock::IsPartialCover(above)) above = CavityCellValue(cavity, y + 1, lx, lz) | (above & kCellBitsKept);
                    cells.RemoveModelsAt({lx, static_cast<uint8_t>(y + 1), lz}, true);
                }
            }
}
