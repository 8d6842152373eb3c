#pragma once
// The pieces the open-world generators of starts, NPC objectives and model objectives share: the
// rectangle of cells they grow from a candidate cell, the search of one cell for a free spot, and
// the narrowing of generated positions and sizes to the 16-bit fields of the saved records.
// Internal to the generation folder; no lock.
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>

#include "core/Vector.h"
#include "game/quests/generation/QuestAreaGrid.h"

class PlacementGrid_t;

namespace QuestPlacementGrowth {

/// Grows a rectangle of m columns by l rows from m = 1, l = 0: a row when m >= l, else a column,
/// visiting the new cells (x offsets 0..m-1 at z offset l-1, or x offset m-1 at z offsets
/// 0..l-1). Before each growth `canReach(d x d - l x m)` says whether the cells left may still
/// suffice; `visit(dx, dz)` returns true to end with success. Returns whether a visit ended it.
template <class CanReach, class Visit>
bool GrowRectangle(int64_t d, uint32_t& m, uint32_t& l, CanReach canReach, Visit visit) {
    m = 1;
    l = 0;
    for (;;) {
        if (!canReach(d * d - int64_t(l) * int64_t(m)))
            return false;
        if (m >= l) {
            ++l;
            for (uint32_t x = 0; x < m; ++x)
                if (visit(x, l - 1))
                    return true;
        } else {
            ++m;
            for (uint32_t z = 0; z < l; ++z)
                if (visit(m - 1, z))
                    return true;
        }
    }
}

/// ceil(sqrt(e) x factor), at least 1.
inline int64_t SquareSide(uint64_t e, double factor) {
    return std::max<int64_t>(1, int64_t(std::ceil(std::sqrt(double(e)) * factor)));
}

/// The span of a model in cells: (max(box x, box z) + c - 2) / c + 1.
inline int64_t ModelSpan(const VECTOR3<int64_t>& box, int64_t c) {
    return (std::max(box.x, box.z) + c - 2) / c + 1;
}

/// The low bytes of a box, as cache keys hold them.
inline std::array<uint8_t, 3> BoxBytes(int64_t x, int64_t y, int64_t z) {
    return {uint8_t(x), uint8_t(y), uint8_t(z)};
}

/// A value narrowed to 16 bits, or none when it does not fit.
inline std::optional<uint16_t> Narrow16(int64_t value) {
    if (value < 0 || value > 0xFFFF)
        return std::nullopt;
    return uint16_t(value);
}

} // namespace QuestPlacementGrowth
