/*
 * Turns directions, cells and openings by quarter turns, works out where a new object must stand
 * to meet an open connection, and reads ground heights and biomes for a chunk's columns. The
 * rotation helpers agree on one sense of turning, which the connection search relies on when it
 * combines them. The landscape view answers from its override first and falls back to the plain
 * chunk view. The base object's answers come from the placement alone.
 */
#include "terrain/objects/TerrainObject.h"

uint8_t ParseDirection(const std::string& word) {
    // The index found is returned as the code, so the words must stay in the order of EDirection's
    // values.
    static const char* const kWords[6] = {"+X", "-X", "+Y", "-Y", "+Z", "-Z"};
    for (uint8_t code = 0; code < 6; ++code)
        if (word == kWords[code]) return code;
    return DirNegY;
}

VECTOR3<int64_t> DirectionVector(uint32_t direction) {
    switch (direction) {
    case DirPosX: return {1, 0, 0};
    case DirNegX: return {-1, 0, 0};
    case DirPosY: return {0, 1, 0};
    case DirNegY: return {0, -1, 0};
    case DirPosZ: return {0, 0, 1};
    default: return {0, 0, -1};
    }
}

// One turn takes +X to -Z, the same sense as RotatePosition. Up and down are missing from the turn
// table and so fall through unchanged.
uint32_t RotateDirection(uint32_t direction, uint32_t rotation) {
    if (direction > DirNegZ) direction = DirNegZ;
    // The four horizontal directions in the order one quarter turn steps through them.
    static const uint32_t kTurnOrder[4] = {DirPosX, DirNegZ, DirNegX, DirPosZ};
    for (uint32_t i = 0; i < 4; ++i)
        if (kTurnOrder[i] == direction) return kTurnOrder[(i + rotation) % 4];
    return direction;
}

// The size is the one before turning. In a box 8 by 6 cells (x by z), cell (7, 2) turned once
// lands on (2, 0). Unlike RotateDirection, this takes no remainder: a rotation above 3 is treated
// as 3.
VECTOR3<int64_t> RotatePosition(const VECTOR3<int64_t>& p, const VECTOR3<int64_t>& size, uint32_t rotation) {
    switch (rotation) {
    case 0: return p;
    case 1: return {p.z, p.y, size.x - 1 - p.x};
    case 2: return {size.x - 1 - p.x, p.y, size.z - 1 - p.z};
    default: return {size.z - 1 - p.z, p.y, p.x};
    }
}

// Turning an opening's minimum corner gives a cell that may no longer be the minimum. An opening 3
// cells wide in x, turned once, runs towards lower z from that cell, so its new minimum is 2
// lower: 1 - 3 = -2.
VECTOR3<int64_t> RotationOffset(uint32_t rotation, const VECTOR3<int64_t>& size) {
    switch (rotation) {
    case 0: return {0, 0, 0};
    case 1: return {0, 0, 1 - size.x};
    case 2: return {1 - size.x, 0, 1 - size.z};
    default: return {1 - size.z, 0, 0};
    }
}

VECTOR3<int64_t> RotatedExtent(const VECTOR3<int64_t>& v, uint32_t rotation) {
    return (rotation & 1) != 0 ? VECTOR3<int64_t>{v.z, v.y, v.x} : v;
}

void ListConnectionPlacements(const std::vector<OpenConnection_t>& open, const VECTOR3<int64_t>& objectSize,
                              const std::string& name, const VECTOR3<int64_t>& pointPosition,
                              const VECTOR3<int64_t>& pointExtent, uint32_t pointDirection,
                              std::vector<ConnectionPlacement_t>& out) {
    const auto opposite = [](const VECTOR3<int64_t>& a, const VECTOR3<int64_t>& b) {
        return a.x == -b.x && a.y == -b.y && a.z == -b.z;
    };
    for (size_t i = 0; i < open.size(); ++i) {
        const OpenConnection_t& c = open[i];
        bool accepted = false;
        for (const std::string& n : c.names) accepted = accepted || n == name;
        if (!accepted) continue;
        const VECTOR3<int64_t> u = DirectionVector(uint32_t(c.direction));
        const VECTOR3<int64_t> pos{std::max<int64_t>(u.x, 0), std::max<int64_t>(u.y, 0), std::max<int64_t>(u.z, 0)};
        const VECTOR3<int64_t> neg{std::min<int64_t>(u.x, 0), std::min<int64_t>(u.y, 0), std::min<int64_t>(u.z, 0)};
        // The value 4 means that no turn fits. A vertical pair already matches at 0, so it yields
        // one placement and not four; a vertical point never fits a horizontal opening.
        uint32_t rotation = 4;
        for (uint32_t r = 0; r < 4 && rotation == 4; ++r)
            if (opposite(DirectionVector(RotateDirection(pointDirection, r)), u)) rotation = r;
        if (rotation == 4) continue;
        VECTOR3<int64_t> extent = pointExtent, point = pointPosition, shift{0, 0, 0};
        if (rotation != 0) {
            extent = RotatedExtent(pointExtent, rotation);
            point = RotatePosition(pointPosition, objectSize, rotation);
            shift = RotationOffset(rotation, pointExtent);
        }
        // Along the facing axis the two openings touch without overlapping; on the other axes
        // their minimum corners line up. Say an opening at (10, 5, 0) of size (1, 3, 3) faces +X,
        // and the new object of size (8, 4, 6) has a point of equal extent at (7, 1, 2), also
        // facing +X. Rotation 2 gives point (0, 1, 3) and shift (0, 0, -2), so the origin is (11,
        // 4, -1).
        const VECTOR3<int64_t> origin{pos.x * c.size.x + neg.x * extent.x - point.x - shift.x + c.position.x,
                                      pos.y * c.size.y + neg.y * extent.y - point.y - shift.y + c.position.y,
                                      pos.z * c.size.z + neg.z * extent.z - point.z - shift.z + c.position.z};
        // The top keeps its height above the open connection's corner, now measured from the new
        // origin. The stored pointer is valid only while the searched list is neither resized nor
        // destroyed.
        out.push_back({&c, i, rotation, origin.y + c.top - c.position.y, origin});
    }
}

int64_t ChunkHeightMap::GetHeight(uint64_t x, uint64_t z) const {
    // The coordinates are unsigned, so a negative one converted by the caller wraps to a huge
    // value and is rejected here too.
    if (x > 127 || z > 127) return -1;
    return int64_t(heights_[(offset_.x + x) * 1026 + offset_.z + z]) - baseHeight_;
}

const BiomeBase_t* ChunkHeightMap::GetBiome(uint64_t x, uint64_t z) const {
    if (x > 127 || z > 127) return nullptr;
    // The offset counts the height array's border column; the index array has none.
    const uint16_t index = biomeIndices_[(offset_.x + x) * 1024 + offset_.z + z - 1025];
    return index < biomes_.size() ? biomes_[index] : nullptr;
}

int64_t ChunkTerrainObjectHeightMap::GetHeight(uint64_t x, uint64_t z) const {
    if (x <= 127 && z <= 127) {
        // Override heights share the absolute scale of the chunk's own array, so the same base is
        // subtracted.
        const uint16_t h = override_.heights[x * 128 + z];
        if (h != ChunkPreparation_t::kNoOverride) return int64_t(h) - baseHeight_;
    }
    return ChunkHeightMap::GetHeight(x, z);
}

const BiomeBase_t* ChunkTerrainObjectHeightMap::GetBiome(uint64_t x, uint64_t z) const {
    // The height decides here as well, so a column's height and biome come from the same source.
    // An overridden column with an index past the list gives null, not the biome underneath.
    if (x <= 127 && z <= 127 && override_.heights[x * 128 + z] != ChunkPreparation_t::kNoOverride) {
        const uint16_t index = override_.biomeIndices[x * 128 + z];
        return index < override_.biomes.size() ? override_.biomes[index] : nullptr;
    }
    return ChunkHeightMap::GetBiome(x, z);
}

std::vector<TerrainObject::AABB_t> TerrainObject::GetAABBs(const VECTOR3<int64_t>& position,
                                                           const VECTOR3<int64_t>& size, uint64_t) const {
    return {AABB_t{position, size}};
}

std::vector<TerrainObject::AABB_t> TerrainObject::GetNoSpawnAABBs(const TerrainObjectGenerateInfo& placement,
                                                                  bool enabled) const {
    if (!enabled) return {};
    return {AABB_t{placement.position, placement.size}};
}

std::vector<TerrainObject::SpawnDefinition_t> TerrainObject::GetAllSpawnDefinitions(
    const TerrainObjectGenerateInfo& placement) const {
    // The leading :: selects the free function; without it the name would resolve to this method
    // and recurse endlessly.
    return ::GetAllSpawnDefinitions(placement);
}

std::vector<TerrainObject::SpawnDefinition_t> TerrainObject::FindSpawnDefinitions(
    const TerrainObjectGenerateInfo& placement, const std::string& nameA, const std::string& nameB,
    bool withKind1) const {
    return ::FindSpawnDefinitions(placement, nameA, nameB, withKind1);
}
