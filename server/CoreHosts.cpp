#include "server/CoreHosts.h"

#include "core/SideBySide.h"
#include "items/ItemDefinitions.h"
#include "world/items/DroppedItem.h"
#include "game/quests/Quest.h"
#include "scripting/LuaPluginManager.h"
#include "terrain/instances/TerrainInstance.h"
#include "terrain/objects/TerrainObjectGenerator.h"
#include "terrain/planet/NoiseCaches.h"
#include "universe/Universe.h"
#include "world/npcs/NpcDefinitions.h"
#include "world/players/OnlinePlayers.h"
#include "world/players/Player.h"
#include "world/players/PlayerNames.h"
#include "world/players/PlayerServices.h"

void GameThreadMemory::FillQueueThreadMemory(QueueThreadMemory_t& memory, const TerrainObjectGenerator* source) {
    auto* objects = new TerrainObjectGenerator();
    TerrainObjectGenerator::Load(*objects, source);
    memory.terrainObjects = ForeignSlot<TerrainObjectGenerator>(objects, [](TerrainObjectGenerator* p) { delete p; });
    memory.pluginManager = ForeignSlot<LuaPluginManager>(new LuaPluginManager(), [](LuaPluginManager* p) { delete p; });
}

namespace {

/// A helper thread of the online players' save is worth it from this many players on.
constexpr size_t kPlayersPerSaveHelper = 4;

/// Every online player's save, as the save tick makes it, side by side: each is a commit and
/// its ships' commits, which then share the disk's waits.
void SaveOnlinePlayersSideBySide() {
    std::vector<SharedPointer<Player_t>> players;
    for (auto& [characterId, player] : OnlinePlayers::GetOnlinePlayers())
        players.push_back(std::move(player));
    RunSideBySide(players.size(), kSaveHelperThreads, kPlayersPerSaveHelper,
                  [&players](size_t i) { Player_t::Save(players[i]); });
}

} // namespace

void WorldSaveParts::SaveWorldParts() {
    Quest::SaveGeneratedQuests();
    SaveOnlinePlayersSideBySide();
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
