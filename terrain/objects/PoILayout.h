#pragma once
// What laying out a point of interest is given and leaves behind: the anchor and its key, the
// road paths that reach it, the host's offer to a nested point of interest, the arguments of the
// layout and of the creation of its runtime record, and the key of a placed part's NPC spawns.
// Plain values; every layout call owns its own.
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "core/Vector.h"
#include "terrain/planet/TerrainObjectGenerateInfo.h"

class BiomeMap;
class HeightMap;
class PlacementGrid_t;
class Terrain;
class TerrainObjectGenerator;
struct BigChunkPathPoint;

/// The anchor of a point of interest.
struct PoIPosition_t {
    int64_t x = 0;
    uint16_t y = 0;
    int64_t z = 0;
    /// The name of the point of interest everywhere else: the low 24 bits of x in bits 40-63, y in
    /// bits 24-39, the low 24 bits of z in bits 0-23.
    uint64_t GetKey() const { return ((uint64_t(x) << 16 | y) << 24) | (uint64_t(z) & 0xFFFFFF); }
    friend bool operator==(const PoIPosition_t&, const PoIPosition_t&) = default;
};

/// Which list of a placed part's spawn table an NPC goes to: ordered by questOnly, modifier,
/// group. The table is the placement's spawn map, filed there under (group, modifier, questOnly).
struct NpcSpawnKey_t {
    uint8_t questOnly = 0;
    std::string modifier, group;
    friend auto operator<=>(const NpcSpawnKey_t&, const NpcSpawnKey_t&) = default;
    std::tuple<std::string, std::string, uint8_t> SpawnMapKey() const { return {group, modifier, questOnly}; }
};

/// One point of a road path of the big chunks (cells, and the road template's id).
using PathPoint_t = BigChunkPathPoint;

/// A road choice of a host part: the connection a road may leave by and the road's template.
struct RoadChoice_t {
    std::string connectionName;
    uint64_t roadId = 0;
};

/// A host part with the parts attached to it, offered to a nested dungeon for its access road.
struct HostPartOption_t {
    std::vector<TerrainObjectGenerateInfo> parts;
    uint64_t count = 0; ///< how many of the first parts are the host part itself
    std::vector<RoadChoice_t> roadChoices;
};

struct HostPartGroup_t {
    std::vector<HostPartOption_t> options;
    int64_t chosen = -1; ///< the option a road was last carved for
};

/// One cell of a carved access road.
struct RoadCell_t {
    double x = 0, z = 0;
    uint16_t height = 0;
    uint16_t freeBits = 0;
    uint64_t roadId = 0;
    float angle = 0; ///< radians, atan2(dz, dx)
};

/// A point of interest laid out inside another one: its template and its parts.
struct NestedPoI_t {
    uint64_t templateId = 0;
    std::vector<TerrainObjectGenerateInfo> parts;
};

/// What the big-chunk step hands to one point of interest's layout. The pointers stay valid for
/// the call; only `grid` copies, `islandCounter`, `hostGroups[].chosen`, `placed` and `nested`
/// are written.
struct PoILayoutArgs_t {
    Terrain* terrain = nullptr;
    const TerrainObjectGenerator* objects = nullptr;
    const HeightMap* heights = nullptr;
    const BiomeMap* biomes = nullptr;
    std::span<const std::vector<PathPoint_t>> paths;
    PoIPosition_t anchor;
    uint64_t seed = 0;
    int32_t fixedOrder = 0; ///< non-zero: start candidates are tried once each, in order
    VECTOR2<int64_t> bigChunkOrigin{0, 0};
    int32_t* islandCounter = nullptr;
    std::vector<HostPartGroup_t>* hostGroups = nullptr; ///< null or empty on a planet
    PlacementGrid_t* grid = nullptr;                    ///< the step's grid; layouts change copies only
    std::vector<TerrainObjectGenerateInfo>* placed = nullptr;
    std::vector<NestedPoI_t>* nested = nullptr;
    const std::set<uint64_t>* excluded = nullptr;
};

/// What the creation of a laid-out point of interest's runtime record reads.
struct PoICreateArgs_t {
    Terrain* terrain = nullptr;
    PoIPosition_t anchor;
    const TerrainObjectGenerator* objects = nullptr;
    std::span<const TerrainObjectGenerateInfo> placed;
    const HeightMap* heights = nullptr;
    const BiomeMap* biomes = nullptr;
};
