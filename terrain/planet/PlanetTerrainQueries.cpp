/*
 * Casts the terrain by pointer to PlanetTerrain, so a terrain of another kind yields null instead
 * of an exception, and passes a planet's own answer on unchanged.
 */
#include "terrain/planet/PlanetTerrainQueries.h"

#include "terrain/planet/PlanetTerrain.h"

namespace PlanetTerrainQueries {

const PlanetType* TypeOf(const Terrain& terrain) {
    const auto* planet = dynamic_cast<const PlanetTerrain*>(&terrain);
    return planet ? &planet->GetPlanetType() : nullptr;
}

std::optional<VECTOR2<double>> SpawnBiomePosition(const Terrain& terrain, double x, double z) {
    const auto* planet = dynamic_cast<const PlanetTerrain*>(&terrain);
    if (!planet)
        return std::nullopt;
    return planet->FindSpawnBiomePosition(x, z);
}

} // namespace PlanetTerrainQueries
