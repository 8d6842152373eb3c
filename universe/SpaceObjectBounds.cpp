/*
 * Measures how far along a movement segment a widened box is entered, by narrowing one interval of
 * distances axis by axis. A segment without length is handled apart as a plain point test.
 */
#include "universe/SpaceObjectBounds.h"

#include <limits>

double GetDistanceToCellBounds(const VoxelModel_t::Box_t& cells, const QuadVector3_t& from,
                               const QuadVector3_t& to) {
    namespace mp = boost::multiprecision;
    constexpr double kMissed = std::numeric_limits<double>::infinity();
    const Quad_t* start[3] = {&from.x, &from.y, &from.z};
    const Quad_t* end[3] = {&to.x, &to.y, &to.z};
    const int64_t* low[3] = {&cells.min.x, &cells.min.y, &cells.min.z};
    const int64_t* high[3] = {&cells.max.x, &cells.max.y, &cells.max.z};

    Quad_t lo[3], hi[3], d[3];
    bool still = true;
    for (int axis = 0; axis < 3; ++axis) {
        if (!mp::isfinite(*start[axis]) || !mp::isfinite(*end[axis]))
            return kMissed;
        // Exact in quad precision for every 64-bit cell coordinate.
        lo[axis] = Quad_t(*low[axis]) * 0.5 - 10;
        hi[axis] = Quad_t(*high[axis]) * 0.5 + 10;
        d[axis] = *end[axis] - *start[axis];
        still = still && d[axis] == 0;
    }
    // Without this branch the division by `length` below would be 0 / 0.
    if (still) {
        for (int axis = 0; axis < 3; ++axis)
            if (*start[axis] < lo[axis] || *start[axis] > hi[axis])
                return kMissed;
        return 0.0;
    }

    // Slab test of the ray from `from` along the unit direction d / |d|.
    const Quad_t length = QuadSqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    Quad_t entry = -std::numeric_limits<Quad_t>::infinity();
    Quad_t exit = std::numeric_limits<Quad_t>::infinity();
    for (int axis = 0; axis < 3; ++axis) {
        const Quad_t direction = d[axis] / length;
        // A ray parallel to these faces never crosses them, so it either stays between them
        // throughout or misses. Dividing by the zero direction would give no usable distance.
        if (direction == 0) {
            if (*start[axis] < lo[axis] || *start[axis] > hi[axis])
                return kMissed;
            continue;
        }
        const Quad_t inverse = 1 / direction;
        const bool negative = direction < 0;
        // Moving in the negative direction, the high face is met first. Example: cells 0 to 4 span
        // -10 to 12; from x = -30 to x = 0, near is 20 and far 42. With the other axes inside
        // throughout, 20 is below the length 30 and is returned.
        const Quad_t nearT = ((negative ? hi[axis] : lo[axis]) - *start[axis]) * inverse;
        const Quad_t farT = ((negative ? lo[axis] : hi[axis]) - *start[axis]) * inverse;
        if (nearT > entry)
            entry = nearT;
        if (farT < exit)
            exit = farT;
    }
    // A segment that leaves one slab before it enters another passes beside the box.
    if (entry <= exit && entry < length && exit > 0)
        return entry.convert_to<double>();
    return kMissed;
}
