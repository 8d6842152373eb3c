#pragma once
// The runtime record of a generated point of interest (a village, a dungeon, a floating island or
// an underground landscape laid out in a big chunk): its anchor, the corners of its teleporter
// entries and the box its parts cover, with the questions the chunks around it ask. The kinds
// (terrain/planet/GeneratedDungeon.h) answer with their own entries, targets and globals.
// Made by the generation step that lays the point of interest out; shared by the big chunk's
// `generatedPoIs` and the chunks around it, and read-only once made: any thread may ask.
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/SharedPointer.h"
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
    /// The cells a point of interest covers: boxes relative to `origin`.
    struct Area_t {
        VECTOR3<int64_t> origin{0, 0, 0};
        std::vector<Box_t> boxes;
    };
    /// What a player's state map keeps of a point of interest it knows, by the point's name.
    struct KnownPlace_t {
        VECTOR3<int64_t> origin{0, 0, 0};
        int64_t encounterIndex = -1; ///< the owner's encounter; -1 when none
        uint8_t level = 0;
        uint8_t flags = 0;
        friend bool operator==(const KnownPlace_t&, const KnownPlace_t&) = default;
    };
    using KnownPlaces_t = std::map<std::string, KnownPlace_t>;

    static constexpr int64_t kNoCell = -1;

    GeneratedPoI() = default;
    GeneratedPoI(uint64_t objectId, const VECTOR3<int64_t>& position, uint64_t key)
        : objectId(objectId), position(position), key(key) {}
    virtual ~GeneratedPoI() = default;

    /// Where a box of `extents` cells asked for at `position` (cells) is put: Angle finite for an
    /// entry at Position, +infinity in all four values when the position is not this point of
    /// interest's business, Angle -infinity when it is inside but no entry fits. `instanceId` is
    /// the asking chunk's terrain instance (all ones: none); `forVehicle` not 0 asks for a vehicle's
    /// way out. The base has no opinion.
    virtual TerrainRecords::SpawnLocation_t FindNearestEntry(Terrain& /*terrain*/, const VECTOR3<int64_t>& /*position*/,
                                                             const VECTOR3<int64_t>& /*extents*/, uint64_t /*instanceId*/,
                                                             uint8_t /*forVehicle*/) const {
        constexpr double kNone = std::numeric_limits<double>::infinity();
        return {{kNone, kNone, kNone}, kNone};
    }
    /// The target of the portal whose centre is `centre` and half size `halfSize` (world units);
    /// `levelFlag` not 0 asks for the high-level form. The base offers none (nothing found).
    virtual TerrainRecords::ChunkContainerFindResult_t GetTeleportTarget(Terrain& /*terrain*/,
                                                                         const VECTOR3<double>& /*centre*/,
                                                                         const VECTOR3<double>& /*halfSize*/,
                                                                         uint32_t /*levelFlag*/) const {
        return {};
    }
    /// Adds this point of interest to a player's known places; the base adds nothing.
    virtual void WriteState(KnownPlaces_t& /*states*/, uint64_t /*ownerKey*/, bool /*useOwner*/) const {}
    /// The record the terrain keeps in its globals and sends to its players; empty when there is
    /// nothing to tell (the base never has).
    virtual SharedPointer<TerrainRecords::Globals> CreateGlobals(const Terrain& terrain) const;
    /// The covered cells: the base answers origin 0 and its one box when the box's minimum x lies
    /// below its maximum x (the other axes are not compared), else no box.
    virtual Area_t GetArea() const {
        if (boxMin.x < boxMax.x)
            return {{0, 0, 0}, {Box_t{boxMin, boxMax}}};
        return {};
    }

    uint64_t objectId = 0;                 ///< the template's terrain-object id
    VECTOR3<int64_t> position{0, 0, 0};    ///< the anchor cell
    uint64_t key = 0;                      ///< the anchor's key
    /// The corners of the teleporter model boxes of the parts (cells).
    std::vector<std::array<int64_t, 3>> entries;
    VECTOR3<int64_t> teleportPosition{kNoCell, kNoCell, kNoCell}; ///< the teleporter spawn point's corner
    VECTOR3<int64_t> teleportExtents{kNoCell, kNoCell, kNoCell};  ///< its size
    float teleportAngle = 0;                                       ///< radians
    /// The cells covered by the placed parts (maximum exclusive); inverted while nothing is placed.
    VECTOR3<int64_t> boxMin{std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max(),
                            std::numeric_limits<int64_t>::max()};
    VECTOR3<int64_t> boxMax{std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min(),
                            std::numeric_limits<int64_t>::min()};
};
