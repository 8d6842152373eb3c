#pragma once
// The fixture terrain of the path search tests: the physics tests' synthetic terrain (a stone
// floor whose top is cell height 8, 128 sixteenths, world height 4.0), with helpers to edit a
// loaded chunk's column index and to make requests of the bool instance.
#include <limits>
#include <ostream>
#include <string>

#include "terrain/TerrainChunk.h"
#include "terrain/TerrainColumnIndex.h"
#include "terrain/TerrainChunkAccess.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "tests/terrain/support/TestTerrains.h"
#include "world/npcs/pathfinding/PathInstances.h"

/// Positions in test failures as numbers.
inline void PrintTo(const VECTOR3<double>& v, std::ostream* out) {
    *out << "(" << v.x << ", " << v.y << ", " << v.z << ")";
}

namespace PathTest {

using Vec = VECTOR3<double>;
inline constexpr uint32_t kFloor = 128;  // floor level of the fixture, sixteenths
inline constexpr uint32_t kOpenTop = 0xFFFF;
inline constexpr Vec kSmallWalker{0.125, 0.125, 0.125}; // width 1, height 8

/// The phase copy (the only one) of the loaded chunk that holds cell column (x, z).
inline TerrainRecords::PhaseChunkContainer_t& CopyAt(Terrain& terrain, int64_t x, int64_t z) {
    TerrainRecords::ChunkContainer_t* chunk = TerrainChunkAccess::GetChunkAtCell(terrain, x, z, {});
    return *chunk->GetPhaseCopy({});
}
/// The free spans of cell column (x, z), to edit.
inline std::vector<TerrainRecords::ColumnSpan_t>& SpansAt(Terrain& terrain, int64_t x, int64_t z) {
    return CopyAt(terrain, x, z).walkableSpans.Edit(size_t(x & 127) * 128 + size_t(z & 127));
}
/// The column entries of cell column (x, z), to edit.
inline std::vector<TerrainRecords::ColumnEntry_t>& EntriesAt(Terrain& terrain, int64_t x, int64_t z) {
    return CopyAt(terrain, x, z).liquidSpans.Edit(size_t(x & 127) * 128 + size_t(z & 127));
}

/// A request of the script instance from `start` to `goal` (box goal test, no height profile).
inline Pathfinding::BoolPathRequest_t ScriptRequest(const Vec& start, const Vec& goal, const Vec& extents = kSmallWalker) {
    Pathfinding::BoolPathRequest_t request;
    request.start = start;
    request.goal = goal;
    request.altitude = goal.y;
    request.extents = extents;
    request.goalTest = Pathfinding::ScriptBoxGoalTest;
    request.liquidRule = Pathfinding::StandardLiquidRule;
    return request;
}

} // namespace PathTest
