/*
 * Passes its arguments unchanged to the terrain it is given and hands back the answer, so it holds
 * no state and adds no locking. Since argument order is kept too, swapping a and b in a difference
 * turns its direction round.
 */
#include "terrain/TerrainGeometry.h"

#include "terrain/Terrain.h"

namespace TerrainGeometry {

VECTOR3<double> PositionDifference(const Terrain& terrain, const VECTOR3<double>& a, const VECTOR3<double>& b) {
    return terrain.GetPositionDifference(a, b);
}
VECTOR2<int64_t> CellDifference2D(const Terrain& terrain, const VECTOR2<int64_t>& a, const VECTOR2<int64_t>& b) {
    return terrain.GetCellDifference2D(a, b);
}
VECTOR3<double> WrapPosition(const Terrain& terrain, const VECTOR3<double>& position) {
    return terrain.WrapPosition(position);
}
VECTOR2<int64_t> WrapCell2D(const Terrain& terrain, int64_t x, int64_t z) { return terrain.WrapCell2D(x, z); }
Cell_t WrapCell(const Terrain& terrain, const Cell_t& cell) { return terrain.WrapCell(cell); }
int32_t TypeOf(const Terrain& terrain) { return terrain.GetTerrainType(); }
float GravityOf(const Terrain& terrain) { return terrain.GetGravity(); }
ChunkKey_t ChunkKeyOf(const Terrain& terrain, double x, double z) { return terrain.GetChunkKey(x, z); }
ChunkKey_t WrapChunkKey(const Terrain& terrain, const ChunkKey_t& key) { return terrain.WrapChunkKey(key); }
// The reference points into the terrain itself, so it must not be used after the caller's hold on
// the terrain ends.
const SpaceLocationKey& LocationOf(const Terrain& terrain) { return terrain.ownerLocation; }
bool IsValidCell(const Terrain& terrain, const Cell_t& cell) { return terrain.IsValidCell(cell); }
Cell_t CellDifference(const Terrain& terrain, const Cell_t& a, const Cell_t& b) {
    return terrain.GetCellDifference(a, b);
}
// A snapshot: another thread may move the revision on before the caller compares the value.
uint64_t ShapeRevisionOf(const Terrain& terrain) { return terrain.shapeRevision.load(); }

} // namespace TerrainGeometry
