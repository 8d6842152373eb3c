#pragma once
#include "terrain/TerrainHosts.h"

// Stand-in (subsystem 26): no terrain instance is live, so every chunk belongs to the open
// world's rules; waits for the terrain instances.
class NoTerrainInstances final : public TerrainInstanceHost {
public:
    std::optional<TerrainInstanceInfo_t> GetInstance(uint64_t) const override { return std::nullopt; }
};
