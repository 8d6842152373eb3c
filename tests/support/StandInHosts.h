#pragma once
// The hosts of the player world as start-up installs them (server/Wiring.cpp): the players', the
// universe's and the game subsystems' installers, NPC definitions without live NPCs, and the
// stand-ins of the subsystems that are not built. The links to other game servers (handlers/)
// answer nothing here unless the program installs its own, no sector is loaded, no ship or
// vehicle row is stored, and thread contexts are made with empty slots
// (tests/support/CoreTestHosts.h). A test program registers the environment once; a test
// replaces one host for its own duration with ScopedHost. Includers link world_players,
// world_npcs, universe and the game_* libraries.
#include <gtest/gtest.h>

#include <memory>

#include "core/HostSet.h"
#include "game/combat/CombatInstall.h"
#include "game/instances/EncounterCombatAreas.h"
#include "game/instances/InstanceInstall.h"
#include "game/instances/TerrainEffectRuntime.h"
#include "game/quests/QuestInstall.h"
#include "game/scriptapi/ScriptApiInstall.h"
#include "items/ItemHandle.h"
#include "net/connections/GameServerConnection.h"
#include "terrain/NpcTick.h"
#include "terrain/TerrainHandle.h"
#include "terrain/planet/GenerateAhead.h"
#include "tests/support/CoreTestHosts.h"
#include "universe/SpaceShipStore.h"
#include "universe/Universe.h"
#include "universe/UniverseInstall.h"
#include "universe/VehicleStore.h"
#include "universe/VehicleTickPass.h"
#include "world/items/TerrainDroppedItems.h"
#include "world/npcs/NpcStandIns.h"
#include "world/players/VendorHost.h"
#include "world/npcs/definitions/DefinitionHosts.h"
#include "world/players/PartyHosts.h"
#include "world/players/PlayerAchievements.h"
#include "world/players/store/TableSocialStore.h"
#include "world/players/PlayerHandOver.h"
#include "world/players/PlayerHosts.h"
#include "world/players/PlayerInstall.h"
#include "world/players/PlayerTerrainCache.h"
#include "world/players/PlayerTerrainHost.h"

namespace TestHosts {

/// Links to other game servers that carry nothing.
/// A ship table without rows: no ship is loaded, saves write nothing.
class NoStoredShips final : public SpaceShipStoreHost {
public:
    bool LoadSpaceShip(uint64_t) override { return false; }
    void LoadSpaceShipsOfPlayer(uint64_t, uint64_t) override {}
    bool SaveSpaceShip(const Database::ShipRecord_t&) override { return false; }
    uint64_t InsertSpaceShip(const Database::StartPlace_t&, uint64_t, uint64_t, const Database::ShipPosition_t&,
                             const VECTOR3<double>&, const std::string&) override {
        return 0;
    }
};

/// A vehicle table without rows: no player vehicle is loaded, saves write nothing.
class NoStoredVehicles final : public VehicleStoreHost {
public:
    void LoadVehiclesOfPlayer(uint64_t, const std::set<uint64_t>&) override {}
    bool SaveVehicle(const Database::VehicleRecord_t&) override { return false; }
    std::set<uint64_t> ReadOwnedVehicleTypes(DatabaseWriteTransaction&, uint64_t) override { return {}; }
    std::vector<uint64_t> InsertVehicles(DatabaseWriteTransaction&, const std::vector<Database::VehicleRecord_t>&) override {
        return {};
    }
};

class NoLinks final : public LinkedPlayerHost, public PlayerLinkHost {
public:
    void ApplyAtomicPlayerActions(const SharedPointer<NetworkPeer>&, std::span<const uint8_t>,
                                  std::function<void(bool)>) override {}
    void BatchAnswered(const SharedPointer<NetworkPeer>&, int32_t, uint32_t) override {}
    void SetInOtherServersWorld(const SharedPointer<NetworkPeer>&, bool) override {}
    void LeaveOtherServer(const Player_t&) override {}
    void ReportFailedBatch(const SharedPointer<Player_t>&) override {}
};

/// A universe with no sector loaded: no location has a terrain to load, and the sectors' lists
/// of players, which are not built, change nothing (as the server's stand-in cells).
class UniverseWithoutSectors final : public PlayerUniverseHost {
public:
    SharedPointer<Terrain> LoadTerrainAt(const SpaceLocationKey&) override { return {}; }
    uint64_t GetUniverseTimeMs() const override { return Universe::GetUniverseTimeMs(); }
    void MovePlayer(const PlayerPlacement_t&, const PlayerPlacement_t&, const SharedPointer<Player_t>&) override {}
    void AddPlayer(const PlayerPlacement_t&, const SharedPointer<Player_t>&) override {}
    void RemovePlayer(const SharedPointer<Player_t>&) override {}
};

/// No sector to look a visited object up in: no visit counts.
class NoVisitedObjects final : public AchievementVisitHost {
public:
    std::optional<uint64_t> VisitedObjectType(const SpaceLocationKey&, EVisitedObject) override { return {}; }
};

/// Without live NPCs there is no vendor list to read.
struct NoVendorLists final : VendorHost {
    std::optional<VendorEntry_t> GetVendorEntry(uint64_t, uint64_t) override { return std::nullopt; }
};

class StandInHostsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        InstallPlayers(hosts);
        InstallUniverse(hosts);
        InstallCombat(hosts, std::make_shared<EncounterCombatAreas>(nullptr)); // as start-up does
        InstallQuests(hosts);
        InstallInstances(hosts);
        InstallScriptApi(hosts);
        // The NPC tick's passes, in start-up's order.
        hosts.Install<NpcTickPassHost>(std::make_shared<NpcTickPasses>(std::vector<std::shared_ptr<NpcTickPassHost>>{
            std::make_shared<DroppedItemTickPass>(), std::make_shared<VehicleTickPass>(),
            std::make_shared<TerrainEffectTickPass>(), std::make_shared<GenerateAheadPass>()}));
        // No live NPCs; what the item loader and the item moves ask of the NPC definitions.
        hosts.Install<NpcHost, NpcObserverHost, NpcCauserHost>(std::make_shared<NoNpcs>());
        hosts.Install<SpawnVariationHost>(std::make_shared<SpeciesSpawnVariations>());
        hosts.Install<LootListHost>(std::make_shared<LootListReader>());
        hosts.Install<VendorHost>(std::make_shared<NoVendorLists>());
        // Over the server's own: no other servers, no sectors, no stored rows, empty thread slots.
        hosts.Install<LinkedPlayerHost, PlayerLinkHost>(std::make_shared<NoLinks>());
        hosts.Install<PlayerUniverseHost>(std::make_shared<UniverseWithoutSectors>());
        hosts.Install<AchievementVisitHost>(std::make_shared<NoVisitedObjects>());
        hosts.Install<SpaceShipStoreHost>(std::make_shared<NoStoredShips>());
        hosts.Install<VehicleStoreHost>(std::make_shared<NoStoredVehicles>());
        hosts.Install<QueueThreadMemoryHost>(std::make_shared<EmptyThreadMemory>());
        // No tables: parties, friends and markers store nothing.
        hosts.Install<SocialStore>(std::make_shared<Database::TableSocialStore>());
    }
    void TearDown() override { hosts.Uninstall(); }

private:
    HostSet hosts;
};

} // namespace TestHosts
