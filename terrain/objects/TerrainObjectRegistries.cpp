/*
 * Two name-keyed maps hold what the terrain object definitions contribute, and free functions add
 * to or search them under one lock. Registration inserts without replacing, and nothing here
 * erases an entry. The catalog class at the end holds no state of its own and forwards to these
 * functions.
 */
#include "terrain/objects/TerrainObjectRegistries.h"

#include <map>

#include "core/Mutex.h"
#include "terrain/planet/BiomeTable.h"

namespace {

// The registries' one lock; taken alone, never while another lock is held.
MUTEX g_objectRegistryLock;
std::map<std::string, std::shared_ptr<ObjectBiomeIdentifier>, std::less<>> g_objectBiomes
    GUARDED_BY(g_objectRegistryLock);
std::map<std::string, uint64_t, std::less<>> g_dungeons GUARDED_BY(g_objectRegistryLock); // name -> most players

} // namespace

bool RegisterTerrainObjectBiome(std::shared_ptr<ObjectBiomeIdentifier> biome) {
    if (!biome) return false;
    LOCK lock(g_objectRegistryLock);
    return g_objectBiomes.emplace(biome->GetName(), biome).second;
}

std::shared_ptr<ObjectBiomeIdentifier> FindTerrainObjectTypeByName(std::string_view name) {
    LOCK lock(g_objectRegistryLock);
    auto it = g_objectBiomes.find(name);
    return it == g_objectBiomes.end() ? nullptr : it->second;
}

std::shared_ptr<const BiomeIdentifier> FindBiomeByName(std::string_view name) {
    // Planet biomes are asked first, so one hides an object biome of the same name. The aliasing
    // constructor over an empty owner gives a non-null pointer that never deletes the planet.
    if (const BiomeIdentifierWithVersions* planet = BiomeTable::Get().Find(name))
        return std::shared_ptr<const BiomeIdentifier>(std::shared_ptr<void>(), planet);
    return FindTerrainObjectTypeByName(name);
}

bool RegisterDungeon(const std::string& name, uint64_t maxPlayers) {
    LOCK lock(g_objectRegistryLock);
    return g_dungeons.emplace(name, maxPlayers).second;
}

std::vector<std::string> GetDungeonNames(uint64_t maxPlayers) {
    LOCK lock(g_objectRegistryLock);
    std::vector<std::string> names;
    for (const auto& [name, limit] : g_dungeons)
        if (limit <= maxPlayers) names.push_back(name);
    return names;
}

BiomeBase_t* TerrainObjectRegistryCatalog::FindObjectBiome(std::string_view name) {
    // The raw pointer outlives this local owner because the registry's entry stays in the map.
    std::shared_ptr<ObjectBiomeIdentifier> biome = FindTerrainObjectTypeByName(name);
    return biome ? biome->GetBiome() : nullptr;
}

std::vector<std::string> TerrainObjectRegistryCatalog::GetDungeonNames(uint32_t maxPlayers) {
    // The leading :: is needed: unqualified, the name would find this member and recurse forever.
    return ::GetDungeonNames(maxPlayers);
}
