/*
 * Forwards each query to a const member of the terrain and keeps no state; the calls need the
 * complete class, hence their place here.
 */
#include "terrain/TerrainKind.h"

#include "terrain/Terrain.h"

namespace TerrainKind {

bool OptionFlagOf(const Terrain& terrain) { return terrain.CheckOptionFlag(); }
bool PlanetFlagB(const Terrain& terrain) { return terrain.IsPlanetFlagB(); }
bool PlanetFlagC(const Terrain& terrain) { return terrain.IsPlanetFlagC(); }
std::vector<ForcedMovement> ExitPoints(const Terrain& terrain, const VECTOR3<double>& position,
                                       const VECTOR3<double>& halfExtents) {
    return terrain.GetExitPoints(position, halfExtents);
}
// Only the position is passed, so a character's size cannot affect the result.
std::vector<ForcedMovement> ExitPointsAt(const Terrain& terrain, const VECTOR3<double>& position) {
    return terrain.GetExitPointsAt(position);
}

} // namespace TerrainKind
