#pragma once
// The cursor of Terrain::GetBlock: the caller's record of the section it read last.
#include <cstdint>

#include "terrain/TerrainRecords.h"

/// The caller's record that GetBlock keeps between calls. Fill `phases`, `instanceId` and
/// `load`; leave the cache as constructed. With EChunkLock::None the cached section is used without
/// any lock: the caller keeps the chunk loaded and drops the cursor when it lets the chunk go.
struct TerrainRecords::BlockCursor_t {
    Section_t* section = nullptr;
    int64_t cachedKeyX = -1;
    int64_t cachedKeyZ = -1;
    PhaseSet_t phases;
    uint64_t instanceId = kOpenWorld;
    bool load = false;
};
