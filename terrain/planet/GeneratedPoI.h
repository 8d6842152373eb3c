#pragma once
// The runtime record of a generated point of interest (a village, a dungeon, a floating island or
// an underground landscape laid out in a big chunk): the keys of its placed elements and its
// bounding box, with the questions the chunks around it ask. The kinds derive from it and answer
// with their own entries and targets; the base answers that the point of interest has no opinion.
// Made by the generation step that lays the point of interest out; shared by the big chunk's
// `generatedPoIs` and the chunks around it, and read-only for the members here once made. A
// derived kind guards its own state.
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "core/Vector.h"
#include "terrain/TerrainRecords.h"

class Terrain;

class GeneratedPoI {
public:
    /// A box in cells: minimum corner and the corner just past it.
    struct Box_t {
        VECTOR3<int64_t> minimum{0, 0, 0}, maximum{0, 0, 0};
        friend bool operator==(const Box_t&, const Box_t&) = default;
    };

    virtual ~GeneratedPoI() = default;

    /// Where a box of `boxSize` cells asked for at `position` (cells) is put: Angle finite for an
    /// entry at Position, +infinity when the position is not this point of interest's business,
    /// -infinity when it is inside but no entry fits. `instanceId` is the asking chunk's terrain
    /// instance (all ones: none). The base has no opinion.
    virtual TerrainRecords::SpawnLocation_t FindNearestEntry(Terrain& /*terrain*/, const VECTOR3<int64_t>& /*position*/,
                                                      const VECTOR3<int64_t>& /*boxSize*/, uint64_t /*instanceId*/,
                                                      uint8_t /*flags*/) const {
        constexpr double kNone = std::numeric_limits<double>::infinity();
        return {{kNone, kNone, kNone}, kNone};
    }
    /// The teleport target this point of interest offers around `position`; the base offers none.
    virtual TerrainRecords::ChunkContainerFindResult_t GetTeleportTarget(Terrain& /*terrain*/, const VECTOR3<double>& /*position*/,
                                                                  const VECTOR3<double>& /*size*/, uint32_t /*flags*/) const {
        return {};
    }
    /// The bounding box, when its minimum x lies below its maximum x (the other axes are not
    /// compared); none for a point of interest that placed nothing.
    std::optional<Box_t> GetArea() const {
        if (bounds.minimum.x < bounds.maximum.x)
            return bounds;
        return std::nullopt;
    }

    /// The keys of its placed elements (three values each).
    std::vector<std::array<int64_t, 3>> elementKeys;
    /// Grown from the placed objects: the minimum starts at the largest value, the maximum at the
    /// smallest.
    Box_t bounds{{std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max()},
                 {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min()}};
};
