#pragma once
// The kinds of terrain `Terrain::GetTerrainType` answers, as stored and sent.
#include <cstdint>

namespace TerrainTypes {
inline constexpr int32_t kPlanet = 0;
inline constexpr int32_t kShip = 1;
inline constexpr int32_t kStation = 3;
} // namespace TerrainTypes
