#include "terrain/TerrainKind.h"

#include "terrain/Terrain.h"

namespace TerrainKind {

bool OptionFlagOf(const Terrain& terrain) { return terrain.CheckOptionFlag(); }
std::vector<ForcedMovement> ExitPointsAt(const Terrain& terrain, const VECTOR3<double>& position) {
    return terrain.GetExitPointsAt(position);
}

} // namespace TerrainKind
