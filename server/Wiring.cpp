#include "server/Wiring.h"

#include <any>
#include <atomic>
#include <memory>
#include <set>
#include <vector>

#include <pugixml.hpp>

#include "core/Host.h"
#include "damage/AbilityDamageEvaluation.h"
#include "damage/CharacterDamageVariables.h"
#include "damage/DamageHosts.h"
#include "damage/DamageRules.h"
#include "database/schema/CharacterList.h"
#include "handlers/ChatRequests.h"
#include "handlers/OtherServerPackets.h"
#include "handlers/VehicleRequests.h"
#include "handlers/store/TableAccountStore.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "net/NetworkPeer.h"
#include "net/connections/GameServerConnection.h"
#include "physics/MovementCheck.h"
#include "physics/Physics.h"
#include "physics/PhysicsSpawnPointTest.h"
#include "quests/NpcRespawnQuests.h"
#include "quests/QuestInteractionRuntime.h"
#include "quests/QuestItemLimits.h"
#include "quests/QuestMovementRuntime.h"
#include "quests/QuestScenarioTable.h"
#include "scripting/LuaContext.h"
#include "scripting/LuaPluginManager.h"
#include "scripting/LuaVariable.h"
#include "server/CoreHosts.h"
#include "server/NoQuestModelViews.h"
#include "terrain/ModelStorageHost.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainGlobals.h"
#include "terrain/TerrainHosts.h"
#include "terrain/VoxelModel.h"
#include "terrain/instances/NoTerrainInstances.h"
#include "terrain/instances/NpcTickInstances.h"
#include "terrain/instances/TerrainInstance.h"
#include "terrain/objects/EncounterHooks.h"
#include "terrain/objects/PlanetChunkObjects.h"
#include "terrain/objects/TerrainObjectCatalog.h"
#include "terrain/objects/TerrainObjectHosts.h"
#include "terrain/objects/TerrainObjectRegistries.h"
#include "terrain/planet/BiomeTable.h"
#include "terrain/planet/PlanetTerrain.h"
#include "terrain/planet/PlanetTerrainFactory.h"
#include "universe/PlayerShipAbilityStandIn.h"
#include "universe/ShipAbilityStandIn.h"
#include "universe/ShipModuleHost.h"
#include "universe/ShipQueryHost.h"
#include "universe/SpaceMovement.h"
#include "universe/SpaceShipPlayers.h"
#include "universe/SpaceShipRegistry.h"
#include "universe/SpaceShipStore.h"
#include "universe/SpaceTerrainEvents.h"
#include "universe/SpaceTypePicks.h"
#include "universe/StartVehicles.h"
#include "universe/UniversePlayerHost.h"
#include "universe/UniverseStandIns.h"
#include "universe/VehicleHosts.h"
#include "universe/VehicleRiding.h"
#include "universe/VehiclePassage.h"
#include "universe/VehicleStore.h"
#include "universe/VehicleTickPass.h"
#include "universe/store/TableSpaceShipStore.h"
#include "universe/store/TableVehicleStore.h"
#include "world/characters/CharacterBase.h"
#include "world/characters/CharacterStandIns.h"
#include "world/characters/CharacterSummons.h"
#include "world/characters/Entity.h"
#include "world/items/NoDroppedItems.h"
#include "world/items/NoItemStacksInWorld.h"
#include "world/npcs/Npc.h"
#include "world/npcs/NpcHosts.h"
#include "world/npcs/NpcScriptEvents.h"
#include "world/npcs/NpcStandIns.h"
#include "world/npcs/NpcVendors.h"
#include "world/npcs/ai/NpcAiTicks.h"
#include "world/npcs/definitions/DefinitionHosts.h"
#include "world/npcs/definitions/LootTable.h"
#include "world/npcs/definitions/Species.h"
#include "world/players/Friends.h"
#include "world/players/Markers.h"
#include "world/players/PartyHosts.h"
#include "world/players/Player.h"
#include "world/players/PlayerHandOver.h"
#include "world/players/PlayerHosts.h"
#include "world/players/PlayerLootWindow.h"
#include "world/players/PlayerPeers.h"
#include "world/players/PlayerServices.h"
#include "world/players/PlayerStandIns.h"
#include "world/players/SlashCommands.h"
#include "world/players/PlayerTerrainHost.h"
#include "world/players/PlayerTerrainMovement.h"
#include "world/players/PlayerTicks.h"
#include "world/players/store/TableDiscoveryAccounts.h"
#include "world/players/store/TableExplorationStore.h"
#include "world/players/store/TablePlayerStore.h"
#include "world/players/store/TableSocialStore.h"

namespace {

// The NPCs' script events and saved script values, forwarded to the calling worker's plugins
// and the stored-value reader.
class NpcScripts final : public NpcScriptHost {
public:
    void CallNpcEvent(const SharedPointer<NPC_t>& npc, const char* eventName,
                      std::span<const uint64_t> seeds) override {
        const TIME now = TIME::Now();
        size_t next = 0;
        for (auto& [id, plugin] : LuaPluginManager::ForThisThread().Plugins()) {
            const uint64_t seed = seeds.empty() ? 0 : seeds[std::min(next++, seeds.size() - 1)];
            plugin->Call(eventName, seed, now, 0, [&](LuaContext& context) {
                SharedPointer<LuaContext::Object_t> object(new Lua::CharacterObject(std::any(npc)));
                return std::vector<LuaArgument_t>{LuaArgument_t::Handle(context.AddObject(object))};
            });
        }
    }
    bool IsStoredValue(std::span<const uint8_t> bytes) override {
        Network::CBuffer_t in(bytes.data(), bytes.size());
        return LuaVariableStored::CreateFromBuffer(in) && in.remaining == 0;
    }
};

// The damage evaluation: what it reads of players, forwarded to the player object (rays see
// models as the player sees them, its weapon type gives its role and talent ranks).
class PlayerDamageView final : public DamageCharacterHost {
public:
    double SweepThroughTerrain(const SharedPointer<CharacterBase>& viewer, Terrain& terrain,
                               const CollisionRay<double>& ray, double length, TIME time,
                               const PhaseSet_t& phases, uint64_t instanceId, bool holdChunkLocks) override {
        const SharedPointer<Player_t> player(viewer);
        Terrain::Cell_t cell{};
        uint8_t face = 0;
        Terrain::BlockDataType block = 0;
        Physics::ChunkLockHolder_t holder;
        const double travelled =
            Physics::SweepThroughTerrain(terrain, ray, 0.0, length, Physics::CollectBlockBoxes, cell, face, block,
                                         player, time, phases, instanceId, holdChunkLocks, &holder);
        holder.lock.reset();
        return travelled;
    }
    // The evaluation runs under the locks of the characters it reads, the player's among them.
    bool GetAbilityWeaponType(const CharacterBase& character, const Ability& ability,
                              std::string& weaponType) override NO_THREAD_SAFETY_ANALYSIS {
        const auto* player = dynamic_cast<const Player_t*>(&character);
        return player && player->HasAbility(ability, weaponType);
    }
    uint8_t GetTalentRank(const CharacterBase& character, uint64_t talentId) override NO_THREAD_SAFETY_ANALYSIS {
        const auto* player = dynamic_cast<const Player_t*>(&character);
        const ItemWeapon::WeaponType_t* weapon = player ? player->GetWeaponType() : nullptr;
        if (!weapon)
            return 0;
        const auto& ranks = player->abilityState.Get().TalentRanksOf(weapon->name);
        auto rank = ranks.find(talentId);
        return rank == ranks.end() ? 0 : rank->second;
    }
    // NPC roles, followers and masters come with the NPC rules; a player's role is its weapon's.
    void FillTargetFacts(const CharacterBase& candidate, const CharacterBase*,
                         NpcAbility_t::CandidateFacts_t& facts) override NO_THREAD_SAFETY_ANALYSIS {
        const auto* player = dynamic_cast<const Player_t*>(&candidate);
        const ItemWeapon::WeaponType_t* weapon = player ? player->GetWeaponType() : nullptr;
        if (!weapon)
            return;
        facts.hasRole = true;
        facts.role = weapon->role;
        facts.ranged = weapon->ranged;
    }
};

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

// Dungeon encounters: the hooks' script calls go to the calling thread's plugin set; the
// characters, the encounter and the terrain are wrapped for the scripts here, where their
// types are known.
class EncounterScripts final : public EncounterScriptHost {
public:
    std::pair<uint64_t, std::string> ParseFunctionName(const std::string& reference, uint64_t defaultPlugin) override {
        return LuaPluginManager::ParseFunctionName(reference, defaultPlugin);
    }
    bool HasPlugin(uint64_t id) override { return LuaPluginManager::ForThisThread().FindPlugin(id) != nullptr; }
    void CallCharacterFunction(uint64_t plugin, const std::string& function, uint64_t seed, TIME time,
                               const EncounterInstanceHost::Character_t& character,
                               const SharedPointer<TerrainInstance>& instance, uint64_t index,
                               const std::vector<EncounterInstanceHost::Character_t>& characters,
                               const SharedPointer<Terrain>& terrain, Actions_t& actions) override {
        LuaPlugin* script = LuaPluginManager::ForThisThread().FindPlugin(plugin);
        if (!script) return;
        std::vector<SharedPointer<LuaContext::Object_t>> all;
        for (const auto& c : characters) all.push_back(WrapCharacter(c));
        SharedPointer<LuaContext::Object_t> terrainObject;
        if (terrain) terrainObject = SharedPointer<LuaContext::Object_t>(new LuaContext::TerrainObjectOf<Terrain>(terrain));
        script->CallPluginFunction(function, seed, time, WrapCharacter(character), WrapEncounter(instance, index), all,
                                   terrainObject, actions);
    }
    bool CallEncounterFunction(uint64_t plugin, const std::string& function, uint64_t seed, TIME time,
                               const SharedPointer<TerrainInstance>& instance, uint64_t index,
                               Actions_t& actions) override {
        LuaPlugin* script = LuaPluginManager::ForThisThread().FindPlugin(plugin);
        return script && script->CallPluginFunction(function, seed, time, WrapEncounter(instance, index), actions);
    }

private:
    static SharedPointer<LuaContext::Object_t> WrapCharacter(const EncounterInstanceHost::Character_t& character) {
        if (const auto* peer = std::any_cast<SharedPointer<NetworkPeer>>(&character))
            return SharedPointer<LuaContext::Object_t>(new Lua::CharacterObject(*peer));
        return SharedPointer<LuaContext::Object_t>(new Lua::CharacterObject(character));
    }
    static SharedPointer<Lua::EncounterObject> WrapEncounter(const SharedPointer<TerrainInstance>& instance,
                                                             uint64_t index) {
        return SharedPointer<Lua::EncounterObject>(new Lua::EncounterObject(std::any(instance), index));
    }
};

// Every installed implementation, owned here from InstallHosts to UninstallHosts; each entry
// uninstalls its host before the object goes.
struct Installed_t {
    std::vector<std::shared_ptr<void>> objects;
    std::vector<void (*)()> uninstalls;
};
Installed_t& Installed() {
    static Installed_t installed;
    return installed;
}

template <class Interface>
void Uninstall() {
    Host<Interface>::Install(nullptr);
}

/// Keeps `object` alive and installs it as the host of each of `Interfaces`; returns it.
template <class... Interfaces, class Implementation>
std::shared_ptr<Implementation> InstallAs(std::shared_ptr<Implementation> object) {
    (Host<Interfaces>::Install(object.get()), ...);
    (Installed().uninstalls.push_back(&Uninstall<Interfaces>), ...);
    Installed().objects.push_back(object);
    return object;
}

// The hosts that work on the world's tables, which open after the hosts are installed: until
// the database phase attaches them, the store finds nothing and writes nothing.
struct StoreHosts_t {
    std::shared_ptr<Database::TableSpaceShipStore> ships;
    std::shared_ptr<Database::TableVehicleStore> vehicles;
    std::shared_ptr<Database::TablePlayerStore> players;
    std::shared_ptr<Database::TableExplorationStore> exploration;
    std::shared_ptr<Database::TableDiscoveryAccounts> discoveryAccounts;
    std::shared_ptr<Database::TableSocialStore> social;
    std::shared_ptr<Database::TableAccountStore> accounts;
};
StoreHosts_t g_store;

// The talent and buff changes a player's interval keys collected become the damage rules'
// deferred actions.
class DamageRuleCollectedChanges final : public CollectedChangeHost {
public:
    std::function<void()> ToAction(const ModifyValueTalentBuffDesc_t& record,
                                   const SharedPointer<CharacterBase>& character) override {
        return AbilityDamageEvaluation::ToFunction(record, character);
    }
};

// A player who gets into a vehicle loses its running cast as any interruption ends it.
class PlayerRiderCasts final : public VehicleRiderCastHost {
public:
    SharedPointer<NetworkPacket> AbortCast(Player_t& player) override {
        const SharedPointer<Player_t> self = player.SharedFromThis();
        self->GetMutex().AssertHeld();
        return Player_t::AbortCast(self, false);
    }
};

} // namespace

void InstallHosts() {
    // --- the store: accounts, characters, the social rows, the terrains' exploration records,
    // LAN discovery accounts (the ship and vehicle stores are installed with their registries) ---
    g_store.players = InstallAs<PlayerStore>(std::make_shared<Database::TablePlayerStore>());
    g_store.exploration = InstallAs<ExplorationStore>(std::make_shared<Database::TableExplorationStore>());
    g_store.discoveryAccounts = InstallAs<DiscoveryAccounts>(std::make_shared<Database::TableDiscoveryAccounts>());
    g_store.social = InstallAs<SocialStore>(std::make_shared<Database::TableSocialStore>());
    g_store.accounts = InstallAs<AccountStore, CharacterListStore>(std::make_shared<Database::TableAccountStore>());
    InstallAs<PartyShipsHost>(std::make_shared<SpaceShipParties>());
    InstallAs<PartyInstanceHost>(std::make_shared<NoPartyInstances>());

    // --- connections and server links: the player objects behind them --------------------
    InstallAs<PeerHost>(std::make_shared<PlayerPeers>());
    InstallAs<CharacterTransferHost>(std::make_shared<PlayerTransferLinks>());
    InstallAs<LinkedPlayerHost, PlayerLinkHost>(std::make_shared<OtherServerLinks>());

    // --- entities and characters ---------------------------------------------------------
    InstallAs<PlayerEntityHost>(std::make_shared<PlayerEntities>());
    InstallAs<QuestAreaHost>(std::make_shared<NoQuestAreas>());
    InstallAs<CombatHost>(std::make_shared<NoBuffDamage>());
    InstallAs<CombatStateHost>(std::make_shared<UnbuiltCombatState>());

    // --- what players and character creation need of ships, quests, friends, experience ---
    InstallAs<PlayerShipsHost, Database::StarterShipHost>(std::make_shared<SpaceShipPlayers>());
    InstallAs<PlayerQuestsHost>(std::make_shared<NoQuestRuntime>());
    InstallAs<QuestRefreshHost>(std::make_shared<NoQuestRefresh>());
    InstallAs<PlayerFriendsHost>(std::make_shared<LiveFriendLists>());
    InstallAs<PlayerExperienceHost>(std::make_shared<NoExperience>());
    InstallAs<CharacterEventHost>(std::make_shared<NoCharacterEvents>());
    InstallAs<ChatCommandHost>(std::make_shared<PlayerChatCommandOwners>());
    InstallAs<UniverseTimeHost>(std::make_shared<UniverseTimeForChat>());
    InstallAs<PlayerValueScriptHost>(std::make_shared<NoValueScripts>());
    InstallAs<CraftingHost>(std::make_shared<NoRecipes>());
    InstallAs<PlayerShipAbilityHost>(std::make_shared<NoPlayerShipAbilities>());
    InstallAs<Database::StartItemsHost>(std::make_shared<PlayerStartItems>());

    // --- the terrain world and physics: what chunks hold and how players see models ---------
    InstallAs<ChunkItemStackHost>(std::make_shared<NoItemStacksInWorld>());
    InstallAs<ChunkVehicleHost>(std::make_shared<TerrainVehicles>());
    InstallAs<TerrainInstanceHost>(std::make_shared<NoTerrainInstances>());
    InstallAs<ModelItemHost>(std::make_shared<ItemTableModelItems>());
    InstallAs<Physics::QuestModelViewHost>(std::make_shared<NoQuestModelViews>());

    // --- spawning into chunks: the summoners' limits, kept by the characters ----------------
    InstallAs<SummonHost>(std::make_shared<CharacterSummons>());

    // --- the terrain's spawn search: whether a box stands, answered by physics --------------
    InstallAs<SpawnPointTestHost>(std::make_shared<Physics::PhysicsSpawnPointTest>());

    // --- the players' hunger tick: collected talent and buff changes, by the damage rules ----
    InstallAs<CollectedChangeHost>(std::make_shared<DamageRuleCollectedChanges>());

    // --- the players' movement reports: replayed by the players' movement check -------------
    InstallAs<MovementCheckHost>(std::make_shared<PlayerMovementCheck>());

    // --- the players' flight in space: replayed by the universe, owner of vehicles and ships -
    InstallAs<PlayerSpaceMovementHost>(std::make_shared<SpaceMovementCheck>());
    InstallAs<PlayerVehiclePassageHost>(std::make_shared<VehiclePassage>());

    // --- the terrain world's players: chunk answers, viewers, sending to players ------------
    InstallAs<TerrainPlayerHost>(std::make_shared<PlayerTerrainHost>());

    // --- the core: thread contexts, the world save, "server.info", shutdown announcements ---
    InstallAs<QueueThreadMemoryHost>(std::make_shared<GameThreadMemory>());
    InstallAs<WorldSaveHost>(std::make_shared<WorldSaveParts>());
    InstallAs<ServerInfoHost>(std::make_shared<ServerInfoCounters>());
    InstallAs<ShutdownAnnouncerHost>(std::make_shared<ChatShutdownAnnouncer>());

    // --- what the item loader and the quest items need of NPCs, loot and quests -----------
    InstallAs<SpawnVariationHost>(std::make_shared<SpeciesSpawnVariations>());
    InstallAs<LootListHost>(std::make_shared<LootListReader>());
    InstallAs<QuestStateHost>(std::make_shared<PlayerAcceptedQuests>());

    // --- planet generation: biome names of the terrain globals ----------------------------
    InstallAs<BiomeNamesHost>(std::make_shared<BiomeTableNames>());

    // --- the builders the store hands the stored ship and vehicle records to -----------------
    InstallAs<Database::SpaceShipBuilderHost>(std::make_shared<SpaceShipBuilder>());
    InstallAs<Database::VehicleBuilderHost>(std::make_shared<StoredVehicleBuilder>());

    // --- the ship registry's loads and saves: the ship table ----------------------------------
    g_store.ships = InstallAs<SpaceShipStoreHost>(std::make_shared<Database::TableSpaceShipStore>());

    // --- the vehicle registry's loads and saves of the players' vehicles: the vehicle table ----
    g_store.vehicles = InstallAs<VehicleStoreHost>(std::make_shared<Database::TableVehicleStore>());

    // --- what the player's inventory and item moves need of quests and NPC vendors ----------
    InstallAs<QuestItemLimits>(std::make_shared<NoQuestItemLimits>());
    InstallAs<VendorHost>(std::make_shared<NoVendors>());
    InstallAs<ModelStorageHost>(std::make_shared<NoModelStorage>());
    InstallAs<ShipModuleHost>(std::make_shared<SpaceShipModules>());

    // --- what the ability rules need of ships: whether a player may lower talent ranks aboard
    // its own ship ---------------------------------------------------------------------------
    InstallAs<OwnShipPresenceHost>(std::make_shared<SpaceShipPresence>());

    // --- the damage evaluation: its formula variables read characters, ships, buffs and
    // talents; what it reads of players -----------------------------------------------------
    InstallAs<AbilityDamageVariableHost>(std::make_shared<CharacterDamageVariables>());
    InstallAs<DamageCharacterHost>(std::make_shared<PlayerDamageView>());

    // --- what the damage evaluation asks of spaceships ---------------------------------------
    InstallAs<ShipQueryHost>(std::make_shared<SpaceShipQueries>());

    // --- what the ship combat events (casts, postponed hits, projectiles) hand to the ships'
    // damage rules when they fall due ------------------------------------------------------
    InstallAs<ShipAbilityHost>(std::make_shared<NoShipAbilities>());

    // --- the universe: the types sector generation picks and the
    // tick events that keep a space object's terrain running ------------------------------
    InstallAs<SpaceTypePickHost>(std::make_shared<SpaceTypeTablePicks>(PlanetTypeTables::Get()));
    InstallAs<SpaceTerrainEventHost>(std::make_shared<SpaceTerrainEvents>());

    // --- the players' terrain cache and placement: terrains of locations, vehicles, the sectors'
    // lists of players, instances' players, ends of model interactions (finished teleports) -----
    InstallAs<PlayerUniverseHost>(std::make_shared<UniverseForPlayers>());
    InstallAs<PlayerVehicleHost>(std::make_shared<PlayerVehicles>());
    InstallAs<InstancePlayersHost>(std::make_shared<NoInstancePlayers>());

    // --- the vehicles in space: their stripe locks, places and information for the sectors' cells
    InstallAs<SpaceVehicleHost>(std::make_shared<SpaceVehicles>());

    // --- what the species and loot definitions read of the terrain objects: their biomes and
    // dungeons -------------------------------------------------------------------------------
    InstallAs<TerrainObjectCatalogHost>(std::make_shared<TerrainObjectRegistryCatalog>());

    // --- what the terrain-object readers look up of items and species ---------------------------
    InstallAs<TerrainObjectDefinitionHost>(std::make_shared<ObjectDefinitionLookups>());

    // --- dungeon encounter hooks: the scripts they call and the terrain instances they run in ---
    InstallAs<EncounterScriptHost>(std::make_shared<EncounterScripts>());
    InstallAs<EncounterInstanceHost>(std::make_shared<NoEncounterInstances>());

    // --- the terrains of planets and moons, made when a planet's terrain is first needed -------
    InstallAs<PlanetTerrainFactoryHost>(std::make_shared<PlanetTerrains>());

    // --- NPCs: their chunks, the character rules' questions, the terrain instances they belong
    // to, their script events and saved values -------------------------------------------------
    InstallAs<ChunkNpcHost, NpcHost, NpcObserverHost, NpcCauserHost, NpcQuestInteractionHost, NpcChunkMoveHost>(
        std::make_shared<WorldNpcs>());
    InstallAs<NpcTickHost>(std::make_shared<NpcAiTicks>());
    InstallAs<NpcInstanceHost>(std::make_shared<NoNpcInstances>());
    InstallAs<NpcTickInstanceHost>(std::make_shared<NoNpcTickInstances>());
    InstallAs<NpcScriptHost>(std::make_shared<NpcScripts>());

    // --- what NPCs read of the quests while they describe themselves to a player: definitions,
    // placement and the player's progress ------------------------------------------------------
    InstallAs<NpcQuestDefinitionHost>(std::make_shared<NoNpcQuestDefinitions>());
    InstallAs<NpcQuestProgressHost>(std::make_shared<NoNpcQuestProgress>());
    // ... and what a corpse asks of them before it respawns
    InstallAs<NpcKillObjectiveHost>(std::make_shared<NoNpcKillObjectives>());
    InstallAs<NpcQuestNeedHost>(std::make_shared<NoNpcQuestNeeds>());

    // --- what an interaction request asks beyond loot, conversations and quest interactions (the
    // NPCs' own): boarding vehicles ---------------------------------------------------------------
    InstallAs<VehicleBoardingHost>(std::make_shared<VehicleBoarding>());
    InstallAs<VehicleRiderCastHost>(std::make_shared<PlayerRiderCasts>());

    // --- the quest runtime as NPC quest interactions reach it, and the cast completion of the
    // ability such an interaction names ------------------------------------------------------------
    InstallAs<QuestInteractionRuntime>(std::make_shared<NoQuestInteractionRuntime>());
    InstallAs<QuestMovementRuntime>(std::make_shared<NoQuestMovementRuntime>());
    InstallAs<PlayerCastCompletionHost>(std::make_shared<NoPlayerCastCompletion>());
    InstallAs<AbilityDamageHost>(std::make_shared<NoAbilityDamage>());
    InstallAs<AbilitySpawnHost>(std::make_shared<NoAbilitySpawns>());
    InstallAs<AbilityScriptHost>(std::make_shared<NoAbilityScripts>());

    // --- the terrains' NPC tick beside the NPCs' think step: its passes over item stacks,
    // vehicles, instances, effects and the generation ahead of the players -------------------------
    // The vehicles settle in the NPC tick; its other passes wait for their subsystems.
    InstallAs<NpcTickPassHost>(std::make_shared<VehicleTickPass>(std::make_shared<NoNpcTickPasses>()));

    // --- the sectors' cells and tick: the item stacks in space, the ships' own tick and
    // unloading --------------------------------------------------------------------------------
    InstallAs<SectorShipTickHost>(std::make_shared<KeptShipTicks>());
    InstallAs<ShipArrivalHost>(std::make_shared<NoShipArrivalHandling>());
    InstallAs<SpaceDroppedItemHost>(std::make_shared<NoSpaceDroppedItems>());

    // --- the players' terrain edits: where a yield that fits no bag would be laid down ---------
    InstallAs<DroppedItemHost>(std::make_shared<NoDroppedItems>());

    // --- a removed teleporter model: the players' teleporter markers ------------------------
    InstallAs<TeleporterMarkerHost>(std::make_shared<PlayerTeleporterMarkers>());

    // --- LAN discovery: whether a character plays here ------------------------------------
    InstallAs<DiscoveryPlayers>(std::make_shared<OnlineCharacterKeys>());

    // --- visitors from other servers: a start planet of their species --------------------
    InstallAs<StartPlanetHost>(std::make_shared<UniverseStartPlanets>());

    // --- character creation: the start vehicles parked in a new character's ship ------------
    InstallAs<StartVehiclesHost>(std::make_shared<StartVehicles>());

    // --- what characters ask of the damage rules: ability areas and lines of sight ----------
    InstallAs<DamageRulesHost>(std::make_shared<DamageRules>());

    // --- loot models: what a player takes and the loot window it is shown ----------------------
    InstallAs<ModelLootHost>(std::make_shared<PlayerModelLoot>());

    // --- planet generation: the scenario entries the quest step leaves for the quest runtime,
    // and the terrain objects a chunk's content lists and its sections build -----------------
    InstallAs<QuestScenarioTable>(std::make_shared<QuestScenarioEntries>());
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
    g_store.social->AttachTables(tables);
    g_store.accounts->AttachTables(tables);
}

void UninstallHosts() {
    Installed_t& installed = Installed();
    for (void (*uninstall)() : installed.uninstalls)
        uninstall();
    installed.uninstalls.clear();
    installed.objects.clear();
    g_store = {};
}
