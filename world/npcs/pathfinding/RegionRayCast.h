#pragma once
// The ray cast that a path search hands to its goal test and step cost: a straight line through
// the cells of the search's region, the caller naming the boxes each block or model puts in its
// way.
#include <cstdint>
#include <functional>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/Collision.h"
#include "terrain/TerrainRecords.h"

class Terrain;

class Player_t;

namespace Pathfinding {

/// The boxes that count as obstacles in a cell: (terrain, cell, block value, model or null when
/// the call is about the block, player, time, list to fill).
using BlockBoxCallback_t =
    std::function<void(const Terrain*, const TerrainRecords::Cell_t&, const TerrainRecords::BlockDataType&, const TerrainRecords::ModelInfo_t*,
                       const SharedPointer<Player_t>&, TIME, std::vector<CollisionAABB>&)>;

/// A ray cast bound to one search's region, phases, terrain instance, player and time. It reads
/// only cells inside the region's chunks; it is used on the searching thread while the search
/// holds the region's stripes, so a cell is read without a lock of its own.
class RegionRayCast {
public:
    /// Binds the cast to the region from chunk key `first` to chunk key `last` (unwrapped). The
    /// bound values are referenced, not copied: they outlive the cast.
    RegionRayCast(Terrain& terrain, const TerrainRecords::ChunkKey_t& first, const TerrainRecords::ChunkKey_t& last,
                  const TerrainRecords::PhaseSet_t& phases, uint64_t instanceId, const SharedPointer<Player_t>& player,
                  const TIME& time)
        : terrain_(terrain), first_(first), last_(last), phases_(phases), instanceId_(instanceId), player_(player),
          time_(time) {}

    /// Examines the part [tMin, tMax] of the ray (0 <= tMin <= tMax, in units of its direction)
    /// cell by cell, coarse to fine, asking `blockBoxes` once per cell, or once per model of a
    /// cell that models cover (up to 256). Returns -1.0 when that part lies wholly outside the
    /// region in x or z; otherwise the distance of the nearest box hit below tMax, tMax when none,
    /// and 0.0 when that is not above 0. The outputs are written only for a recorded hit (the
    /// nearest; of equal distances the first found). Cells of chunks that are not loaded count as
    /// free. An empty `blockBoxes` throws std::bad_function_call at the first cell examined.
    double operator()(const CollisionRay<double>& ray, double tMin, double tMax, const BlockBoxCallback_t& blockBoxes,
                      TerrainRecords::Cell_t& hitCell, uint8_t& hitFlag, TerrainRecords::BlockDataType& hitBlock) const;

private:
    Terrain& terrain_;
    const TerrainRecords::ChunkKey_t& first_;
    const TerrainRecords::ChunkKey_t& last_;
    const TerrainRecords::PhaseSet_t& phases_;
    uint64_t instanceId_;
    const SharedPointer<Player_t>& player_;
    const TIME& time_;
};

} // namespace Pathfinding
