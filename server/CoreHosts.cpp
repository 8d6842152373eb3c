#include "server/CoreHosts.h"

#include "items/ItemDefinitions.h"
#include "world/items/DroppedItem.h"
#include "game/quests/Quest.h"
#include "scripting/LuaPluginManager.h"
#include "terrain/instances/TerrainInstance.h"
#include "terrain/objects/TerrainObjectGenerator.h"
#include "terrain/planet/NoiseCaches.h"
#include "universe/Universe.h"
#include "world/npcs/NpcDefinitions.h"
#include "world/players/PlayerNames.h"
#include "world/players/PlayerServices.h"

void GameThreadMemory::FillQueueThreadMemory(QueueThreadMemory_t& memory, const TerrainObjectGenerator* source) {
    auto* objects = new TerrainObjectGenerator();
    TerrainObjectGenerator::Load(*objects, source);
    memory.terrainObjects = ForeignSlot<TerrainObjectGenerator>(objects, [](TerrainObjectGenerator* p) { delete p; });
    memory.pluginManager = ForeignSlot<LuaPluginManager>(new LuaPluginManager(), [](LuaPluginManager* p) { delete p; });
}

void WorldSaveParts::SaveWorldParts() {
    Quest::SaveGeneratedQuests();
    SaveOnlinePlayers();
    Universe::SaveTerrains();
    SpaceShip::SaveAll();
    TerrainInstance::SaveAll();
}

ServerInfo_t ServerInfoCounters::CollectServerInfo() {
    ServerInfo_t info;
    info.npcIdCounter = NPC_t::GetIdCounter();
    info.universeTimeMs = Universe::GetUniverseTimeMs();
    info.worldSeed = Universe::GetWorldSeed();
    info.generatedQuestCounter = NoiseCaches::GetGeneratedQuestCounter();
    info.droppedItemIdCounter = DroppedItem_t::GetIDCounter();
    info.instanceIdCounter = TerrainInstance::GetIdCounter();
    info.transferIdCounter = GetTransferIdCounter();
    return info;
}

void ChatShutdownAnnouncer::AnnounceShutdown(const std::string& text) { BroadcastSystemMessage(text); }
