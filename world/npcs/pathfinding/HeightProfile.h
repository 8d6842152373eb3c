#pragma once
// The heights a walker keeps along one straight segment of a route: from the free height ranges
// met at distances along the segment, the path of (distance, height) states that changes height
// least. Plain computation on the caller's values; any thread.
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "world/npcs/pathfinding/PathTypes.h"

namespace Pathfinding {

/// Distance along a segment (cells, from its start-side end) -> the free ranges met there.
using HeightMap_t = std::map<double, std::vector<HeightRange_t>>;

/// Sorts the ranges by (from, to) and merges overlapping ones into their common part, dropping
/// a common part lower than `height`; ranges after the first one that lies above a group are
/// kept as they are.
void ReduceHeightRanges(std::vector<HeightRange_t>& ranges, uint32_t height);

/// The (distance, height) states of the segment, front to back, each height in sixteenths; the
/// path starts at the stand height of the first distance's first range and ends at that of the
/// last distance, moving up or down one sixteenth at a cost of one and on at no cost. Empty when
/// the first or the last distance keeps no range after ReduceHeightRanges (the caller then uses
/// the node's floor).
std::vector<std::pair<double, uint32_t>> ProfileSegment(HeightMap_t map, uint32_t height, uint32_t hover);

} // namespace Pathfinding
