#include "terrain/instances/TerrainInstance.h"

#include <atomic>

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
