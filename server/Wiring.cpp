#include "server/Wiring.h"

#include <atomic>
#include <memory>
#include <set>
#include <vector>

#include <pugixml.hpp>

#include "core/HostSet.h"
#include "database/schema/CharacterList.h"
#include "game/combat/CombatInstall.h"
#include "game/instances/InstanceInstall.h"
#include "game/quests/QuestInstall.h"
#include "game/scriptapi/ScriptApiInstall.h"
#include "handlers/ChatRequests.h"
#include "handlers/OtherServerPackets.h"
#include "handlers/VehicleRequests.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "physics/PhysicsSpawnPointTest.h"
#include "server/CoreHosts.h"
#include "terrain/ModelStorageHost.h"
#include "terrain/TerrainHosts.h"
#include "terrain/VoxelModel.h"
#include "terrain/objects/PlanetChunkObjects.h"
#include "terrain/objects/TerrainObjectHosts.h"
#include "terrain/objects/TerrainObjectRegistries.h"
#include "terrain/planet/BiomeTable.h"
#include "terrain/planet/PlanetTerrain.h"
#include "terrain/planet/PlanetTerrainFactory.h"
#include "terrain/TerrainGlobals.h"
#include "universe/SpaceShipStore.h"
#include "universe/UniverseInstall.h"
#include "universe/VehicleStore.h"
#include "world/characters/CharacterSummons.h"
#include "world/items/NoDroppedItems.h"
#include "world/items/NoItemStacksInWorld.h"
#include "world/npcs/ai/NpcInstall.h"
#include "world/npcs/definitions/LootTable.h"
#include "world/npcs/definitions/Species.h"
#include "world/players/PartyHosts.h"
#include "world/players/PlayerInstall.h"
#include "world/players/store/TableDiscoveryAccounts.h"
#include "world/players/store/TableExplorationStore.h"
#include "world/players/store/TablePlayerStore.h"

namespace {

// Planet generation: the terrain globals name biomes by the biome table's identifiers.
class BiomeTableNames final : public BiomeNamesHost {
public:
    const BiomeIdentifier* FindBiomeIdentifier(std::string_view name) const override { return BiomeTable::Get().Find(name); }
};

// Terrain objects: what their readers look up of the item and species definitions.
class ObjectDefinitionLookups final : public TerrainObjectDefinitionHost {
public:
    SharedPointer<const Item> GetItem(uint64_t id) override { return ItemManager::GetItem(id); }
    std::optional<int32_t> FindSpawnableSpecies(uint64_t id) override {
        const SharedPointer<const Species> species = Species::GetSpecies(id);
        if (!species || !species->GetModel()) return std::nullopt;
        return species->GetAttitude();
    }
    bool IsLoadableModelItem(uint64_t id) override {
        const SharedPointer<const Item> item = ItemManager::GetItem(id);
        if (!item || item->GetType() != Item::TypeModel) return false;
        const auto& model = static_cast<const ItemModel&>(*item);
        return !model.fileName.empty() &&
               VoxelModel_t::LoadFromData("data/", model.fileName, "data/terrainobjects.xml");
    }
    std::shared_ptr<const LootList_t> ParseLootList(const pugi::xml_node& element) override {
        return std::make_shared<const LootList_t>(LootTable::ParseLootList(element));
    }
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

// The ship table the ship registry loads its ships from and saves them to, once it is open.
class ShipTableStore final : public SpaceShipStoreHost {
public:
    void AttachTables(Database::WorldTables_t* tables) { tables_.store(tables); }
    bool LoadSpaceShip(uint64_t rowId) override {
        Database::WorldTables_t* tables = tables_.load();
        return tables && Database::LoadSpaceShip(*tables, rowId);
    }
    void LoadSpaceShipsOfPlayer(uint64_t characterId, uint64_t groupId) override {
        if (Database::WorldTables_t* tables = tables_.load())
            Database::LoadSpaceShipsOfPlayer(*tables, characterId, groupId);
    }
    bool SaveSpaceShip(const Database::ShipRecord_t& ship) override {
        Database::WorldTables_t* tables = tables_.load();
        return tables && Database::SaveSpaceShip(*tables, ship);
    }

private:
    std::atomic<Database::WorldTables_t*> tables_{nullptr};
};

// The vehicle table the vehicle registry loads the players' vehicles from and saves them to,
// once it is open.
class VehicleTableStore final : public VehicleStoreHost {
public:
    void AttachTables(Database::WorldTables_t* tables) { tables_.store(tables); }
    void LoadVehiclesOfPlayer(uint64_t ownerId, const std::set<uint64_t>& loadedIds) override {
        if (Database::WorldTables_t* tables = tables_.load())
            Database::LoadVehicles(*tables, ownerId, loadedIds);
    }
    bool SaveVehicle(const Database::VehicleRecord_t& vehicle) override {
        Database::WorldTables_t* tables = tables_.load();
        return tables && Database::SaveVehicle(*tables, vehicle);
    }
    std::set<uint64_t> ReadOwnedVehicleTypes(DatabaseWriteTransaction& transaction, uint64_t ownerId) override {
        Database::WorldTables_t* tables = tables_.load();
        return tables ? Database::ReadOwnedVehicleTypes(*tables, transaction, ownerId) : std::set<uint64_t>{};
    }
    std::vector<uint64_t> InsertVehicles(DatabaseWriteTransaction& transaction,
                                         const std::vector<Database::VehicleRecord_t>& records) override {
        Database::WorldTables_t* tables = tables_.load();
        return tables ? Database::InsertVehicles(*tables, transaction, records) : std::vector<uint64_t>{};
    }

private:
    std::atomic<Database::WorldTables_t*> tables_{nullptr};
};

// The hosts that work on the world's tables, which open after the hosts are installed: until
// the database phase attaches them, the store finds nothing and writes nothing.
struct StoreHosts_t {
    std::shared_ptr<ShipTableStore> ships;
    std::shared_ptr<VehicleTableStore> vehicles;
    std::shared_ptr<Database::TablePlayerStore> players;
    std::shared_ptr<Database::TableExplorationStore> exploration;
    std::shared_ptr<Database::TableDiscoveryAccounts> discoveryAccounts;
    std::shared_ptr<AttachedSocialStore> social;
};
StoreHosts_t g_store;

} // namespace

void InstallHosts() {
    // --- the store: characters, the terrains' exploration records, LAN discovery accounts ---
    g_store.players = InstallAs<PlayerStore>(std::make_shared<Database::TablePlayerStore>());
    g_store.exploration = InstallAs<ExplorationStore>(std::make_shared<Database::TableExplorationStore>());
    g_store.discoveryAccounts = InstallAs<DiscoveryAccounts>(std::make_shared<Database::TableDiscoveryAccounts>());
    g_store.social = InstallAs<SocialStoreHost>(std::make_shared<AttachedSocialStore>());

    // --- the ship registry's and the vehicle registry's loads and saves: their tables --------
    g_store.ships = InstallAs<SpaceShipStoreHost>(std::make_shared<ShipTableStore>());
    g_store.vehicles = InstallAs<VehicleStoreHost>(std::make_shared<VehicleTableStore>());

    // --- the subsystems: each installs what the layers below it declare ---------------------
    HostSet& hosts = Installed();
    InstallPlayers(hosts);
    InstallNpcs(hosts);
    InstallUniverse(hosts);
    InstallCombat(hosts);
    InstallQuests(hosts);
    InstallInstances(hosts);
    InstallScriptApi(hosts);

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
    InstallAs<ChunkItemStackHost>(std::make_shared<NoItemStacksInWorld>());
    InstallAs<DroppedItemHost>(std::make_shared<NoDroppedItems>());
    InstallAs<ModelItemHost>(std::make_shared<ItemTableModelItems>());
    InstallAs<ModelStorageHost>(std::make_shared<NoModelStorage>());
    InstallAs<SummonHost>(std::make_shared<CharacterSummons>());
    InstallAs<SpawnPointTestHost>(std::make_shared<Physics::PhysicsSpawnPointTest>());

    // --- planet generation and terrain objects: biome names, what the species and loot
    // definitions read of the objects and the objects of items and species, the terrains of
    // planets and moons, the objects a chunk's content lists and its sections build ----------
    InstallAs<BiomeNamesHost>(std::make_shared<BiomeTableNames>());
    InstallAs<TerrainObjectCatalogHost>(std::make_shared<TerrainObjectRegistryCatalog>());
    InstallAs<TerrainObjectDefinitionHost>(std::make_shared<ObjectDefinitionLookups>());
    InstallAs<PlanetTerrainFactoryHost>(std::make_shared<PlanetTerrains>());
    InstallAs<PlanetChunkObjectsHost>(std::make_shared<PlanetChunkObjects>());
}

void AttachWorldTables(Database::WorldTables_t* tables) {
    if (!g_store.players)
        return;
    g_store.ships->AttachTables(tables);
    g_store.vehicles->AttachTables(tables);
    g_store.players->AttachTables(tables);
    g_store.exploration->AttachTables(tables);
    g_store.discoveryAccounts->AttachTables(tables);
    g_store.social->Attach(tables);
}

void UninstallHosts() {
    Installed().Uninstall();
    g_store = {};
}
