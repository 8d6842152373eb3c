#pragma once
// The coordinate arithmetic of a terrain for code that knows the class by name only: each
// function forwards to the member of the same meaning (virtual where a planet wraps around), so
// callers that only measure, wrap or key positions need not include terrain/Terrain.h.
#include <cstdint>

#include "core/Vector.h"
#include "terrain/TerrainRecords.h"

class Terrain;

namespace TerrainGeometry {

using TerrainRecords::Cell_t;
using TerrainRecords::ChunkKey_t;
using TerrainRecords::PhaseSet_t;

/// As Terrain::GetPositionDifference (b - a).
VECTOR3<double> PositionDifference(const Terrain& terrain, const VECTOR3<double>& a, const VECTOR3<double>& b);
/// As Terrain::GetCellDifference2D (b - a over x, z).
VECTOR2<int64_t> CellDifference2D(const Terrain& terrain, const VECTOR2<int64_t>& a, const VECTOR2<int64_t>& b);
/// As Terrain::WrapPosition.
VECTOR3<double> WrapPosition(const Terrain& terrain, const VECTOR3<double>& position);
/// As Terrain::WrapCell2D.
VECTOR2<int64_t> WrapCell2D(const Terrain& terrain, int64_t x, int64_t z);
/// As Terrain::WrapCell.
Cell_t WrapCell(const Terrain& terrain, const Cell_t& cell);
/// As Terrain::GetTerrainType.
int32_t TypeOf(const Terrain& terrain);
/// As Terrain::GetGravity.
float GravityOf(const Terrain& terrain);
/// As Terrain::GetChunkKey (the chunk of world position x, z).
ChunkKey_t ChunkKeyOf(const Terrain& terrain, double x, double z);
/// As Terrain::WrapChunkKey.
ChunkKey_t WrapChunkKey(const Terrain& terrain, const ChunkKey_t& key);
/// As Terrain::ownerLocation: the space object the terrain belongs to.
const SpaceLocationKey& LocationOf(const Terrain& terrain);
/// As Terrain::IsValidCell.
bool IsValidCell(const Terrain& terrain, const Cell_t& cell);
/// As Terrain::GetCellDifference (b - a, x and z as CellDifference2D).
Cell_t CellDifference(const Terrain& terrain, const Cell_t& a, const Cell_t& b);
/// As Terrain::shapeRevision: moves on after every change of what movement collides with.
uint64_t ShapeRevisionOf(const Terrain& terrain);

} // namespace TerrainGeometry
