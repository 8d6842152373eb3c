#pragma once
// Carving a cavity record of the big-chunk data into a section being generated.
#include <cstdint>
#include <functional>
#include <span>

#include "core/Vector.h"
#include "terrain/TerrainRecords.h"

class Terrain;

/// The parameters of one cavity, in world units.
struct TerrainCavity_t {
    VECTOR3<double> centre{};
    VECTOR3<float> radii{}; ///< half sizes, all above 0
    uint32_t fillValue = 0; ///< carved cells below the fill level
    /// Carved cells at the fill level, by local column (x, z).
    std::function<uint32_t(uint8_t x, uint8_t z)> surface;
    int16_t fillLevel = -1; ///< local y of the fill surface; −1: not filled
};

/// Hollows the cavity out of the solid cells and full covers of `cells` (a section whose origin
/// in world units is `origin`), roughened by `caveNoise` (128³ bytes, the cave-noise table):
/// carved cells keep their model and sticky bits and join the cells to re-examine; a partial
/// cover right above a carved cell (also above the row below the section) is replaced by the same
/// rule, and the models at that cell are removed. `terrain` wraps the positions.
void CarveCavity(const Terrain& terrain, TerrainRecords::FullChunk_t& cells, const VECTOR3<int64_t>& origin,
                 const TerrainCavity_t& cavity, std::span<const uint8_t> caveNoise);
