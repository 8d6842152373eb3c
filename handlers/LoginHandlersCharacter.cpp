// The character login: a logged-in account's character enters the world (type 16), and what the
// client is sent to start playing.
#include "handlers/LoginHandlers.h"

#include <optional>
#include <set>
#include <vector>

#include "core/Host.h"
#include "core/JobManager.h"
#include "core/Mutex.h"
#include "core/ServerInfo.h"
#include "core/Settings.h"
#include "core/StoredEnums.h"
#include "core/TickEvent.h"
#include "handlers/AccountStore.h"
#include "handlers/RelayedRequests.h"
#include "net/NetworkPacket.h"
#include "net/PlayerNetworkData.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/MovementPackets.h"
#include "net/packets/PacketHandlers.h"
#include "net/packets/UniversePackets.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainPresence.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainSpawnSearch.h"
#include "terrain/TerrainTypes.h"
#include "terrain/planet/PlanetType.h"
#include "universe/SpaceShip.h"
#include "universe/SpaceShipType.h"
#include "universe/StartVehicles.h"
#include "universe/Universe.h"
#include "universe/Vehicle.h"
#include "world/npcs/definitions/Species.h"
#include "world/players/Markers.h"
#include "world/players/Party.h"
#include "world/players/Player.h"
#include "world/players/PlayerNames.h"
#include "world/players/PlayerPackets.h"
#include "world/players/PlayerSessionLog.h"
#include "terrain/TerrainHosts.h"
#include "world/players/PlayerHosts.h"
#include "world/players/PlayerCrafting.h"
#include "world/players/PlayerProfessionAbility.h"
#include "world/players/PlayerProfessions.h"
#include "world/players/PlayerValues.h"
#include "world/players/SlashCommands.h"
#include "world/players/PlayerTerrainCache.h"

namespace {

/// Send queue of every answer of the character login.
constexpr int kCharacterLoginQueue = 2;
/// The completion code: everything the client needs to start has been sent.
constexpr uint32_t kCodeWorldEntered = 23;
/// The connection is not at character selection.
constexpr uint32_t kCodeNotAtSelection = Player_t::kEnterNotAtSelection;
/// A character that is still leaving the world elsewhere is tried this many times again.
constexpr uint32_t kMaxEntryRetries = 2;
constexpr uint32_t kEntryRetryDelayMs = 1000;
/// The achievement event of the character's level, raised at every login.
constexpr const char* kLevelEvent = "Character.Level";
/// The save timer runs every 5 s; `Player_t::SaveTickDue` says which run saves.
constexpr int32_t kSaveTimerIntervalMs = 5000;
/// The search for the player's standing place: the box of a character, the cells around it and
/// the probe box the movement test uses; the options: enclosed space allowed, the chunk content
/// asked first, hazards avoided, the height kept above the ground.
constexpr VECTOR3<double> kStandingHalfExtents{0.21875, 0.9375, 0.21875};
constexpr VECTOR3<double> kStandingProbe{0.2, 0.4, 0.2};
const TerrainRecords::Cell_t kStandingBoxCells{1, 4, 1};
constexpr uint16_t kStandingSearchFlags = SpawnSearchFlags::AllowEnclosedSpace |
                                          SpawnSearchFlags::AskChunkContentFirst | SpawnSearchFlags::AvoidHazards |
                                          SpawnSearchFlags::KeepHeightOnGround;

void SendLoginCode(const SharedPointer<Player_t>& player, uint32_t code, int32_t requestId) {
    SharedPointer<NetworkPacket> packet(new NetworkPacketErrorCode(SharedPointer<NetworkPeer>(player), code, requestId,
                                                                   PacketIds_t{-1, player->GetRecipientId()}));
    NetworkPacket::Send(packet, SharedPointer<NetworkPeer>(player), kCharacterLoginQueue);
}

// The character is still leaving the world elsewhere: the request that runs on this thread is
// queued again a second later, at most twice; then, or without such a request, code 51.
void RetryOrRefuse(const SharedPointer<Player_t>& player, int32_t requestId, uint32_t& retries) {
    SharedPointer<QueueJob> job = GetQueueThreadMemory().currentJob;
    if (job && ++retries <= kMaxEntryRetries) {
        JobManager::AddNewJob(EQueuePriority::Normal, job, kEntryRetryDelayMs);
        return;
    }
    SendLoginCode(player, Player_t::kEnterAlreadyOnline, requestId);
}

/// The vehicle a character sat in when it left, as the login finds it: the id it still names
/// (none: it rode nothing) and, while the vehicle exists, its place then.
struct RiddenVehicle_t {
    uint64_t id = Player_t::kNone;
    SharedPointer<Vehicle> vehicle;
    uint32_t state = Vehicle::OnTerrain;
    SpaceLocationKey location{};
    UniversePositionHighPrecision_t position{};
    /// In space or near a space object the player takes the vehicle's place in the universe and
    /// stands on no terrain.
    bool PlacesPlayer() const {
        return vehicle && (state == Vehicle::FreeSpace || state == Vehicle::NearSpaceObject);
    }
};

// The vehicle the player still names: the world information places the client by it (its place
// in space, or the rider's position on the vehicle's terrain) and turns it as the vehicle.
void PlaceByRiddenVehicle(Player_t& player, NetworkPacketWorldInfo& info, SpaceLocationKey& current,
                          RiddenVehicle_t& ridden) REQUIRES(player.GetMutex()) {
    ridden.id = player.GetInteractionObjectID();
    if (ridden.id == Player_t::kNone)
        return;
    info.flags |= NetworkPacketWorldInfo::kInVehicle;
    ridden.vehicle = Vehicle::GetVehicle(ridden.id);
    if (!ridden.vehicle)
        return;
    const Vehicle& vehicle = *ridden.vehicle;
    LOCK stripe(vehicle.GetMutex());
    ridden.state = vehicle.state;
    ridden.location = vehicle.GetLocationKey();
    ridden.position = vehicle.position;
    if (!ridden.PlacesPlayer()) {
        player.positionRecord->position = vehicle.position.ToVECTOR3();
        return;
    }
    if (vehicle.state == Vehicle::FreeSpace) {
        current = kFreeSpaceLocationKey;
        info.flags |= NetworkPacketWorldInfo::kVehicleInSpace;
    } else {
        current = ridden.location;
        info.flags |= NetworkPacketWorldInfo::kVehicleInLocation;
    }
    info.currentSector = vehicle.position.GetSectorCoordinates();
    info.offsetInSector = vehicle.position.GetSectorOffset();
    info.rotation = vehicle.GetRotation().ToFloat();
}

// The world information: the player's stored and current place, the world and the player's
// identity. Under the player's lock.
SharedPointer<NetworkPacketWorldInfo> BuildWorldInfo(const SharedPointer<Player_t>& player, int32_t requestId,
                                                     RiddenVehicle_t& ridden) REQUIRES(player->GetMutex()) {
    PlayerNetworkData_t* network = player->GetNetworkData();
    SharedPointer<NetworkPacketWorldInfo> info(new NetworkPacketWorldInfo(
        PacketIds_t{network ? network->GetNextPacketId() : -1, player->GetRecipientId()},
        SharedPointer<NetworkPeer>(player), NetworkPacketWorldInfo::kType, requestId));
    const PlayerPosition_t& where = *player->positionRecord;
    const bool aboardShip = where.locationKind == 1;
    SpaceLocationKey current = where.spaceLocation;
    info->storedSector = aboardShip ? VECTOR3<int64_t>{} : where.spaceLocation.x;
    info->currentSector = info->storedSector;
    info->shipType = ~uint64_t{0};
    if (const auto* ship = dynamic_cast<const SpaceShip*>(where.ship.get()); aboardShip && ship) {
        LOCK hold(ship->GetMutex());
        const double now = Universe::GetUniverseTime();
        current = ship->GetSpaceObjectAddressAt(now);
        info->shipType = ship->typeId;
        // A ship in free space outside any course: the client places it by its own position.
        if (ship->GetStateAt(now) == ESpaceShipState::FreeSpace) {
            info->flags |= NetworkPacketWorldInfo::kShipInFreeSpace;
            const UniversePositionHighPrecision_t position = ship->GetPositionAt(now);
            info->currentSector = position.GetSectorCoordinates();
            info->offsetInSector = position.GetSectorOffset();
        }
    }
    info->rotation = where.movementDelta;
    PlaceByRiddenVehicle(*player, *info, current, ridden);
    info->storedObjectIndex = where.spaceLocation.y;
    info->currentObjectIndex = current.y;
    info->currentKeySector = current.x;
    info->universeTimeMs = Universe::GetUniverseTimeMs();
    info->position = where.position;
    info->velocity = where.movementDelta;
    info->flags |= uint16_t((uint32_t(player->gameMode) & 7) << NetworkPacketWorldInfo::kGameModeShift);
    if (ServerSettings::Config().allowShuttleOnAllPlanets)
        info->flags |= NetworkPacketWorldInfo::kShuttleOnAllPlanets;
    if (player->presence.otherAccount)
        info->flags |= NetworkPacketWorldInfo::kOtherAccount;
    info->worldSeed = Universe::GetWorldSeed();
    info->terrainInstance = where.terrainInstanceId;
    info->characterId = player->characterId;
    info->token = player->characterKey;
    info->localQuestSourceId = player->linkNumber;
    info->clientSettings = player->save.clientSettings;
    info->serverIdentifier = GetServerPoolIdentity().id;
    for (const auto& [id, server] : player->links.otherServers)
        info->otherServers.push_back({id, server.first, server.second});
    return info;
}

// The species' start vehicles that a character lacks are made in each of its ships.
void CreateMissingStartVehicles(uint64_t characterId, uint64_t speciesId) {
    SharedPointer<const Species> found = Species::GetSpecies(speciesId);
    const auto* species = dynamic_cast<const PlayableSpecies*>(found.get());
    if (!species)
        return;
    for (const SharedPointer<SpaceShip>& ship : SpaceShip::GetSpaceShipsOfPlayer(characterId)) {
        SharedPointer<const SpaceShipType> type = SpaceShipType::GetSpaceShipType(ship->typeId);
        if (!type)
            continue;
        Host<CharacterListStore>::Get().Commit([&](DatabaseWriteTransaction& transaction) {
            Host<StartVehiclesHost>::Get().CreateStartVehicles(transaction, species->vehicles, *type, characterId,
                                                               uint64_t(ship->id) - SpaceShip::kFirstShipId);
        });
    }
}

// Saves the player every 120 s while it plays and once more after it left; stops when the
// save lets the player go (or cannot keep it).
void StartSaveTimer(const SharedPointer<Player_t>& player) {
    SharedPointer<TickEvent> timer(new TickEventLambda(
        -1, EFirstRun::AfterInterval, kSaveTimerIntervalMs, [player](TickEventLambda&, TIME) {
            return !Player_t::SaveTickDue(player) || Player_t::Save(player);
        }));
    TickEventScheduler::AddTickEventDelayed(timer, SCHEDULER_SLOW, nullptr, 0);
}

// A ship parked at a planet or a station: the terrain outside joins the player's terrain cache
// in the background, so that the way out of the ship finds it loaded. Nothing in free space.
void PreloadTerrainOutsideShip(const SharedPointer<Player_t>& player, const SpaceLocationKey& shipPlace) {
    if (shipPlace == kFreeSpaceLocationKey)
        return;
    JobManager::AddNewJob(EQueuePriority::Background, SharedPointer<QueueJob>(new QueueJobLambda([player, shipPlace] {
                              (void)GetTerrainAt(player, shipPlace);
                          })));
}

// The character ids of the party's online members other than `self`; empty without a party.
// Takes the party's stripe alone: the caller holds no player lock.
std::set<uint64_t> OtherOnlineMembers(const SharedPointer<Party>& party, uint64_t self) {
    std::set<uint64_t> members;
    if (!party)
        return members;
    LOCK hold(party->GetMutex());
    for (const auto& [memberId, member] : party->members)
        if (memberId != self && member.player)
            members.insert(memberId);
    return members;
}

} // namespace

bool LoginCharacter(const SharedPointer<Player_t>& player, uint64_t characterId, const CharacterKey_t& token,
                    const std::string& loginText, int32_t requestId, uint32_t& retries,
                    const std::function<void(bool)>& completion) {
    const auto done = [&](bool entered) {
        if (completion)
            completion(entered);
        return entered;
    };
    const bool byKey = characterId == Player_t::kNone;
    LOCK guard(player->GetMutex());
    player->links.clientString = loginText;
    if (player->loginState.load() != ELoginState::AccountLoggedIn) {
        SendLoginCode(player, kCodeNotAtSelection, requestId);
        return done(false);
    }
    const uint32_t entered = Player_t::EnterWorld(player, guard, characterId, byKey ? token : CharacterKey_t{}, byKey);
    if (entered == Player_t::kEnterStillLeaving) {
        RetryOrRefuse(player, requestId, retries);
        return done(false);
    }
    if (entered != Player_t::kEnterEntered) {
        SendLoginCode(player, entered, requestId);
        return done(false);
    }
    done(true);
    LogSession(*player, "Entered the world");
    MarkerManager::LoadFavoritePlanets(player);
    const uint64_t id = player->characterId;
    const uint64_t groupId = player->social.secondaryGroup ? player->social.secondaryGroup->id : Player_t::kNone;
    const uint64_t speciesId = player->speciesRecord->speciesId;

    const SharedPointer<Party> party = player->social.party;

    // The ships are loaded without the player's lock: their registry and stripes need not wait.
    guard.Unlock();
    SpaceShip::LoadSpaceShipsOfPlayer(id, groupId);
    CreateMissingStartVehicles(id, speciesId);
    const std::set<uint64_t> partyMembers = OtherOnlineMembers(party, id);
    guard.Relock();

    std::vector<SharedPointer<SpaceShip>> visibleShips;
    SpaceShip::GetVisibleSpaceShips(id, groupId, partyMembers, std::nullopt, std::nullopt, visibleShips);
    std::vector<SharedPointer<NetworkPacket>> shipPackets;
    for (const SharedPointer<SpaceShip>& ship : visibleShips) {
        LOCK hold(ship->GetMutex());
        shipPackets.push_back(ship->CreateNetworkPacket(false));
    }
    // The client's spawn event puts the player into the world once it has loaded around him.
    Player_t::Despawn(player, 1);
    RiddenVehicle_t ridden;
    SharedPointer<NetworkPacketWorldInfo> worldInfo = BuildWorldInfo(player, requestId, ridden);
    // Aboard a ship: the place the ship is at now (the planet or station it is parked at).
    const SpaceLocationKey current{worldInfo->currentKeySector, worldInfo->currentObjectIndex};
    guard.Unlock();

    const SharedPointer<NetworkPeer> peer(player);
    for (const SharedPointer<NetworkPacket>& ship : shipPackets)
        NetworkPacket::Send(ship, peer, kCharacterLoginQueue);
    NetworkPacket::Send(SharedPointer<NetworkPacket>(worldInfo), peer, kCharacterLoginQueue);
    NetworkPacket::Send(SharedPointer<NetworkPacket>(Universe::GetSectorVersionPacket()), peer, kCharacterLoginQueue);
    for (const auto& versionInfo : Universe::GetSectorVersionInfoPackets())
        NetworkPacket::Send(SharedPointer<NetworkPacket>(versionInfo), peer, kCharacterLoginQueue);
    for (const auto& [file, planetTypes] : PlanetTypeTables::Get().PlanetTypePackets)
        if (planetTypes)
            NetworkPacket::Send(SharedPointer<NetworkPacket>(planetTypes), peer, kCharacterLoginQueue);
    SendLoginCode(player, kCodeWorldEntered, requestId);

    SpaceLocationKey location;
    VECTOR3<double> position;
    double angle = 0;
    TerrainRecords::PhaseSet_t phases;
    uint64_t instanceId = Player_t::kNone;
    bool aboardShip = false;
    {
        LOCK again(player->GetMutex());
        Player_t::UpdateQuestPhases(player);
        location = player->positionRecord->spaceLocation;
        aboardShip = player->positionRecord->locationKind == 1;
        position = player->positionRecord->position;
        angle = player->positionRecord->rotation.y;
        phases = player->GetPhases();
        instanceId = player->positionRecord->terrainInstanceId;
    }
    StartSaveTimer(player);
    if (ridden.vehicle)
        Host<PlayerUniverseHost>::Get().AddPlayer({true, ridden.position, ridden.location}, player);

    // The terrain the player stands on (a planet, a station or the inside of its ship), with the
    // chunks around him loaded and a free place to stand; none for a rider whose vehicle is in
    // space or near a space object.
    SharedPointer<Terrain> terrain = ridden.PlacesPlayer() ? SharedPointer<Terrain>() : GetTerrainAt(player, location);
    if (!ridden.PlacesPlayer() && aboardShip)
        PreloadTerrainOutsideShip(player, current);
    if (terrain) {
        TerrainPresence::AddPlayer(terrain, player);
        const TerrainRecords::SpawnLocation_t place = TerrainSpawnSearch::FindSpawnPosition(
            *terrain, position, angle, 0, {position.x, position.z}, kStandingSearchFlags, player, TIME::Now(), phases,
            instanceId == Player_t::kNone ? TerrainRecords::kOpenWorld : instanceId, {}, 0, kStandingBoxCells,
            kStandingHalfExtents, kStandingProbe, {0, 0, 0});
        position = place.Position;
        angle = place.Angle;
    }

    SharedPointer<NetworkPacketPlayerMovement> movement;
    {
        LOCK again(player->GetMutex());
        PlayerPosition_t& here = *player->positionRecord;
        here.terrain = terrain;
        Player_t::SendAchievementProgress(player);
        player->HandleAchievementEvent(kLevelEvent);
        if (terrain) {
            const SpaceLocationKey owner = TerrainGeometry::LocationOf(*terrain);
            if (TerrainGeometry::TypeOf(*terrain) == TerrainTypes::kPlanet)
                player->VisitsPlanet(owner);
            else if (TerrainGeometry::TypeOf(*terrain) == TerrainTypes::kStation)
                player->VisitsSpaceStation(owner);
            here.position = position;
            // The search's second answer is the way the place faces: the player's facing angle.
            here.rotation.y = float(angle);
            movement = CreateFirstMovementPacket(player, *terrain, requestId);
        }
        ELoginState entering = ELoginState::OutOfWorldTicking;
        if (player->loginState.compare_exchange_strong(entering, ELoginState::InWorld))
            player->links.linkedId = Player_t::kNone;
    }
    // Findable by name before the client hears it is placed: a line it sends at once may name it.
    RegisterPlayerName(player);
    if (movement)
        NetworkPacket::Send(SharedPointer<NetworkPacket>(movement), peer, kCharacterLoginQueue);
    if (terrain)
        TerrainPresence::AddPlayer(terrain, player);
    // Its seat was freed when it left: it takes it again, or forgets a vehicle that is gone.
    if (ridden.id != Player_t::kNone) {
        if (const SharedPointer<Vehicle> vehicle = Vehicle::GetVehicle(ridden.id)) {
            Vehicle::Enter(vehicle, player);
        } else {
            LOCK again(player->GetMutex());
            player->SetInteractionObject(Player_t::kNone, 0);
        }
    }
    return true;
}

void EnterWorldRequest(NetworkPacketEnterWorld& packet) {
    if (RelayedToOtherServer(packet))
        return;
    SharedPointer<Player_t> player(packet.GetPlayer());
    if (!player || packet.characterId == Player_t::kNone)
        return;
    LoginCharacter(player, packet.characterId, CharacterKey_t{}, packet.text, packet.header.packetId,
                   packet.retries, {});
}
