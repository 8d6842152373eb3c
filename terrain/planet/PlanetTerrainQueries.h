#pragma once
// What code outside the planet generator asks of a terrain that may be a planet's, without the
// planet terrain's class (terrain/planet/PlanetTerrain.h) or the terrain's: each answers
// nothing for a terrain of any other kind.
#include <optional>

#include "core/Vector.h"

class PlanetType;
class Terrain;

namespace PlanetTerrainQueries {

/// The type of the planet whose terrain this is; null for any other terrain.
const PlanetType* TypeOf(const Terrain& terrain);
/// As PlanetTerrain::FindSpawnBiomePosition (x, z of world units); nothing for a terrain that is
/// no planet's.
std::optional<VECTOR2<double>> SpawnBiomePosition(const Terrain& terrain, double x, double z);

} // namespace PlanetTerrainQueries
