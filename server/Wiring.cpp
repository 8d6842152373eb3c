#include "server/Wiring.h"

#include <atomic>
#include <memory>
#include <set>
#include <vector>

#include <pugixml.hpp>

#include "core/HostSet.h"
#include "database/schema/CharacterList.h"
#include "game/combat/CombatInstall.h"
#include "game/instances/EncounterCombatAreas.h"
#include "game/instances/InstanceInstall.h"
#include "game/instances/TerrainEffectRuntime.h"
#include "game/quests/QuestInstall.h"
#include "game/quests/generation/HubQuestGenerator.h"
#include "game/scriptapi/ScriptApiInstall.h"
#include "handlers/ChatRequests.h"
#include "handlers/OtherServerPackets.h"
#include "handlers/VehicleRequests.h"
#include "handlers/store/TableAccountStore.h"
#include "items/ItemHandle.h"
#include "physics/PhysicsSpawnPointTest.h"
#include "server/CoreHosts.h"
#include "terrain/NpcTick.h"
#include "terrain/TerrainHosts.h"
#include "terrain/objects/BigChunkObjects.h"
#include "terrain/objects/PlanetChunkObjects.h"
#include "terrain/objects/PlanetPoILayouts.h"
#include "terrain/objects/BigChunkPlacements.h"
#include "terrain/objects/TerrainObjectPoIs.h"
#include "terrain/TerrainCacheSweeps.h"
#include "terrain/objects/TerrainObjectHosts.h"
#include "terrain/objects/TerrainObjectRegistries.h"
#include "terrain/objects/TerrainObjectTree.h"
#include "terrain/planet/BiomeTable.h"
#include "terrain/planet/GenerateAhead.h"
#include "terrain/planet/GeneratedDungeon.h"
#include "terrain/planet/PlanetTerrainFactory.h"
#include "terrain/TerrainGlobals.h"
#include "universe/SpaceShipStore.h"
#include "universe/UniverseInstall.h"
#include "universe/VehicleTickPass.h"
#include "universe/VehicleStore.h"
#include "universe/store/TableSpaceShipStore.h"
#include "universe/store/TableVehicleStore.h"
#include "world/characters/CharacterSummons.h"
#include "world/items/TerrainDroppedItems.h"
#include "world/npcs/ai/NpcInstall.h"
#include "world/npcs/definitions/ObjectDefinitionLookups.h"
#include "world/npcs/definitions/SpeciesCreatures.h"
#include "world/players/PartyHosts.h"
#include "world/players/PlayerInstall.h"
#include "world/players/store/TableDiscoveryAccounts.h"
#include "world/players/store/TableExplorationStore.h"
#include "world/players/store/TableInstanceExpiryStore.h"
#include "world/players/store/TableScenarioInstanceStore.h"
#include "world/players/store/TablePlayerStore.h"
#include "world/players/store/TableSocialStore.h"

namespace {

// Planet generation: the terrain globals name biomes by the biome table's identifiers.
class BiomeTableNames final : public BiomeNamesHost {
public:
    const BiomeIdentifier* FindBiomeIdentifier(std::string_view name) const override { return BiomeTable::Get().Find(name); }
};

// Every installed implementation, owned here from InstallHosts to UninstallHosts.
HostSet& Installed() {
    static HostSet installed;
    return installed;
}

/// Keeps `object` alive and installs it as the host of each of `Interfaces`; returns it.
template <class... Interfaces, class Implementation>
std::shared_ptr<Implementation> InstallAs(std::shared_ptr<Implementation> object) {
    return Installed().Install<Interfaces...>(std::move(object));
}

// The hosts that work on the world's tables, which open after the hosts are installed: until
// the database phase attaches them, the store finds nothing and writes nothing.
struct StoreHosts_t {
    std::shared_ptr<Database::TableSpaceShipStore> ships;
    std::shared_ptr<Database::TableVehicleStore> vehicles;
    std::shared_ptr<Database::TablePlayerStore> players;
    std::shared_ptr<Database::TableExplorationStore> exploration;
    std::shared_ptr<Database::TableInstanceExpiryStore> instanceExpiry;
    std::shared_ptr<Database::TableScenarioInstanceStore> scenarioInstances;
    std::shared_ptr<Database::TableDiscoveryAccounts> discoveryAccounts;
    std::shared_ptr<Database::TableSocialStore> social;
    std::shared_ptr<Database::TableAccountStore> accounts;
};
StoreHosts_t g_store;

} // namespace

void InstallHosts() {
    // --- the store: accounts, characters, the social rows, the terrains' exploration records,
    // LAN discovery accounts ---
    g_store.players = InstallAs<PlayerStore>(std::make_shared<Database::TablePlayerStore>());
    g_store.exploration = InstallAs<ExplorationStore>(std::make_shared<Database::TableExplorationStore>());
    g_store.instanceExpiry = InstallAs<InstanceExpiryStore, InstanceMembershipStore>(std::make_shared<Database::TableInstanceExpiryStore>());
    g_store.scenarioInstances =
        InstallAs<ScenarioInstanceStore>(std::make_shared<Database::TableScenarioInstanceStore>());
    g_store.discoveryAccounts = InstallAs<DiscoveryAccounts>(std::make_shared<Database::TableDiscoveryAccounts>());
    g_store.social = InstallAs<SocialStore>(std::make_shared<Database::TableSocialStore>());
    g_store.accounts = InstallAs<AccountStore, CharacterListStore>(std::make_shared<Database::TableAccountStore>());

    // --- the ship registry's and the vehicle registry's loads and saves: their tables --------
    g_store.ships = InstallAs<SpaceShipStoreHost>(std::make_shared<Database::TableSpaceShipStore>());
    g_store.vehicles = InstallAs<VehicleStoreHost>(std::make_shared<Database::TableVehicleStore>());

    // --- the subsystems: each installs what the layers below it declare ---------------------
    HostSet& hosts = Installed();
    InstallPlayers(hosts);
    InstallNpcs(hosts);
    InstallUniverse(hosts);
    InstallDroppedItems(hosts);
    // The combat pass asks about the areas around a fighting NPC: the area effects there,
    // bounded by the gates of the NPC's encounter.
    InstallCombat(hosts, std::make_shared<EncounterCombatAreas>(nullptr));
    InstallQuests(hosts);
    InstallQuestGeneration();
    InstallInstances(hosts);
    InstallScriptApi(hosts);

    // --- the terrains' NPC tick: after the NPCs decided and the instances' upkeep ran, these
    // passes in this order (each call of the tick goes to every pass) ---
    InstallAs<NpcTickPassHost>(std::make_shared<NpcTickPasses>(std::vector<std::shared_ptr<NpcTickPassHost>>{
        std::make_shared<DroppedItemTickPass>(),   // item stacks, in the parallel part
        std::make_shared<VehicleTickPass>(),       // vehicles, in the parallel part
        std::make_shared<TerrainEffectTickPass>(), // the effects of the gathered chunks
        std::make_shared<GenerateAheadPass>(),     // planets generated ahead of their players
    }));

    // --- the core: thread contexts, the world save, "server.info", shutdown announcements ---
    InstallAs<QueueThreadMemoryHost>(std::make_shared<GameThreadMemory>());
    InstallAs<WorldSaveHost>(std::make_shared<WorldSaveParts>());
    InstallAs<ServerInfoHost>(std::make_shared<ServerInfoCounters>());
    InstallAs<ShutdownAnnouncerHost>(std::make_shared<ChatShutdownAnnouncer>());

    // --- the packet handlers: links to other game servers, chat's universe time, boarding ---
    InstallAs<LinkedPlayerHost, PlayerLinkHost>(std::make_shared<OtherServerLinks>());
    InstallAs<UniverseTimeHost>(std::make_shared<UniverseTimeForChat>());
    InstallAs<VehicleBoardingHost>(std::make_shared<VehicleBoarding>());

    // --- the terrain world: what chunks hold, summoners' limits, the spawn search's box test --
    InstallAs<ModelItemHost>(std::make_shared<ItemTableModelItems>());
    InstallAs<SummonHost>(std::make_shared<CharacterSummons>());
    InstallAs<SpawnPointTestHost>(std::make_shared<Physics::PhysicsSpawnPointTest>());

    // --- planet generation and terrain objects: biome names, what the species and loot
    // definitions read of the objects and the objects of items and species, the terrains of
    // planets and moons, the objects a chunk's content lists and its sections build ----------
    InstallAs<BiomeNamesHost>(std::make_shared<BiomeTableNames>());
    InstallAs<GeneratedPoIGlobalsHost>(std::make_shared<GeneratedPoIGlobalsFactory>());
    InstallAs<TerrainObjectCatalogHost>(std::make_shared<TerrainObjectRegistryCatalog>());
    InstallAs<TerrainObjectDefinitionHost>(std::make_shared<ObjectDefinitionLookups>());
    InstallAs<PlanetTerrainFactoryHost>(MakePlanetTerrainFactory());
    InstallAs<PlanetChunkObjectsHost>(std::make_shared<PlanetChunkObjects>());
    InstallAs<PlanetPoILayoutHost>(std::make_shared<PlanetPoILayouts>());
    InstallAs<BigChunkObjectsHost>(std::make_shared<BigChunkObjects>());
    InstallAs<BigChunkPlacementHost>(std::make_shared<BigChunkPlacements>());
    InstallAs<BigChunkCreatureHost>(std::make_shared<SpeciesCreatures>());
    AddWorldTickSweep(&TerrainObjectUndergroundLandscape::SweepCaches);
    AddWorldTickSweep(&TerrainObjectTree::PurgeCaches);
}

void AttachWorldTables(Database::WorldTables_t* tables) {
    if (!g_store.players)
        return;
    g_store.ships->AttachTables(tables);
    g_store.vehicles->AttachTables(tables);
    g_store.players->AttachTables(tables);
    g_store.exploration->AttachTables(tables);
    g_store.instanceExpiry->AttachTables(tables);
    g_store.scenarioInstances->AttachTables(tables);
    g_store.discoveryAccounts->AttachTables(tables);
    g_store.social->AttachTables(tables);
    g_store.accounts->AttachTables(tables);
}

void UninstallHosts() {
    UninstallQuestGeneration();
    Installed().Uninstall();
    g_store = {};
}
