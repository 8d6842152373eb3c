/*
 * Records which players view the model at a position of an instance, as weak handles keyed by the
 * player's address. Adding creates the position's entry on demand and removing the last viewer
 * deletes it, while a lookup returns a copy that can be used without the lock. interactionMutex
 * guards the map throughout.
 */
#include "terrain/Terrain.h"

void Terrain::AddPlayerToPositionMap(const TerrainModelPosition_t& position, const Player_t* address,
                                     const WeakPointer<Player_t>& player, uint64_t instanceId) {
    LOCK guard(interactionMutex);
    // Adding the same address twice keeps the first handle.
    positionMap[GetPositionMapKey(position, instanceId)].try_emplace(address, player);
}

void Terrain::RemovePlayerFromPositionMap(const TerrainModelPosition_t& position, const Player_t* address,
                                          uint64_t instanceId) {
    // Locals are destroyed in reverse order, so declaring this before the guard is what releases
    // the handle unlocked.
    WeakPointer<Player_t> removed; // dropped after the lock
    LOCK guard(interactionMutex);
    auto entry = positionMap.find(GetPositionMapKey(position, instanceId));
    if (entry == positionMap.end())
        return;
    auto found = entry->second.find(address);
    if (found != entry->second.end()) {
        removed = std::move(found->second);
        entry->second.erase(found);
    }
    if (entry->second.empty())
        positionMap.erase(entry);
}

std::vector<WeakPointer<Player_t>> Terrain::GetModelViewers(const TerrainModelPosition_t& position,
                                                            uint64_t instanceId) {
    std::vector<WeakPointer<Player_t>> viewers;
    LOCK guard(interactionMutex);
    auto entry = positionMap.find(GetPositionMapKey(position, instanceId));
    if (entry == positionMap.end())
        return viewers;
    viewers.reserve(entry->second.size());
    for (const auto& [address, player] : entry->second)
        viewers.push_back(player);
    return viewers;
}
