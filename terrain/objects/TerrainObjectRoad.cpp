// Road pieces: where a piece of a road course lies and how it paves the ground.
#include <cmath>

#include "terrain/BlockData.h"
#include "terrain/objects/TerrainObjectKinds.h"
#include "terrain/planet/HeightMaps.h"
#include "terrain/TerrainGeneration.h"

// Keeps the low 16 bits of `value` and packs the fraction of z into bits 16-23, that of x into
// bits 24-31 and the angle into bits 32-47; higher bits become 0. Subtracting the floor keeps
// fractions positive: z = -1.25 gives 0.75, stored as 192. The factor is 65536 / 2π, so a quarter
// turn is 16384, and going through int64_t lets a negative angle wrap to the equivalent positive
// turn.
uint64_t PackSubBlockPositionAndAngle(double x, double z, float angle, uint64_t value) {
    const uint64_t fz = uint64_t(int64_t((z - std::floor(z)) * 256.0)) & 0xFF;
    const uint64_t fx = uint64_t(int64_t((x - std::floor(x)) * 256.0)) & 0xFF;
    const uint64_t turn = uint64_t(int64_t(double(angle) * 10430.378350470453)) & 0xFFFF;
    return (value & 0xFFFF) | fz << 16 | fx << 24 | turn << 32;
}

// Treats the seed as a word in the layout of PackSubBlockPositionAndAngle, moves from the piece's
// centre to the minimum corner of its square and repacks the word for that corner. Refuses when
// connections are open or no ground is found.
bool TerrainObjectRoad::TryGenerate(const TryGenerateArgs_t& args, std::vector<TerrainObjectGenerateInfo>& result) const {
    if (args.openConnections != nullptr && !args.openConnections->empty()) return false;
    const uint64_t value = args.seed;
    const float angle = float((value >> 32) & 0xFFFF) * 9.58738e-5f;
    double ex = 0, ez = 0;
    // An even width has no middle column, so the centre shifts by up to half a block depending on
    // the angle.
    if (width % 2 == 0) {
        ex = double(std::fabs(std::cos(angle))) * 0.5;
        ez = double(std::fabs(std::sin(angle))) * 0.5;
    }
    const double half = double(width / 2);
    // With width 4, angle 0, position.x 10 and a stored fraction of 128, this is 0.5 + 10 - 0.5 +
    // 0.5 - 2 = 8.5, so the square covers columns 8 to 11.
    const double gx = double((value >> 24) & 0xFF) / 256 + double(args.position.x) - ex + 0.5 - half;
    const double gz = double((value >> 16) & 0xFF) / 256 + double(args.position.z) - ez + 0.5 - half;
    const uint64_t packed = PackSubBlockPositionAndAngle(gx, gz, angle, value);
    const int64_t x0 = int64_t(std::floor(gx)), z0 = int64_t(std::floor(gz));
    // These start values survive only if no column had a usable height, which the test after the
    // loop relies on.
    int64_t minimum = 65535, maximum = 0;
    if (args.heights != nullptr)
        for (int64_t i = 0; i < width; ++i)
            for (int64_t j = 0; j < width; ++j) {
                const int64_t x = x0 + i, z = z0 + j;
                if (!args.heights->ContainsCell(x, z) || args.heights->IsEmptyAt(x, z)) continue;
                const int64_t h = args.heights->GetHeight(x, z);
                minimum = std::min(minimum, h);
                maximum = std::max(maximum, h);
            }
    // No ground under the square: a record here would have a negative height.
    if (minimum == 65535 && maximum == 0) return false;
    TerrainObjectGenerateInfo& record = result.emplace_back();
    record.instanceWord = packed;
    record.objectId = ID;
    record.position = {x0, minimum, z0};
    // The height reaches one layer above the highest ground, which Generate clears: ground from 60
    // to 63 gives 5 layers, 60 to 64.
    record.size = {width, maximum - minimum + 2, width};
    return true;
}

uint32_t TerrainObjectRoad::MaterialOf(uint64_t biomeKey) const {
    const auto it = materialsByBiomeKey.find(biomeKey);
    return it == materialsByBiomeKey.end() ? defaultBlock : it->second;
}

// Paves each column at its own terrain height, so the road follows the ground and the placement's
// y and height are not used. The x and z ranges are clipped to the chunk's 0 to 127, since a piece
// may start at a negative position or run past the edge.
void TerrainObjectRoad::Generate(TerrainRecords::FullChunk_t& chunk, const ChunkHeightMap& heights,
                                 const VECTOR3<int64_t>& position, const VECTOR3<int64_t>& size, uint64_t, uint32_t,
                                 const CoverMaterialBlock_t*, const std::string&) const {
    constexpr uint32_t kKept = 0x18000000;
    const auto at = [&](int64_t x, uint64_t y, int64_t z) -> uint32_t& {
        return chunk.cells[TerrainRecords::FullChunk_t::IndexOf({uint8_t(x), uint8_t(y), uint8_t(z)})];
    };
    for (int64_t x = std::max<int64_t>(position.x, 0); x < std::min<int64_t>(position.x + size.x, 128); ++x)
        for (int64_t z = std::max<int64_t>(position.z, 0); z < std::min<int64_t>(position.z + size.z, 128); ++z) {
            const uint64_t y = uint64_t(heights.GetHeight(uint64_t(x), uint64_t(z)));
            // The two layers are tested separately because they can fall in different chunks: with
            // ground at 127 only the paving lies here. As y is unsigned, a height of -1 fails this
            // test, yet y + 1 wraps to 0 and the bottom layer is still cleared.
            if (y <= 127) {
                uint32_t& cell = at(x, y, z);
                cell = MaterialOf(heights.GetColumn(uint64_t(x), uint64_t(z))) | (cell & kKept);
            }
            if (y + 1 <= 127) {
                uint32_t& above = at(x, y + 1, z);
                above &= kKept;
                chunk.RemoveModelsAt({uint8_t(x), uint8_t(y + 1), uint8_t(z)}, false);
            }
        }
}

// The box rises 3 blocks above the placement's own, so a size.y of 5 becomes 8. The last value has
// every bit set except bit 9.
std::vector<TerrainObject::AABB_t> TerrainObjectRoad::GetAABBs(const VECTOR3<int64_t>& position,
                                                               const VECTOR3<int64_t>& size, uint64_t) const {
    return {AABB_t{position, {size.x, size.y + 3, size.z}, 1, uint64_t(-513)}};
}
