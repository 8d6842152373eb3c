// The end of a teleport.
#include "world/players/Teleport.h"

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "core/Host.h"
#include "core/PhaseSet.h"
#include "items/ItemHandle.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/MovementPackets.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainHosts.h"
#include "terrain/TerrainPresence.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainViewers.h"
#include "world/players/Party.h"
#include "net/packets/CombatPackets.h"
#include "terrain/TerrainSpawnSearch.h"
#include "terrain/planet/PlanetTerrainQueries.h"
#include "world/players/Player.h"
#include "world/players/PlayerAbilityUse.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerHosts.h"
#include "world/players/PlayerPackets.h"
#include "world/players/PlayerTerrainCache.h"

namespace {
// Compared with TerrainGeometry::TypeOf. The type decides whether an arrival is recorded as a
// planet or station visit or puts the player aboard a ship, and which spawn search Prepare runs.
constexpr int32_t kTerrainPlanet = 0;
constexpr int32_t kTerrainShip = 1;
/// The height a player beamed down to a planet starts from.
constexpr double kBeamDownHeight = 2048.0;
constexpr int32_t kTerrainStation = 3;
constexpr uint8_t kShipPacketFlag = 1;
constexpr int kEventQueue = 2;
constexpr int kNearbyQueue = 1;
constexpr int kTeleportPartyQueue = 1;
constexpr int kMovementQueue = 0;
} // namespace

// The members are const, so the job works with the instance id read when it was queued, not with
// whatever the player has when the job runs.
FinishTeleportationJob::FinishTeleportationJob(SharedPointer<Terrain> target, SharedPointer<Player_t> player,
                                               SharedPointer<Teleport_t> teleport, uint64_t previousInstanceId)
    : target_(std::move(target)), player_(std::move(player)), teleport_(std::move(teleport)),
      previousInstanceId_(previousInstanceId) {}

// Runs in three stages. Under the player's lock it rewrites the position record and builds the
// packets; without the lock it tells the instance, the neighbours, the universe and the terrains;
// then it takes the lock again to send the movement packet. The middle stage works from copies,
// because the record already describes the arrival by then.
void FinishTeleportationJob::DoJob() {
    if (!target_ || !player_ || !teleport_)
        return;
    const TeleportTarget_t target = teleport_->target;
    Player_t& player = *player_;
    const SpaceLocationKey arrival = TerrainGeometry::LocationOf(*target_);

    PlayerPlacement_t before, after;
    VECTOR3<double> previousPosition;
    SharedPointer<Terrain> oldTerrain;
    SharedPointer<NetworkPacketPlayerMovement> movementPacket;
    SharedPointer<NetworkPacketCharacterPositionEx> positionPacket;
    bool terrainChanged = false;
    {
        LOCK guard(player.GetMutex());
        // Tested before the first write, so a refused job leaves the position record and both
        // sequence counters as they were.
        if (player.HasInteractionObject())
            return;
        // Taken before the record is overwritten. Together with `after` it decides whether the
        // universe moves, adds or removes the player.
        before = player.GetVehicleTransform();
        PlayerPosition_t& where = *player.positionRecord;
        previousPosition = where.position;
        where.position = target.position;
        where.rotation = {0.0f, float(target.angle), 0.0f};
        where.terrainInstanceId = target.instanceId;

        movementPacket = SharedPointer<NetworkPacketPlayerMovement>(
            new NetworkPacketPlayerMovement(PacketIds_t{}, player_, NetworkPacketPlayerMovement::kType, 0));
        movementPacket->sector = arrival.x;
        movementPacket->characterId = arrival.y; // the wire's second field is the location index
        movementPacket->position = target.position;
        // The velocity field carries the new facing (0, angle, 0), not a speed.
        movementPacket->velocity = where.rotation;
        // Counts up first: with the counter at 7 the packet says 8 and the record keeps 8. The
        // position sequence below works the other way round.
        movementPacket->value32 = ++player.movement.movementSequence;
        movementPacket->value64 = target.instanceId;

        positionPacket = SharedPointer<NetworkPacketCharacterPositionEx>(
            new NetworkPacketCharacterPositionEx({}, arrival.x, arrival.y, target.instanceId, 1));
        auto& element = positionPacket->element;
        element = {};
        element.characterId = player.characterId;
        element.position = target.position;
        element.rotation = where.rotation;
        element.movementFlags = kPositionFlags;
        // Counts up afterwards: with the counter at 7 the packet says 7 and the record keeps 8.
        element.positionSequence = player.movement.positionSequence++;
        positionPacket->AddElement();

        // Must be read before where.terrain is replaced further down. The handle also keeps the
        // old terrain alive for the steps after the lock is released.
        oldTerrain = where.terrain;
        if (oldTerrain) {
            // StopInteractingWithModel is given the block and kind from the record, so
            // ClearInteraction comes after it. The old terrain and the previous instance id are
            // used because the model stands there, not at the target.
            if (player.HasInteractionBlock()) {
                TerrainPresence::StopInteractingWithModel(oldTerrain, where.interactionBlock, player_,
                                                          where.interactionKind,
                                                          true, previousInstanceId_);
                player.ClearInteraction();
            }
            // `model` refers to the player's own field. All -1 means no window is open, and then
            // no event is sent. Otherwise the position is used for the viewer removal first and
            // reset after that, since the removal needs the old value.
            auto closeWindow = [&](TerrainModelPosition_t& model, uint32_t event, bool inPositionMap) {
                if (model == TerrainModelPosition_t{-1, -1, -1, -1})
                    return;
                if (inPositionMap)
                    TerrainViewers::RemoveModelViewer(*oldTerrain, model, &player, previousInstanceId_);
                model = {-1, -1, -1, -1};
                SharedPointer<NetworkPacketEventSend> closed(
                    new NetworkPacketEventSend(PacketIds_t{}, player_, NetworkPacketEventSend::kType, 1));
                closed->eventId = event;
                closed->AddElement();
                NetworkPacket::Send(closed, player_, kEventQueue);
            };
            // The first model is also taken out of the old terrain's viewers; the second gets its
            // event alone.
            closeWindow(player.movement.usedModelPosition, kFirstModelClosed, true);
            closeWindow(player.movement.secondModelPosition, kSecondModelClosed, false);
        }
        const SharedPointer<Party> party = player.social.party;
        if (party)
            party->SendToMembers(positionPacket, kTeleportPartyQueue, player.characterId);
        // A chunk key has meaning on one terrain only, so it is reset when the terrain changes and
        // kept on a teleport within the same terrain.
        if (where.terrain != target_)
            where.currentChunkKey = {-1, -1};
        where.terrain = target_;
        // The terrain the player came from joins its cache, so that releasing the others below
        // keeps it (the release takes the current one out of the cache again).
        player.movement.terrainCache[arrival] = target_;
        // On a teleport within one terrain both locations are equal, and try_emplace leaves the
        // entry written just above alone.
        if (oldTerrain)
            player.movement.terrainCache.try_emplace(TerrainGeometry::LocationOf(*oldTerrain), oldTerrain);
        const int32_t type = TerrainGeometry::TypeOf(*target_);
        if (type == kTerrainPlanet)
            player.VisitsPlanet(arrival);
        else if (type == kTerrainStation)
            player.VisitsSpaceStation(arrival);
        // False for a teleport within one terrain; the leaving, adding and releasing further down
        // are then skipped.
        terrainChanged = target_ != oldTerrain;
        where.spaceLocation = arrival;
        where.ship = teleport_->ship;
        // aboardShip follows the type of the terrain, not the ship handle: it is 1 on a ship's
        // terrain even when the teleport carries no ship. On other terrains the handle stored just
        // above is released again.
        if (type == kTerrainShip) {
            where.aboardShip = 1;
            if (where.ship) {
                SharedPointer<NetworkPacket> shipPacket;
                {
                    // The ship's lock is taken inside the player's and held just long enough to
                    // build the packet; it is free again before the party is told.
                    LOCK shipGuard(where.ship->GetMutex());
                    shipPacket = where.ship->CreateNetworkPacket(kShipPacketFlag);
                }
                if (party)
                    party->SendToMembers(shipPacket, kTeleportPartyQueue, player.characterId);
            }
        } else {
            where.ship.Release();
            where.aboardShip = 0;
        }
        // Read once the record is complete, so that it describes the arrival.
        after = player.GetVehicleTransform();
    }

    // The instance, the players around the old position, the sectors and the terrains are told
    // without the player's lock: each takes its own locks, some of them before a player's.
    if (previousInstanceId_ != target.instanceId && previousInstanceId_ != TerrainRecords::kOpenWorld)
        Host<InstancePlayersHost>::Get().RemoveInstancePlayer(previousInstanceId_, player.characterId);
    // The old position and instance are passed from the copies, because the record already holds
    // the new ones and the neighbours of the arrival are not the ones meant here.
    if (oldTerrain)
        TerrainViewers::SendToNearbyPlayers(*oldTerrain, previousPosition, previousInstanceId_, positionPacket,
                                            kNearbyQueue, player_);
    PlayerUniverseHost& universe = Host<PlayerUniverseHost>::Get();
    // Valid before and after moves the player, valid only after adds it, valid only before removes
    // it, and neither does nothing.
    if (before.valid && after.valid)
        universe.MovePlayer(before, after, player_);
    else if (after.valid)
        universe.AddPlayer(after, player_);
    else if (before.valid)
        universe.RemovePlayer(player_);
    if (terrainChanged) {
        // The player is marked as leaving the old terrain before it joins the new one, and the
        // terrains it no longer needs are released last.
        if (oldTerrain)
            TerrainPresence::MarkPlayerLeaving(oldTerrain, player_);
        TerrainPresence::AddPlayer(target_, player_);
        Player_t::ReleaseTerrains(player_, oldTerrain);
    }

    // The movement packet was built under the first lock but goes out last, when the universe and
    // the terrains already have the player at its new place.
    LOCK guard(player.GetMutex());
    NetworkPacket::Send(movementPacket, player_, kMovementQueue);
}

// --- the start of a teleport ---------------------------------------------------------------------

namespace {

constexpr int kTeleportCastQueue = 0;
// The begin and the abort packet carry the same id, so that the abort names the cast bar which the
// begin packet opened.
constexpr uint32_t kTeleportCastId = 0xFFFFFFFF;
constexpr uint64_t kTeleportAbility = 1;
constexpr uint64_t kTeleportAbilityInInstance = 4;
// Object indexes from 2^32 up name ships: the ship with row id 5 has index 4294967301.
constexpr uint64_t kFirstShipIndex = 1ull << 32;
// A free place for a player-sized box: near the requested place, or around the terrain's origin
// aboard a ship and when the terrain is to choose.
constexpr uint16_t kSearchNearTarget = SpawnSearchFlags::ChunkContentOption | SpawnSearchFlags::AvoidHazards |
                                       SpawnSearchFlags::AskChunkContentFirst;
// Unlike the search near a target, this one allows enclosed space and does not set AvoidHazards.
constexpr uint16_t kSearchTerrainSpawn = SpawnSearchFlags::ChunkContentOption | SpawnSearchFlags::AskChunkContentFirst |
                                         SpawnSearchFlags::AllowEnclosedSpace;

/// Where a player beamed down to a planet without a place of its own lands: the corner of the
/// nearest grid cell whose biome lets players spawn, high above the ground for the arrival to
/// settle. Not a number on a planet where no biome lets them.
VECTOR3<double> PlanetSpawnPlace(const Terrain& terrain, const VECTOR3<double>& asked) {
    // NaN stands for "no place" in the returned vector. Teleport tests x and z for it and answers
    // NoTarget.
    constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    const std::optional<VECTOR2<double>> found = PlanetTerrainQueries::SpawnBiomePosition(terrain, asked.x, asked.z);
    if (!found)
        return {kNone, kNone, kNone};
    // The found cell is two-dimensional and its y is the terrain's z: a cell at (300, -40) becomes
    // (300, 2048, -40).
    return {found->x, kBeamDownHeight, found->y};
}

// Both conditions count. Index 4294967295 in sector 0, 0, 0 names no ship, and neither does index
// 4294967296 in another sector.
bool NamesShip(const SpaceLocationKey& key) {
    return key.x == VECTOR3<int64_t>{0, 0, 0} && key.y >= kFirstShipIndex;
}

void SendAbortCast(const SharedPointer<Player_t>& player) {
    const SharedPointer<NetworkPeer> peer = PlayerAsPeer(player);
    NetworkPacket::Send(SharedPointer<NetworkPacket>(
                            new NetworkPacketAbortCast(GetPlayerAddressedIds(player.get()), peer, kTeleportCastId, 0)),
                        peer, kTeleportCastQueue);
}

// The ship named by `key` when it is one of the player's own; empty otherwise. Under the
// player's lock.
SharedPointer<PlayerShip> OwnShip(Player_t& player, const SpaceLocationKey& key) REQUIRES(player.GetMutex()) {
    PlayerShipsHost& ships = Host<PlayerShipsHost>::Get();
    // The ids are compared first and a ship is loaded only on a match. A ship of someone else
    // falls through to the empty handle, which Teleport turns into NoTarget.
    for (const HandOverShip_t& ship : ships.ShipsOf(player))
        if (ship.homeRowId + kFirstShipIndex == key.y)
            return ships.LoadSpaceShip(key.y);
    return {};
}

} // namespace

void TeleportRequest_t::Prepare(const SharedPointer<TeleportRequest_t>& request) {
    if (!request || !request->terrain || !request->player)
        return;
    // Copied under the player's lock, which is released before the request's lock is taken, so
    // this function does not hold the player's lock during the search below.
    PhaseSet_t phases;
    VECTOR3<int64_t> boxCells;
    {
        LOCK guard(request->player->GetMutex());
        phases = request->player->GetPhases();
        boxCells = request->player->GetBlockSize();
    }
    LOCK guard(request->mutex);
    // A preparedFacing that is a number marks the request as prepared; a second run then leaves
    // the settled place alone.
    if (!std::isnan(request->preparedFacing))
        return;
    Terrain& terrain = *request->terrain;
    // A ship's terrain uses its own spawn search even when the caller named a position.
    const bool aroundSpawn = request->findPosition || TerrainGeometry::TypeOf(terrain) == kTerrainShip;
    const VECTOR3<double> extents = request->player->GetExtents();
    // A planet chose its place already (the spawnable cell nearest to the one asked for): its
    // origin lies at a pole.
    const bool fromOrigin = aroundSpawn && TerrainGeometry::TypeOf(terrain) != kTerrainPlanet;
    // A ship is searched around its origin, and so is a station when findPosition is set. A
    // station without findPosition is searched around the requested position, and a planet is in
    // both cases.
    const VECTOR3<double> around = fromOrigin ? VECTOR3<double>{0, 0, 0} : request->position;
    const TerrainRecords::SpawnLocation_t found = TerrainSpawnSearch::FindSpawnPosition(
        terrain, around, request->facing, 0.0, {around.x, around.z},
        aroundSpawn ? kSearchTerrainSpawn : kSearchNearTarget, request->player, TIME::Now(), phases,
        request->instanceId, {}, 0, {boxCells.x, boxCells.y, boxCells.z}, extents, extents, {0, 0, 0});
    request->preparedPosition = found.Position;
    // Finish reads this field as the sign that preparedPosition is usable. If the search returned
    // NaN as its angle, the request would stay unprepared and Finish would use the requested
    // place.
    request->preparedFacing = found.Angle;
}

void TeleportRequest_t::Finish(const SharedPointer<TeleportRequest_t>& request) {
    if (!request || !request->player || !request->terrain)
        return;
    const SharedPointer<Player_t>& player = request->player;
    // Starts with the requested place, which stands unless the prepared one can be taken below.
    TeleportTarget_t target{request->instanceId, request->facing, request->position};
    {
        // Tries the lock without waiting. Prepare holds it for its whole search, so a search still
        // running means the requested place is used rather than the teleport being held up.
        LOCK prepared(request->mutex, 0);
        if (prepared.IsHeld() && !std::isnan(request->preparedFacing)) {
            target.position = request->preparedPosition;
            target.angle = request->preparedFacing;
        }
    }
    SharedPointer<Terrain> destination = request->terrain;
    uint64_t current = 0;
    {
        LOCK guard(player->GetMutex());
        current = player->GetTerrainInstanceID();
        // After this block target.instanceId equals `current` in both cases: either they matched
        // already or it is overwritten with the player's present instance.
        if (current != request->instanceId) {
            // Held by its instance: the player is only placed again on its own terrain.
            destination = player->GetTerrain();
            target.instanceId = current;
        }
    }
    // Empty when the player was to stay on its own terrain but has none; the teleport is then
    // dropped.
    if (!destination)
        return;
    SharedPointer<Teleport_t> teleport(new Teleport_t{target, request->ship});
    JobManager::AddNewJob(EQueuePriority::TimeCritical,
                          SharedPointer<QueueJob>(new FinishTeleportationJob(destination, player, teleport, current)));
}

// One run, after the interval has passed: the action comes 10000 ms after the start, not at once.
TickEventTeleportCast::TickEventTeleportCast(SharedPointer<TeleportRequest_t> request, SharedPointer<Player_t> player)
    : TickEvent(1, EFirstRun::AfterInterval, kCastTimeMs), request_(std::move(request)), player_(std::move(player)) {}

TickEventTeleportCast::~TickEventTeleportCast() = default;

void TickEventTeleportCast::DoTickAction() {
    if (!player_)
        return;
    {
        // The lock covers the comparison and the clearing of currentCast together, so no other
        // cast can be put in between and wiped by mistake. `done` is set even when this cast has
        // been replaced.
        LOCK guard(player_->GetMutex());
        done = true;
        // A cast the player let go of meanwhile (it left the world) takes it nowhere.
        if (player_->combat.currentCast.get() != this)
            return;
        SendAbortCast(player_);
        player_->combat.currentCast = {};
    }
    // Called after the guard's scope has ended, because Finish takes the player's lock itself and
    // expects its caller not to hold it.
    TeleportRequest_t::Finish(request_);
}

void TickEventTeleportCast::Cancel() {
    if (player_) {
        LOCK guard(player_->GetMutex());
        // A newer cast in the same field stays; only this cast's own entry is cleared.
        if (player_->combat.currentCast.get() == this)
            player_->combat.currentCast = {};
    }
    // With both handles gone a later DoTickAction finds no player and returns, and the cast no
    // longer keeps the request or the player alive.
    request_.Release();
    player_.Release();
}

namespace PlayerTeleport {

// Checks the player, resolves the target terrain, checks the player again and then starts or joins
// a cast. The repeated checks are needed because the lock is dropped while the terrain is fetched.
NetworkPacketBeamTo::ETeleportError Teleport(const SharedPointer<Player_t>& player, const Destination_t& destination,
                                             bool findPosition, bool stayInInstance) {
    using E = NetworkPacketBeamTo::ETeleportError;
    if (!player)
        return E::NoTarget;
    const SpaceLocationKey key{destination.sector, destination.objectIndex};
    LOCK lock(player->GetMutex());
    SharedPointer<Terrain> current = player->GetTerrain();
    if (player->HasInteractionObject())
        return E::Interacting;
    const uint64_t instanceId = player->GetTerrainInstanceID();
    // The open world passes. Inside an instance the teleport goes on only if stayInInstance is set
    // and the destination is the terrain the player already stands on.
    if (instanceId != TerrainRecords::kOpenWorld &&
        !(stayInInstance && current && TerrainGeometry::LocationOf(*current) == key))
        return E::InInstance;

    SharedPointer<Terrain> target;
    SharedPointer<PlayerShip> ship;
    // The destination is the present terrain, so its handle and the player's ship are reused. This
    // also lets a player aboard someone else's ship teleport within it, as OwnShip is not asked.
    if (current && TerrainGeometry::LocationOf(*current) == key) {
        target = current;
        ship = player->positionRecord->ship;
    } else if (NamesShip(key)) {
        // Only a ship of the player's own takes it aboard.
        ship = OwnShip(*player, key);
        if (ship) {
            // GetTerrainAt runs without the player's lock. Anything read from the player before
            // this point may be out of date after Relock.
            lock.Unlock();
            target = GetTerrainAt(player, key);
            lock.Relock();
        }
    } else {
        lock.Unlock();
        target = GetTerrainAt(player, key);
        lock.Relock();
    }
    if (!target)
        return E::NoTarget;
    VECTOR3<double> at = destination.position;
    if (findPosition && TerrainGeometry::TypeOf(*target) == kTerrainPlanet)
        at = PlanetSpawnPlace(*target, at);
    // The height is not tested, since infinity is an accepted value there and stands for "no
    // height given" below.
    if (std::isnan(at.x) || std::isnan(at.z))
        return E::NoTarget;

    // No other thread knows the request yet, so its fields are filled without its mutex.
    SharedPointer<TeleportRequest_t> request(new TeleportRequest_t);
    request->ship = ship;
    request->terrain = target;
    request->position = at;
    request->useGivenHeight = !findPosition && at.y != std::numeric_limits<double>::infinity();
    request->findPosition = findPosition;
    request->facing = destination.facing;
    request->player = player;

    // Repeats the earlier test, as the player may have begun an interaction or changed instance
    // while the lock was released.
    if (player->HasInteractionObject())
        return E::Interacting;
    if (player->GetTerrainInstanceID() != TerrainRecords::kOpenWorld &&
        !(stayInInstance && player->GetTerrain() == target))
        return E::InInstance;
    // Stays empty when the teleport joins a running ability cast; the steps after the unlock use
    // that to skip the cast bar and the scheduling.
    SharedPointer<TickEventTeleportCast> cast;
    const SharedPointer<TickEvent>& running = player->combat.currentCast;
    auto* abilityCast = dynamic_cast<TickEventCastAbility*>(running.get());
    if (abilityCast && !abilityCast->IsFinished()) {
        // The running ability cast carries the teleport to its end.
        abilityCast->finishActions.push_back([request] { TeleportRequest_t::Finish(request); });
    } else {
        // Reached with no cast, with a cast of another kind, or with a finished ability cast still
        // stored as the current one. The last two count as busy, and so does a dead player.
        if (running || player->IsDead())
            return E::Busy;
        cast = SharedPointer<TickEventTeleportCast>(new TickEventTeleportCast(request, player));
        player->combat.currentCast = cast;
    }
    // Copied under the lock for the neighbours' packet, which is sent after the lock is released.
    const VECTOR3<double> from = player->GetPosition();
    const uint64_t castAbility =
        instanceId == TerrainRecords::kOpenWorld ? kTeleportAbility : kTeleportAbilityInInstance;
    lock.Unlock();
    if (cast) {
        // Builds a fresh packet for each address: one addressed to the player itself, one without
        // an address for the players around it.
        const auto castBar = [&](PacketIds_t ids, SharedPointer<NetworkPeer> to) {
            return SharedPointer<NetworkPacket>(new NetworkPacketBeginCast(
                ids, std::move(to), kTeleportCastId, castAbility, uint32_t(TickEventTeleportCast::kCastTimeMs), 0,
                player->characterId, UINT64_MAX, 1));
        };
        // The player itself, whether or not it sees its own chunk yet, and the players around it.
        const SharedPointer<NetworkPeer> peer = PlayerAsPeer(player);
        NetworkPacket::Send(castBar(GetPlayerAddressedIds(player.get()), peer), peer, kTeleportCastQueue);
        if (current)
            TerrainViewers::SendToNearbyPlayers(*current, from, instanceId, castBar(PacketIds_t{}, {}),
                                                kTeleportCastQueue, player);
        const TIME now = TIME::Now();
        TickEventScheduler::AddTickEventDelayed(cast, SCHEDULER_FAST, &now, 0);
    }
    // Queued for both kinds of cast, so that the place can be found while the cast runs. If it is
    // not ready in time, Finish uses the requested place.
    JobManager::AddNewJob(EQueuePriority::Background,
                          SharedPointer<QueueJob>(new QueueJobLambda([request] { TeleportRequest_t::Prepare(request); })));
    return E::None;
}

} // namespace PlayerTeleport
