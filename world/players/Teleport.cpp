// The end of a teleport.
#include "world/players/Teleport.h"

#include <utility>

#include "core/Host.h"
#include "items/Item.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/MovementPackets.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainHosts.h"
#include "terrain/TerrainPresence.h"
#include "world/players/Party.h"
#include "world/players/Player.h"

namespace {
constexpr int32_t kTerrainPlanet = 0;
constexpr int32_t kTerrainShip = 1;
constexpr int32_t kTerrainStation = 3;
constexpr uint8_t kShipPacketFlag = 1;
constexpr int kEventQueue = 2;
constexpr int kNearbyQueue = 1;
constexpr int kPartyQueue = 1;
constexpr int kMovementQueue = 0;
} // namespace

FinishTeleportationJob::FinishTeleportationJob(SharedPointer<Terrain> target, SharedPointer<Player_t> player,
                                               SharedPointer<Teleport_t> teleport, uint64_t previousInstanceId)
    : target_(std::move(target)), player_(std::move(player)), teleport_(std::move(teleport)),
      previousInstanceId_(previousInstanceId) {}

void FinishTeleportationJob::DoJob() {
    if (!target_ || !player_ || !teleport_)
        return;
    const TeleportTarget_t target = teleport_->target;
    Player_t& player = *player_;
    const SpaceLocationKey arrival = target_->ownerLocation;

    PlayerPlacement_t before, after;
    VECTOR3<double> previousPosition;
    SharedPointer<Terrain> oldTerrain;
    SharedPointer<NetworkPacketPlayerMovement> movementPacket;
    SharedPointer<NetworkPacketCharacterPositionEx> positionPacket;
    bool terrainChanged = false;
    {
        LOCK guard(player.GetMutex());
        if (player.HasInteractionObject())
            return;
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
        movementPacket->velocity = where.rotation;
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
        element.positionSequence = player.movement.positionSequence++;
        positionPacket->AddElement();

        oldTerrain = where.terrain;
        if (oldTerrain) {
            if (player.HasInteractionBlock()) {
                TerrainPresence::StopInteractingWithModel(oldTerrain, where.interactionBlock, player_,
                                                          where.interactionKind,
                                                          true, previousInstanceId_);
                player.ClearInteraction();
            }
            auto closeWindow = [&](TerrainModelPosition_t& model, uint32_t event, bool inPositionMap) {
                if (model == TerrainModelPosition_t{-1, -1, -1, -1})
                    return;
                if (inPositionMap)
                    oldTerrain->RemovePlayerFromPositionMap(model, &player, previousInstanceId_);
                model = {-1, -1, -1, -1};
                SharedPointer<NetworkPacketEventSend> closed(
                    new NetworkPacketEventSend(PacketIds_t{}, player_, NetworkPacketEventSend::kType, 1));
                closed->eventId = event;
                closed->AddElement();
                NetworkPacket::Send(closed, player_, kEventQueue);
            };
            closeWindow(player.movement.usedModelPosition, kFirstModelClosed, true);
            closeWindow(player.movement.secondModelPosition, kSecondModelClosed, false);
        }
        const SharedPointer<Party> party = player.social.party;
        if (party)
            party->SendToMembers(positionPacket, kPartyQueue, player.characterId);
        if (where.terrain != target_)
            where.currentChunkKey = {-1, -1};
        where.terrain = target_;
        // The terrain the player came from joins its cache, so that releasing the others below
        // keeps it (the release takes the current one out of the cache again).
        player.movement.terrainCache[arrival] = target_;
        if (oldTerrain)
            player.movement.terrainCache.try_emplace(oldTerrain->ownerLocation, oldTerrain);
        const int32_t type = target_->GetTerrainType();
        if (type == kTerrainPlanet)
            player.VisitsPlanet(arrival);
        else if (type == kTerrainStation)
            player.VisitsSpaceStation(arrival);
        terrainChanged = target_ != oldTerrain;
        where.spaceLocation = arrival;
        where.ship = teleport_->ship;
        if (type == kTerrainShip) {
            where.aboardShip = 1;
            if (where.ship) {
                SharedPointer<NetworkPacket> shipPacket;
                {
                    LOCK shipGuard(where.ship->GetMutex());
                    shipPacket = where.ship->CreateNetworkPacket(kShipPacketFlag);
                }
                if (party)
                    party->SendToMembers(shipPacket, kPartyQueue, player.characterId);
            }
        } else {
            where.ship.Release();
            where.aboardShip = 0;
        }
        after = player.GetVehicleTransform();
    }

    // The instance, the players around the old position, the sectors and the terrains are told
    // without the player's lock: each takes its own locks, some of them before a player's.
    if (previousInstanceId_ != target.instanceId && previousInstanceId_ != Terrain::kOpenWorld)
        Host<InstancePlayersHost>::Get().RemoveInstancePlayer(previousInstanceId_, player.characterId);
    if (oldTerrain)
        oldTerrain->SendPacketsToNearbyPlayers(previousPosition, previousInstanceId_, positionPacket, kNearbyQueue,
                                               player_);
    PlayerUniverseHost& universe = Host<PlayerUniverseHost>::Get();
    if (before.valid && after.valid)
        universe.MovePlayer(before, after, player_);
    else if (after.valid)
        universe.AddPlayer(after, player_);
    else if (before.valid)
        universe.RemovePlayer(player_);
    if (terrainChanged) {
        if (oldTerrain)
            TerrainPresence::MarkPlayerLeaving(oldTerrain, player_);
        TerrainPresence::AddPlayer(target_, player_);
        Player_t::ReleaseTerrains(player_, oldTerrain);
    }

    LOCK guard(player.GetMutex());
    NetworkPacket::Send(movementPacket, player_, kMovementQueue);
}
