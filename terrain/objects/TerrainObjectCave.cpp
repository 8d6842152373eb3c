// Caves: a box below the surface hollowed by three octaves of gradient noise inside a
// rounded-box falloff.
#include <algorithm>
#include <memory>
#include <random>

#include "core/Random.h"
#include "terrain/objects/TerrainObjectKinds.h"
#include "terrain/planet/HeightMaps.h"
#include "terrain/planet/Perlin.h"
#include "terrain/TerrainGeneration.h"

// Plans and carves caves. TryGenerate draws a box size from the seed, centres it on the requested
// column and appends one record, but only if every column beneath the box is known and not empty.
// Generate then works per chunk: it rebuilds the same noise from the seed, measures cells from the
// box corner and clears those where noise beats the falloff, so neighbouring chunks agree along
// their shared border. GetAABBs reports the whole box, however little of it is carved.
bool TerrainObjectCave::TryGenerate(const TryGenerateArgs_t& args, std::vector<TerrainObjectGenerateInfo>& result) const {
    std::mt19937_64 engine = CreateSeededRandomEngine(args.seed);
    // The draws run z, y, x from one engine; reordering them gives every existing seed a different
    // box.
    const int64_t sz = int64_t(UniformIntInRange(engine, uint64_t(min.z), uint64_t(max.z)));
    const int64_t sy = int64_t(UniformIntInRange(engine, uint64_t(min.y), uint64_t(max.y)));
    const int64_t sx = int64_t(UniformIntInRange(engine, uint64_t(min.x), uint64_t(max.x)));
    const int64_t x0 = args.position.x - sx / 2, z0 = args.position.z - sz / 2;
    const HeightMap* heights = args.heights;
    if (heights == nullptr || !heights->ContainsArea(x0, z0, sx, sz))
        return false;
    uint16_t top = 0;
    for (int64_t i = 0; i < sx; ++i)
        for (int64_t j = 0; j < sz; ++j) {
            if (heights->IsEmptyAt(x0 + i, z0 + j))
                return false;
            top = std::max(top, heights->GetHeight(x0 + i, z0 + j));
        }
    // The top lies a twelfth of the height above the highest ground; ground too low for the
    // whole height shortens the box, which then starts at 1.
    const int64_t t = sy / 12 + top;
    // With sy 24 and top 100, t is 102 and the box covers 78 to 101. With top 10, t is 12, so it
    // starts at 1 with height 11.
    const int64_t y = t <= sy + 1 ? 1 : t - sy;
    const int64_t height = t <= sy + 1 ? t - 1 : sy;
    TerrainObjectGenerateInfo& record = result.emplace_back();
    record.instanceWord = args.seed;
    record.objectId = ID;
    record.position = {x0, y, z0};
    record.size = {sx, height, sz};
    return true;
}

void TerrainObjectCave::Generate(TerrainRecords::FullChunk_t& chunk, const ChunkHeightMap&,
                                 const VECTOR3<int64_t>& p, const VECTOR3<int64_t>& s, uint64_t seed, uint32_t,
                                 const CoverMaterialBlock_t*, const std::string&) const {
    // Bits 27 and 28 of a carved cell survive; all others are cleared.
    constexpr uint32_t kKept = 0x18000000;
    constexpr double kOneOverTenPi = 0.03183098861837907;
    // A damaged record whose box end does not fit carves nothing.
    int64_t endX = 0, endY = 0, endZ = 0;
    if (__builtin_add_overflow(p.x, s.x, &endX) || __builtin_add_overflow(p.y, s.y, &endY) ||
        __builtin_add_overflow(p.z, s.z, &endZ))
        return;
    std::seed_seq sequence{uint32_t(seed), uint32_t(seed >> 32)};
    std::mt19937 engine(sequence);
    const auto noise = std::make_unique<Perlin3D>(engine); // too large for a worker's stack
    const double fx = frequency.x * kOneOverTenPi, fy = frequency.y * kOneOverTenPi, fz = frequency.z * kOneOverTenPi;
    const double hx = double(s.x - 1) / 2, hy = double(s.y - 1) / 2, hz = double(s.z - 1) / 2;
    const auto pow4 = [](double v) {
        const double q = v * v;
        return q * q;
    };
    const auto local = [](int64_t x, int64_t y, int64_t z) {
        return TerrainRecords::LocalCell_t{uint8_t(x), uint8_t(y), uint8_t(z)};
    };
    // The box is clipped to the chunk's 128 cells per axis, with y also admitting -1. A carved
    // cell at y 127 leaves the cell above it to the next chunk, which reaches it through its own
    // row -1.
    for (int64_t x = std::max<int64_t>(p.x, 0); x < std::min<int64_t>(endX, 128); ++x)
        for (int64_t y = std::max<int64_t>(p.y, -1); y < std::min<int64_t>(endY, 128); ++y)
            for (int64_t z = std::max<int64_t>(p.z, 0); z < std::min<int64_t>(endZ, 128); ++z) {
                const double a = double(x - p.x) + 0.5, b = double(y - p.y) + 0.5, c = double(z - p.z) + 0.5;
                double n = 2 * noise->Noise(a * fx, b * fy, c * fz);
                n += noise->Noise(2 * a * fx, 2 * b * fy, 2 * c * fz);
                n += 0.5 * noise->Noise(4 * a * fx, 4 * b * fy, 4 * c * fz);
                const double m = std::clamp(n, 0.0, 1.0);
                const double f = pow4((a - hx) / hx) + pow4((b - hy) / hy) + pow4((c - hz) / hz);
                // Since m is at most 1, a cell with a falloff of 0.875 or more stays solid.
                // Halfway out on one axis alone the falloff is 0.0625, so the noise must exceed
                // 0.1875. A box one cell thick divides by zero, gets an infinite falloff and
                // carves nothing.
                if (!(m - f > 0.125))
                    continue;
                if (y >= 0) {
                    chunk.cells[TerrainRecords::FullChunk_t::IndexOf(local(x, y, z))] &= kKept;
                    chunk.RemoveModelsAt(local(x, y, z), false);
                }
                // The row below the chunk is scanned only for this: models standing on carved cells.
                if (y < 127)
                    chunk.RemoveModelsAt(local(x, y + 1, z), false);
            }
}

std::vector<TerrainObject::AABB_t> TerrainObjectCave::GetAABBs(const VECTOR3<int64_t>& position,
                                                               const VECTOR3<int64_t>& size, uint64_t) const {
    return {AABB_t{position, size, 1, 0xFFFFFFFFFFFFFCFFull}};
}
