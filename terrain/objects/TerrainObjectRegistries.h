#pragma once
// The two process-wide registries the terrain-object definitions fill while they load: the
// biomes that floating islands and underground landscapes provide, by name, and the dungeons
// with their player limits. A biome entry shares ownership of its biome, so an entry outlives
// the generator whose object registered it. Written under a lock (only while definitions load)
// and read by any thread; a name, once present, keeps its first entry for the process's life.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "terrain/planet/BiomeIdentifiers.h"
#include "terrain/objects/TerrainObjectCatalog.h"


/// A named biome that a terrain object provides: its material description is the object's own.
using ObjectBiomeIdentifier = BiomeIdentifierWithBiome;

/// Registers `biome` under its own name; false (the first entry kept) when the name is present.
bool RegisterTerrainObjectBiome(std::shared_ptr<ObjectBiomeIdentifier> biome);
/// The biome a terrain object registered under exactly `name`; empty when none.
std::shared_ptr<ObjectBiomeIdentifier> FindTerrainObjectTypeByName(std::string_view name);
/// A biome by name: the planet biomes first, then the terrain objects' biomes; null when neither
/// has it. Planet biomes live for the process; the result does not own them.
std::shared_ptr<const BiomeIdentifier> FindBiomeByName(std::string_view name);

/// Registers the dungeon `name` for `maxPlayers` players; false (the first kept) when present.
bool RegisterDungeon(const std::string& name, uint64_t maxPlayers);
/// The registered dungeons for at most `maxPlayers` players, in name order.
std::vector<std::string> GetDungeonNames(uint64_t maxPlayers);

/// What the species and loot definitions read of the registries.
class TerrainObjectRegistryCatalog final : public TerrainObjectCatalogHost {
public:
    BiomeBase_t* FindObjectBiome(std::string_view name) override;
    std::vector<std::string> GetDungeonNames(uint32_t maxPlayers) override;
};
