#pragma once
// The computation of a big chunk's height and biome arrays (GeneratedData) from its planet's
// noise set, coarse biome map and planet type. The result depends only on the planet and the
// big chunk's origin; every random choice comes from seeds made of cell coordinates.
#include <cstdint>
#include <span>

#include "terrain/Terrain.h"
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
};

/// Fills `out` with the default generator (generator version 0): heights from the noise set's
/// default noises, biomes grown from the coarse map and moved by each cell's climate.
/// Heights lie in 1 to 4094. Coarse map entries the map does not hold read as its first entry.
void ComputeDefaultGeneratedData(const PlanetGenerationInputs_t& in, const Terrain::ChunkKey_t& origin, GeneratedData& out);
