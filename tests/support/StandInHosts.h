#pragma once
// The hosts of the player world as start-up installs them (server/Wiring.cpp): the real player
// objects behind connections, entities and hand-overs, and the stand-ins of the subsystems
// that are not built, those the item loader and quest items ask included. The links to other
// game servers (handlers/) answer nothing here unless the program installs its own, and thread
// contexts are made with empty slots (tests/support/CoreTestHosts.h). A test program registers
// the environment once; a test replaces one host for its own duration with ScopedHost.
#include <gtest/gtest.h>

#include "core/Host.h"
#include "quests/QuestItemLimits.h"
#include "quests/QuestMovementRuntime.h"
#include "terrain/ModelStorageHost.h"
#include "terrain/Terrain.h"
#include "universe/PlayerShipAbilityStandIn.h"
#include "universe/ShipModuleHost.h"
#include "tests/support/CoreTestHosts.h"
#include "universe/SpaceShipPlayers.h"
#include "universe/SpaceShipStore.h"
#include "universe/Universe.h"
#include "universe/UniverseStandIns.h"
#include "universe/VehicleHosts.h"
#include "universe/VehicleStore.h"
#include "world/characters/CharacterStandIns.h"
#include "world/npcs/NpcStandIns.h"
#include "world/npcs/definitions/DefinitionHosts.h"
#include "world/npcs/NpcVendors.h"
#include "world/players/Friends.h"
#include "world/players/PartyHosts.h"
#include "world/players/store/TableSocialStore.h"
#include "world/players/PlayerHandOver.h"
#include "world/players/PlayerHosts.h"
#include "world/players/PlayerPeers.h"
#include "world/players/PlayerServices.h"
#include "world/players/PlayerStandIns.h"
#include "world/players/SlashCommands.h"

namespace TestHosts {

/// Links to other game servers that carry nothing.
/// A ship table without rows: no ship is loaded, saves write nothing.
class NoStoredShips final : public SpaceShipStoreHost {
public:
    bool LoadSpaceShip(uint64_t) override { return false; }
    void LoadSpaceShipsOfPlayer(uint64_t, uint64_t) override {}
    bool SaveSpaceShip(const Database::ShipRecord_t&) override { return false; }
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
    void ApplyAtomicPlayerActions(const SharedPointer<NetworkPeer>&, std::span<const uint8_t>) override {}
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

class StandInHostsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        Host<PeerHost>::Install(&peers);
        Host<CharacterTransferHost>::Install(&transfers);
        Host<LinkedPlayerHost>::Install(&links);
        Host<PlayerLinkHost>::Install(&links);
        Host<PlayerEntityHost>::Install(&entities);
        Host<NpcHost>::Install(&npcs);
        Host<NpcObserverHost>::Install(&npcs);
        Host<QuestAreaHost>::Install(&questAreas);
        Host<CombatHost>::Install(&combat);
        Host<PlayerShipsHost>::Install(&ships);
        Host<ShipArrivalHost>::Install(&shipArrivals);
        Host<Database::StarterShipHost>::Install(&ships);
        Host<SpaceShipStoreHost>::Install(&shipRows);
        Host<VehicleStoreHost>::Install(&vehicleRows);
        Host<PlayerQuestsHost>::Install(&quests);
        Host<QuestRefreshHost>::Install(&questRefresh);
        Host<QuestMovementRuntime>::Install(&questMovement);
        Host<PlayerFriendsHost>::Install(&friends);
        Host<PlayerExperienceHost>::Install(&experience);
        Host<CharacterEventHost>::Install(&characterEvents);
        Host<ChatCommandHost>::Install(&chatCommands);
        Host<PlayerValueScriptHost>::Install(&valueScripts);
        Host<CraftingHost>::Install(&recipes);
        Host<PlayerShipAbilityHost>::Install(&playerShipAbilities);
        Host<AbilityDamageHost>::Install(&abilityDamage);
        Host<AbilitySpawnHost>::Install(&abilitySpawns);
        Host<AbilityScriptHost>::Install(&abilityScripts);
        Host<Database::StartItemsHost>::Install(&startItems);
        Host<QuestStateHost>::Install(&heldQuests);
        Host<SpawnVariationHost>::Install(&spawnVariations);
        Host<LootListHost>::Install(&lootLists);
        Host<QueueThreadMemoryHost>::Install(&threadMemory);

        // The inventory's quest-item limits and the vendors of the item moves.
        Host<QuestItemLimits>::Install(&questItemLimits);
        Host<VendorHost>::Install(&vendors);
        Host<NpcCauserHost>::Install(&npcs);
        Host<ModelStorageHost>::Install(&modelStorage);
        Host<ShipModuleHost>::Install(&shipModules);

        Host<OwnShipPresenceHost>::Install(&shipsAboard);

        Host<PlayerUniverseHost>::Install(&universe);
        Host<PlayerVehicleHost>::Install(&vehicles);

        Host<SocialStore>::Install(&socialStore);
        Host<PartyShipsHost>::Install(&partyShips);
        Host<PartyInstanceHost>::Install(&partyInstances);
    }

private:
    PlayerPeers peers;
    PlayerTransferLinks transfers;
    NoLinks links;
    PlayerEntities entities;
    NoNpcs npcs;
    NoQuestAreas questAreas;
    NoBuffDamage combat;
    SpaceShipPlayers ships;
    NoShipArrivalHandling shipArrivals;
    NoStoredShips shipRows;
    NoStoredVehicles vehicleRows;
    NoQuestRuntime quests;
    NoQuestRefresh questRefresh;
    NoQuestMovementRuntime questMovement;
    LiveFriendLists friends;
    NoExperience experience;
    NoCharacterEvents characterEvents;
    PlayerChatCommandOwners chatCommands;
    NoValueScripts valueScripts;
    NoRecipes recipes;
    NoPlayerShipAbilities playerShipAbilities;
    NoAbilityDamage abilityDamage;
    NoAbilitySpawns abilitySpawns;
    NoAbilityScripts abilityScripts;
    PlayerStartItems startItems;
    PlayerAcceptedQuests heldQuests;
    SpeciesSpawnVariations spawnVariations;
    LootListReader lootLists;
    EmptyThreadMemory threadMemory;

    NoQuestItemLimits questItemLimits;
    NoVendors vendors;
    NoModelStorage modelStorage;
    SpaceShipModules shipModules;

    SpaceShipPresence shipsAboard;

    UniverseWithoutSectors universe;
    Database::TableSocialStore socialStore; // no tables: parties, friends and markers store nothing
    SpaceShipParties partyShips;
    NoPartyInstances partyInstances;
    PlayerVehicles vehicles;
};

} // namespace TestHosts
