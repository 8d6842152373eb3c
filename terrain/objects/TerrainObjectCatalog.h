#pragma once
// What the definitions of NPCs and loot read of the terrain objects: the biomes that terrain
// objects provide and the dungeons they register. Reached through a host (core/Host.h) that the
// composition root (server/Wiring.cpp) installs (terrain/objects/TerrainObjectRegistries.h);
// tests install fakes with ScopedHost.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct BiomeBase_t;

/// The terrain objects' registries, filled while the terrain objects load and read-only
/// afterwards. Safe for concurrent use once loaded.
class TerrainObjectCatalogHost {
public:
    virtual ~TerrainObjectCatalogHost() = default;
    /// The biome a terrain object provides under `name` (an underground landscape's own name, a
    /// floating island's "TerrainObject.<name>.Biome"); null when none does. The species loader
    /// adds its spawn entries to it on the start-up thread.
    virtual BiomeBase_t* FindObjectBiome(std::string_view name) = 0;
    /// The names of the registered dungeons for at most `maxPlayers` players, in name order.
    virtual std::vector<std::string> GetDungeonNames(uint32_t maxPlayers) = 0;
};
