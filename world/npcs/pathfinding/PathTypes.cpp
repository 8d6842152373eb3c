#include "world/npcs/pathfinding/PathTypes.h"

#include <cmath>

namespace Pathfinding {

namespace {

/// ceil(x) as an integer in [0, limit]; NaN and negative values give 0.
uint64_t CeilClamped(double x, uint64_t limit) {
    const double c = std::ceil(x);
    if (!(c > 0))
        return 0;
    return c >= double(limit) ? limit : uint64_t(c);
}

} // namespace

WalkerSize_t GetWalkerSize(const VECTOR3<double>& extents) {
    WalkerSize_t size;
    size.width = uint8_t(CeilClamped(4 * std::max(extents.x, extents.z), 255));
    size.height = uint32_t(CeilClamped(64 * extents.y, UINT32_MAX));
    size.cells = {size.width, uint8_t(CeilClamped(4 * extents.y, 255))};
    return size;
}

uint32_t StandHeight(uint32_t from, uint32_t to, uint32_t height, uint32_t hover, double altitude) {
    const int64_t top = int64_t(to) - int64_t(height) + 1;
    if (top < int64_t(from))
        return from;
    int64_t wanted;
    if (std::isnan(altitude)) {
        wanted = int64_t(from) + int64_t(hover);
    } else {
        // A negative altitude means the floor; one beyond every height the top of the range.
        const double a = std::round(32 * std::max(altitude, 0.0));
        wanted = std::max<int64_t>(from, a >= 4294967295.0 ? int64_t(UINT32_MAX) : int64_t(a));
    }
    return uint32_t(std::min(wanted, top));
}

void SubtractSpan(std::vector<HeightRange_t>& ranges, uint32_t a, uint32_t b) {
    size_t i = 0;
    while (i < ranges.size()) {
        HeightRange_t& r = ranges[i];
        if (r.from > b) {
            ++i;
            continue;
        }
        if (r.to < a)
            return;
        if (r.from < a) {
            const uint32_t oldEnd = r.to;
            r.to = a - 1;
            if (oldEnd > b) {
                ranges.insert(ranges.begin() + ptrdiff_t(i), HeightRange_t{b + 1, oldEnd});
                return;
            }
            ++i;
        } else if (r.to > b) {
            r.from = b + 1;
            ++i;
        } else {
            ranges.erase(ranges.begin() + ptrdiff_t(i));
        }
    }
}

} // namespace Pathfinding
