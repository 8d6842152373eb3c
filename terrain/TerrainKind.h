#pragma once
// What kind of terrain a place is, for code that knows the class by name only (the scripts'
// space queries, the exits of a ship's interior): each function forwards to the member of the
// same meaning, so such callers need not include terrain/Terrain.h. Its type is
// TerrainGeometry::TypeOf.
#include <cstdint>
#include <vector>

#include "core/Vector.h"
#include "terrain/ForcedMovement.h"

class Terrain;

namespace TerrainKind {

/// As Terrain::CheckOptionFlag.
bool OptionFlagOf(const Terrain& terrain);
/// As Terrain::IsPlanetFlagB.
bool PlanetFlagB(const Terrain& terrain);
/// As Terrain::IsPlanetFlagC.
bool PlanetFlagC(const Terrain& terrain);
/// As Terrain::GetExitPoints: the step that takes a character standing at `position` (its feet)
/// with `halfExtents` out of the object through its exit; empty for a terrain without exits.
std::vector<ForcedMovement> ExitPoints(const Terrain& terrain, const VECTOR3<double>& position,
                                       const VECTOR3<double>& halfExtents);
/// As Terrain::GetExitPointsAt: the step onto the exit whose box holds `position`; empty when
/// none does.
std::vector<ForcedMovement> ExitPointsAt(const Terrain& terrain, const VECTOR3<double>& position);

} // namespace TerrainKind
