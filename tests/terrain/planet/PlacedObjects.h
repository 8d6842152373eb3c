#pragma once
// Placed terrain-object records for the tests of a planet chunk's content and sections.
#include <cstdint>

#include "terrain/planet/TerrainObjectGenerateInfo.h"

inline TerrainObjectGenerateInfo PlacedObject(uint64_t id, VECTOR3<int64_t> at, VECTOR3<int64_t> size,
                                              uint32_t flags = 0) {
    TerrainObjectGenerateInfo record;
    record.objectId = id;
    record.position = at;
    record.size = size;
    record.flags = flags;
    return record;
}

/// The flag bits naming landscape `index` of the record's own big chunk.
constexpr uint32_t OwnLandscape(uint32_t index) { return 1u << 5 | 1u << 7 | index << 9; }
