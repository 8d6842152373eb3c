/*
 * Keeps characters' explored chunks in memory between loads and saves, under one static mutex
 * shared by every terrain. Records are loaded through Touch, grow through AddExploredChunk and are
 * merely marked by ReleaseExploration, so that SaveExploration can write them before it drops
 * them.
 */
#include "terrain/TerrainWithExploration.h"

#include "core/Host.h"
#include "terrain/ExplorationStore.h"

MUTEX TerrainWithExploration::explorationMutex;

TerrainWithExploration::Exploration_t& TerrainWithExploration::Touch(uint64_t characterId) {
    Exploration_t& record = explorations[characterId];
    record.inUse = true;
    Host<ExplorationStore>::Get().Load(ownerLocation, characterId, record.exploredChunks);
    return record;
}

void TerrainWithExploration::TouchExploration(uint64_t characterId) {
    LOCK guard(explorationMutex);
    Touch(characterId);
}

void TerrainWithExploration::AddExploredChunk(uint64_t characterId, const ChunkKey_t& key) {
    LOCK guard(explorationMutex);
    auto it = explorations.find(characterId);
    // A record already in memory is used as it is, without another load or a change to inUse.
    Exploration_t& record = it != explorations.end() ? it->second : Touch(characterId);
    record.exploredChunks.insert(key);
}

void TerrainWithExploration::ReleaseExploration(uint64_t characterId) {
    LOCK guard(explorationMutex);
    auto it = explorations.find(characterId);
    if (it != explorations.end())
        it->second.inUse = false;
}

void TerrainWithExploration::SaveExploration() {
    LOCK guard(explorationMutex);
    std::vector<ExplorationStore::Record_t> records;
    records.reserve(explorations.size());
    // These entries point into the map, so nothing may be erased before Save returns.
    for (const auto& [characterId, record] : explorations)
        records.push_back({characterId, &record.exploredChunks});
    Host<ExplorationStore>::Get().Save(ownerLocation, records);
    std::erase_if(explorations, [](const auto& entry) { return !entry.second.inUse; });
}
