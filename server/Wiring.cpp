#include "server/Wiring.h"

#include <memory>

#include "core/Host.h"
#include "terrain/TerrainHosts.h"
#include "terrain/instances/NoTerrainInstances.h"
#include "universe/NoTerrainVehicles.h"
#include "world/items/NoItemStacksInWorld.h"
#include "world/npcs/NoChunkNpcs.h"
#include "server/NoQuestModelViews.h"

namespace {

// --- the terrain world and physics: what chunks hold and how players see models ---
struct TerrainHosts {
    NoChunkNpcs npcs;
    NoItemStacksInWorld itemStacks;
    NoTerrainVehicles vehicles;
    NoTerrainInstances instances;
    ItemTableModelItems modelItems;
    NoQuestModelViews questModelViews;
};
std::unique_ptr<TerrainHosts> g_terrainHosts;

void InstallTerrainHosts() {
    g_terrainHosts = std::make_unique<TerrainHosts>();
    Host<ChunkNpcHost>::Install(&g_terrainHosts->npcs);
    Host<ChunkItemStackHost>::Install(&g_terrainHosts->itemStacks);
    Host<ChunkVehicleHost>::Install(&g_terrainHosts->vehicles);
    Host<TerrainInstanceHost>::Install(&g_terrainHosts->instances);
    Host<ModelItemHost>::Install(&g_terrainHosts->modelItems);
    Host<Physics::QuestModelViewHost>::Install(&g_terrainHosts->questModelViews);
}

void UninstallTerrainHosts() {
    Host<ChunkNpcHost>::Install(nullptr);
    Host<ChunkItemStackHost>::Install(nullptr);
    Host<ChunkVehicleHost>::Install(nullptr);
    Host<TerrainInstanceHost>::Install(nullptr);
    Host<ModelItemHost>::Install(nullptr);
    Host<Physics::QuestModelViewHost>::Install(nullptr);
    g_terrainHosts.reset();
}

} // namespace

void InstallHosts() {
    InstallTerrainHosts();
}

void UninstallHosts() {
    UninstallTerrainHosts();
}
