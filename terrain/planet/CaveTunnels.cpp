// Cave tunnels: random walks steered by one-dimensional noise, shared with the game client, so
// every draw, its order and the arithmetic (single-precision radii included) are fixed.
#include <algorithm>
#include <cmath>
#include <memory>

#include "terrain/planet/HeightMaps.h"
#include "terrain/planet/Perlin.h"
#include "terrain/planet/PerlinNoise.h"
#include "terrain/planet/PlanetTerrain.h"

namespace {

constexpr double kTunnelFrequency = 1.0 / 128.0;
constexpr double kTunnelPi = 3.141592653589793;

/// Quarter units of an offset within a chunk or section, as the segment packs them.
uint32_t TunnelQuarterUnits(double offset) { return uint32_t(int64_t((offset + 64.0) * 4.0)) & 0x3FF; }

}  // namespace

// Walks one tunnel step by step, appending a segment wherever it runs underground, and recurses
// for its branches. Positions are kept in units of two cells, hence the halving here and the
// factors of 2 below. The result is false only if the tunnel or a branch touched two different
// liquids; leaving the map or nearing a pole just ends the walk. Segments appended before either
// outcome stay in `segments`. `liquidMark` is -1 until a liquid is met and is shared by all
// branches.
bool PlanetTerrain::GenerateCaveTunnel(const HeightMap& heights, const BiomeMap& biomes, const Cell_t& start,
                                       uint64_t length, uint64_t branches, bool downward, std::mt19937& engine,
                                       std::vector<CaveSegment>& segments, int32_t& liquidMark) const {
    double x = double(start.x) * 0.5;
    double y = double(start.y) * 0.5;
    double z = double(start.z) * 0.5;
    bool result = true;

    // The remainder runs from 0 to `length` inclusive, matching the loop below. Several branches
    // may fall on one step, and those beyond an early end of the walk are never dug.
    std::vector<uint64_t> branchSteps(branches);
    for (uint64_t& step : branchSteps)
        step = uint64_t(engine()) % (length + 1);

    std::unique_ptr<Perlin> tables[6];
    for (auto& table : tables)
        table = std::make_unique<Perlin>(engine);
    const PerlinNoise directionX(tables[0].get(), 12, kTunnelFrequency, 1.0);
    const PerlinNoise directionY(tables[1].get(), 12, kTunnelFrequency, 0.5);
    const PerlinNoise directionZ(tables[2].get(), 12, kTunnelFrequency, 1.0);
    const PerlinNoise radiusNoise[3] = {{tables[3].get(), 10, kTunnelFrequency, 4.0},
                                        {tables[4].get(), 10, kTunnelFrequency, 4.0},
                                        {tables[5].get(), 10, kTunnelFrequency, 4.0}};

    const double size = double(size_);
    const double poleLimit = double(size_ / 2) - 2.0;
    for (uint64_t i = 0; i <= length; ++i) {
        const double t = double(i) + kTunnelPi;
        float radius[3];
        for (int axis = 0; axis < 3; ++axis) {
            // Radii centre on 2 and are held at 1.5 or more, so the tunnel never closes: a noise
            // value of -3 would give -1 and becomes 1.5.
            const double r = radiusNoise[axis].Get(t) + 2.0;
            radius[axis] = float(r > 1.5 ? r : 1.5);
        }
        const float rx = radius[0], ry = radius[1], rz = radius[2];

        const int64_t cx = int64_t(std::round(2.0 * x));
        const int64_t cy = int64_t(std::round(2.0 * y));
        const int64_t cz = int64_t(std::round(2.0 * z));
        // The segment's bounding box in cells with one cell to spare: a radius of 2 spans 5 cells
        // each way. All of it must lie inside the height map, because the column loop below reads
        // every cell of it.
        const int64_t spanX = int64_t(std::ceil(2.0f * rx)) + 1;
        const int64_t spanZ = int64_t(std::ceil(2.0f * rz)) + 1;
        const int64_t yTop = cy + int64_t(std::ceil(2.0f * ry)) + 1;
        const int64_t lowX = cx - spanX, highX = cx + spanX, lowZ = cz - spanZ, highZ = cz + spanZ;
        if (lowX < heights.originX || lowZ < heights.originZ || highX >= heights.originX + heights.width ||
            highZ >= heights.originZ + heights.depth)
            return result;
        // Only x wraps around the planet. In z the segment must stay 2 units clear of both ends;
        // for a size of 1024 that is 2 to 510.
        if (z - double(rz) < 2.0 || z + double(rz) > poleLimit)
            return result;

        // A segment counts only if its bottom is at least 2 cells below the ground at its centre
        // and more than 2 units above height 0. With y = 30 and ry = 3 the ground must reach 56.
        // Otherwise the segment is skipped but the walk goes on, so a tunnel can surface and dive
        // again.
        if (double(heights.GetHeight(cx, cz)) >= 2.0 * y - 2.0 * double(ry) + 2.0 && y > double(ry) + 2.0) {
            // Only a column below both the ground height and the segment's top can give the cave
            // its liquid: the map's tile summaries pass over ground that stands higher.
            const int64_t wetBelow = std::min<int64_t>(type_.GroundHeight, yTop);
            const bool allHigher = heights.IsAllAtLeast(lowX, lowZ, highX - lowX + 1, highZ - lowZ + 1, wetBelow);
            for (int64_t column = lowX; column <= highX && !allHigher; ++column)
                for (int64_t row = lowZ; row <= highZ; ++row) {
                    if ((row & 7) == 0 || row == lowZ) {
                        // The rows of this tile of 8 stand higher: none of them is looked at.
                        const int64_t tileEnd = std::min<int64_t>(highZ, row | 7);
                        if (heights.IsAllAtLeast(column, row, 1, tileEnd - row + 1, wetBelow)) {
                            row = tileEnd;
                            continue;
                        }
                    }
                    const int64_t h = heights.GetHeight(column, row);
                    if (h >= type_.GroundHeight || h >= yTop)
                        continue;
                    const uint16_t biome = biomes.GetBiome(column, row);
                    const Biome_t* definition = biome < type_.Biomes.size() ? type_.Biomes[biome].Biome : nullptr;
                    const uint32_t liquid = definition ? definition->LiquidBlock : 0;
                    if (liquid == 0)
                        continue;
                    // Liquids are compared by their low five bits. The first one found sets the
                    // mark, and a later different one fails the cave without changing it.
                    const int32_t mark = int32_t(liquid & 0x1F);
                    if (liquidMark == -1 || liquidMark == mark)
                        liquidMark = mark;
                    else
                        result = false;
                }
            // Only the stored position is wrapped. `x` itself runs on past the seam, because the
            // height map is addressed in the unwrapped coordinates of the walk.
            double wrappedX = x;
            if (wrappedX < 0.0)
                wrappedX += size;
            else if (wrappedX >= size)
                wrappedX -= size;
            CaveSegment segment;
            segment.x = int64_t(std::floor(wrappedX / 64.0)) * 64;
            segment.z = int64_t(std::floor(z / 64.0)) * 64;
            const double section = std::floor(y / 64.0);
            segment.yBlock = uint8_t(int64_t(section));
            // Three 10-bit fields: x from bit 20, y from bit 10, z from bit 0. For wrappedX =
            // 70.25 the chunk starts at 64, the offset is 6.25 and the field holds (6.25 + 64) × 4
            // = 281.
            segment.fraction = TunnelQuarterUnits(wrappedX - double(segment.x)) << 20 |
                               TunnelQuarterUnits(y - section * 64.0) << 10 | TunnelQuarterUnits(z - double(segment.z));
            segment.radiusX = uint8_t(int64_t(rx * 4.0f));
            segment.radiusY = uint8_t(int64_t(ry * 4.0f));
            segment.radiusZ = uint8_t(int64_t(rz * 4.0f));
            segments.push_back(segment);
        }

        for (uint64_t j = 0; j < branches; ++j) {
            if (branchSteps[j] != i)
                continue;
            const uint64_t subLength = uint64_t(engine()) % 300 + 64;
            // At most a third of the parent's branches, and never above 3, so the recursion ends:
            // 9, 3, 1, 0.
            const uint64_t subBranches = std::min<uint64_t>(branches / 3, 3);
            const Cell_t from{int64_t(std::round(2.0 * x)), int64_t(std::round(2.0 * y)), int64_t(std::round(2.0 * z))};
            // The call stands left of && so that it runs even when the result is already false;
            // its draws and segments are needed either way. The parent's own course is unaffected,
            // since its noise tables are already built.
            result = GenerateCaveTunnel(heights, biomes, from, subLength, subBranches, false, engine, segments,
                                        liquidMark) &&
                     result;
        }

        const double dx = directionX.Get(t);
        double dy = directionY.Get(t);
        const double dz = directionZ.Get(t);
        if (downward && dy > 0.0)
            dy = -dy;
        // Without a direction the division by the norm below would be 0 / 0.
        if (dx == 0.0 && dy == 0.0 && dz == 0.0)
            return result;
        const double norm = std::sqrt(dx * dx + dy * dy + dz * dz);
        // Each step is half a unit long, which is one cell, so `length` counts cells along the
        // path.
        x += dx / norm * 0.5;
        y += dy / norm * 0.5;
        z += dz / norm * 0.5;
    }
    return result;
}
