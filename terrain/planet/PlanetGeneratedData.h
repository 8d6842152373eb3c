#pragma once
// The computation of a big chunk's height and biome arrays (GeneratedData) from its planet's
// noise set, coarse biome map and planet type. The result depends only on the planet and the
// big chunk's origin; every random choice comes from seeds made of cell coordinates.
#include <cstdint>
#include <span>

#include "terrain/TerrainRecords.h"
#include "terrain/planet/BigPlanetChunk.h"
#include "terrain/planet/PlanetNoiseSet.h"
#include "terrain/planet/PlanetType.h"

/// What the computation reads of its planet; all borrowed, read-only while it runs.
struct PlanetGenerationInputs_t {
    int64_t size = 0; ///< S, cells
    const PlanetType* type = nullptr;
    int32_t temperatureOffset = 0;
    const PlanetNoiseSet* noise = nullptr;
    /// The coarse biome map: one leading entry, then S / 32 + 2 entries per 32-cell block column.
    std::span<const uint16_t> coarseBiomes;
    /// Biome-noise generator: per coarse map entry, the offset of its weight list in
    /// `blockWeights` (one 16-bit weight per category id of the entry's biome, in list order).
    /// Entries past either span weigh 0.
    std::span<const uint32_t> blockWeightOffsets;
    std::span<const uint16_t> blockWeights;
    /// Biome-noise generator from version 2: the 256 x 256 distance table (row x 256 + column)
    /// that lowers every weight; empty reads as 0.
    std::span<const uint16_t> distanceNoise;
};

/// Fills `out` with the default generator (generator version 0): heights from the noise set's
/// default noises, biomes grown from the coarse map and moved by each cell's climate.
/// Heights lie in 1 to 4094. Coarse map entries the map does not hold read as its first entry.
void ComputeDefaultGeneratedData(const PlanetGenerationInputs_t& in, const TerrainRecords::ChunkKey_t& origin, GeneratedData& out);

/// Fills `out` with the biome-noise generator (any generator version but 0): biomes grown from
/// the coarse map without climate, heights from the biomes' height formulas over the noise
/// set's biome noises and craters, blended across biome borders. Heights lie in 1 to 4080.
void ComputeBiomeNoiseGeneratedData(const PlanetGenerationInputs_t& in, const TerrainRecords::ChunkKey_t& origin,
                                    GeneratedData& out);

/// The generator the planet type's generator version selects: 0 the default one, any other
/// value the biome-noise one.
void ComputeGeneratedData(const PlanetGenerationInputs_t& in, const TerrainRecords::ChunkKey_t& origin, GeneratedData& out);
