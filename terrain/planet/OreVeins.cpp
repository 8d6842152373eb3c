// Ore veins of a planet section. The boxes come from a seed of the planet and the section's x
// and height index only, so the game client rolls the same veins; every draw is fixed.
#include <algorithm>
#include <random>
#include <vector>

#include "core/Random.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/TerrainSection.h"
#include "terrain/planet/BigPlanetChunk.h"
#include "terrain/planet/PlanetTerrain.h"
#include "terrain/planet/PlantScatter.h"

namespace {

/// The generator of one section's veins: the planet's seeds and the section's x and height index
/// through a seed sequence, whose first output starts the xorshift state.
XOrShift_RNG_64 OreVeinGenerator(const std::vector<uint32_t>& planetSeeds, const Terrain::Cell_t& position) {
    const uint64_t x = uint64_t(position.x / 64) & ((uint64_t(1) << 29) - 1);
    const uint64_t section = uint64_t(position.y / 64) & 31;
    // The fields do not overlap: x takes bits 0 to 28 and again 34 to 62, the section bits 29 to
    // 33. For x = 2 and section = 1 the two words are 8 and 0x20000002.
    const uint64_t v = (x << 34) + (section << 29) + x;
    std::vector<uint32_t> words(planetSeeds);
    words.push_back(uint32_t(v >> 32));
    words.push_back(uint32_t(v));
    std::seed_seq sequence(words.begin(), words.end());
    std::mt19937 engine(sequence);
    return XOrShift_RNG_64(engine());
}

}  // namespace

// Rolls the veins of one section and writes them to `cells`, to `ores`, or to both. A `cells` span
// shorter than a full chunk is ignored. The random stream is the same whichever outputs are given.
void PlanetTerrain::RollChunkContent(BigPlanetChunk_t& bigChunk, std::span<uint32_t> cells, const Cell_t& position,
                                     RolledContent_t* ores, const ColumnHeightSource_t& heightSource,
                                     double density) const {
    const SharedPointer<GeneratedData> data = bigChunk.GetGeneratedData();
    const bool hasCells = cells.size() >= Terrain::FullChunk_t::kCellCount;
    // Positions count in units of two cells: a section 64 units past the big chunk's origin starts
    // at row 128.
    const int64_t baseRow = 2 * (position.x - bigChunk.origin.x);
    const int64_t baseColumn = 2 * (position.z - bigChunk.origin.y);
    // A section lies inside one big chunk; one that does not has no biome or ground to read.
    constexpr int64_t kLastSectionRow = int64_t(GeneratedData::kSide) - 128;
    if (baseRow < 0 || baseColumn < 0 || baseRow > kLastSectionRow || baseColumn > kLastSectionRow)
        return;
    const int64_t floorCell = 2 * position.y;
    const uint32_t level = minLevel_;
    XOrShift_RNG_64 rng = OreVeinGenerator(seeds_, position);

    struct Candidate_t {
        uint8_t oreId;
        double weight;
    };
    std::vector<Candidate_t> candidates;
    // Truncated: a density of 0.5 gives 256 veins, and one below 1/512 gives none.
    const int64_t veins = int64_t(density * 512.0);
    for (int64_t vein = 0; vein < veins; ++vein) {
        const uint64_t sx = rng.Next() % 5 + 2, sy = rng.Next() % 5 + 2, sz = rng.Next() % 5 + 2;
        // Sizes are 2 to 6, and a box ends at cell 126 at the latest, so its coordinates stay
        // inside the section and fit a byte.
        const uint64_t x0 = rng.Next() % (128 - sx), y0 = rng.Next() % (128 - sy), z0 = rng.Next() % (128 - sz);
        const int64_t cx = int64_t(x0 + sx / 2), cy = int64_t(y0 + sy / 2), cz = int64_t(z0 + sz / 2);
        const int64_t row = baseRow + cx, column = baseColumn + cz;
        const uint16_t biomeIndex = data->Biome(size_t(row), size_t(column));
        const Biome_t* biome = biomeIndex < type_.Biomes.size() ? type_.Biomes[biomeIndex].Biome : nullptr;
        // Heights from the source are already relative to the section's floor; those from the big
        // chunk's data are not and have the floor subtracted.
        int64_t ground = kNoColumnHeight;
        if (heightSource)
            ground = heightSource(uint8_t(cx), uint8_t(cz));
        if (ground == kNoColumnHeight)
            ground = int64_t(data->Height(row, column)) - floorCell;
        // Biome and depth are judged once, at the box's centre; a positive depth lies below
        // ground.
        const int64_t depth = ground - cy;

        candidates.clear();
        double sum = 0.0;
        if (biome)
            for (const BiomeOre& ore : biome->Ores)
                if (ore.MinDepth <= depth && depth <= ore.MaxDepth && ore.MinLevel <= level && level <= ore.MaxLevel) {
                    candidates.push_back({ore.OreId, ore.Probability});
                    sum += ore.Probability;
                }
        // A vein without a fitting ore ends after its six box draws, so the biome and ground also
        // steer where later veins fall.
        if (sum == 0.0)
            continue;
        // Picks by weight: with weights 1 and 3 and a draw of one half, u is 2; the first ore is
        // passed, u drops to 1 and the second is taken.
        double u = std::clamp(double(rng.Next()) * 0x1p-64 * sum, 0.0, sum);
        uint8_t oreId = 0;
        for (const Candidate_t& candidate : candidates) {
            if (candidate.weight >= u) {
                oreId = candidate.oreId;
                break;
            }
            u -= candidate.weight;
        }
        // Rounding in the subtractions can carry u past the last weight; the list is not empty
        // here, since the sum is not zero.
        if (oreId == 0)
            oreId = candidates.back().oreId;

        for (uint64_t i = 0; i < sx; ++i)
            for (uint64_t k = 0; k < sz; ++k) {
                const int64_t top = int64_t(data->Height(baseRow + int64_t(x0 + i), baseColumn + int64_t(z0 + k))) -
                                    floorCell - int64_t(y0);
                // The number of box cells below this column's surface: height 300, floor 256 and
                // y0 = 40 give 4, so with sy = 6 only j = 0 to 3 may change in `cells`.
                const int64_t below = std::min<int64_t>(top, int64_t(sy));
                for (uint64_t j = 0; j < sy; ++j) {
                    // Drawn for each cell of the box before any other test, which keeps the stream
                    // independent of ground and outputs; one draw in three leaves a gap.
                    if (rng.Next() % 3 == 0)
                        continue;
                    const LocalCell_t local{uint8_t(x0 + i), uint8_t(y0 + j), uint8_t(z0 + k)};
                    if (hasCells && int64_t(j) < below) {
                        uint32_t& cell = cells[Terrain::FullChunk_t::IndexOf(local)];
                        if (TerrainRecords::CanContainOre(cell))
                            SetBlockBits13To20(cell, oreId);
                    }
                    // Recorded even above the ground and whatever the block is; a later vein
                    // overwrites an earlier one.
                    if (ores)
                        (*ores)[local] = oreId;
                }
            }
    }
}

// Leaves `ores` as it was when the big chunk is not found.
void PlanetTerrain::RollSectionContent(const FullChunk_t& buffer, RolledContent_t& ores,
                                       const ColumnHeightSource_t& heights, double density) const {
    if (BigPlanetChunk_t* bigChunk = PlanetBigChunks::Get(buffer.bigChunk))
        RollChunkContent(*bigChunk, {}, buffer.origin, &ores, heights, density);
}
