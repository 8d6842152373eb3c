#include "terrain/instances/TerrainInstance.h"

#include <array>
#include <atomic>

#include "core/Mutex.h"

// Stand-in (subsystem 26): until terrain instances are built: no instance is loaded or saved; the
// id counter is kept so that saving writes it back, and "data/terraineffects.xml" is not read.
// Waits for the terrain instances and the terrain-effect type loader.
namespace {
std::atomic<uint64_t> g_instanceIdCounter{0};
}

void TerrainInstance::Initialize(uint64_t instanceIdCounter) { g_instanceIdCounter.exchange(instanceIdCounter); }
void TerrainInstance::SaveAll() {}
uint64_t TerrainInstance::GetIdCounter() { return g_instanceIdCounter.load(); }
bool TerrainEffectType::Initialize() { return true; }

MUTEX& TerrainInstance::GetMutex(uint64_t id) {
    static std::array<MUTEX, 64> stripes;
    return stripes[id & 63];
}

uint64_t TerrainInstance::GetFreePlaces() const {
    if (placeCount > kFullGroup || closed)
        return 0;
    return placeCount > members.size() ? placeCount - members.size() : 0;
}

uint64_t TerrainInstance::GetWantedFollowerCount() const {
    if (placeCount > kFullGroup || noFollowers)
        return 0;
    return placeCount > players.size() ? placeCount - players.size() : 0;
}
