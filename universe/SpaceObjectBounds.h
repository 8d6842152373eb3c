#pragma once
// How far a movement step travels before it meets the block box of a ship or a station, in quad
// precision: a point near a ship far from the origin of its sector keeps its sub-unit part. One
// test for both owners of such a box, the ship types (their block model's cell bounds) and the
// terrains of ships and stations (the bounds of their markers). Pure functions of their
// arguments, safe from any thread. Includes Boost through core/UniverseQuad.h: include this
// header only where the test is called.
#include "core/UniverseQuad.h"
#include "core/Vector.h"
#include "terrain/VoxelModel.h"

/// The distance from `from` along the segment towards `to` (both relative to the object, world
/// units) at which the segment enters the box of the cell bounds `cells` (inclusive, two cells a
/// unit) widened by 10 units on every side: the box from min × 0.5 − 10 to max × 0.5 + 10.
/// - from equal to to on all three axes: 0 when from lies in the box (its faces included), else
///   +infinity;
/// - otherwise the entry parameter of the slab test when the segment meets the box (it enters
///   before |to − from| and leaves after 0): negative when `from` lies inside, so the step
///   started within the box; +infinity when the segment misses it.
/// The empty bounds of an object without markers (minimum INT64_MAX, maximum INT64_MIN on every
/// axis) contain no point. A NaN or infinite coordinate gives +infinity: such a step is refused before it is
/// tested against anything.
double GetDistanceToCellBounds(const VoxelModel_t::Box_t& cells, const QuadVector3_t& from,
                               const QuadVector3_t& to);

/// The distance test of a step against a ship: `modelBounds` are the cell bounds of its ship
/// type's block model. See GetDistanceToCellBounds.
inline double GetDistanceToSpaceShipBounds(const VoxelModel_t::Box_t& modelBounds, const QuadVector3_t& from,
                                           const QuadVector3_t& to) {
    return GetDistanceToCellBounds(modelBounds, from, to);
}
