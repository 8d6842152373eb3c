#include "world/players/PlayerHandOver.h"

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "core/Host.h"
#include "core/Mutex.h"
#include "items/ItemHandle.h"
#include "net/NetworkPacket.h"
#include "net/connections/GameServerConnection.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/LoginPackets.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainHosts.h"
#include "terrain/TerrainPresence.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainViewers.h"
#include "world/npcs/definitions/Species.h"
#include "world/players/ModelInteractionScriptHost.h"
#include "world/players/OnlinePlayers.h"
#include "world/players/Player.h"
#include "world/players/PlayerHosts.h"
#include "world/players/PlayerStore.h"
#include "world/players/PlayerTerrainCache.h"

namespace {
constexpr uint64_t kNotAdmitted = ~uint64_t{0};
// The players who saw a player leave for another server hear it as character event 22.
constexpr uint8_t kEventLeftForOtherServer = 22;
constexpr int kLeftForOtherServerQueue = 3;

// What a player handed over leaves of this server's world, under its lock: its vehicle seat, the
// buffs that lasted only while it fought here, the model it used, and its place on the terrain
// and in the instance, handed back in `terrain`, `place` and `instanceId` for the caller to leave
// after the lock.
void LeaveHomeWorld(const SharedPointer<Player_t>& player, SharedPointer<Terrain>& terrain, VECTOR3<double>& place,
                    uint64_t& instanceId) {
    player->GetMutex().AssertHeld();
    PlayerPosition_t& where = *player->positionRecord;
    if (where.vehicleId != Player_t::kNone) {
        Host<PlayerVehicleHost>::Get().RemoveRider(where.vehicleId, player);
        LeaveVehicleSeat(*player);
    }
    player->DropCombatBuffs();
    instanceId = where.terrainInstanceId;
    if (player->HasInteractionBlock() && where.terrain) {
        SharedPointer<const Item> model = TerrainPresence::StopInteractingWithModel(
            where.terrain, where.interactionBlock, player, where.interactionKind, true, instanceId);
        player->ClearInteraction();
        if (model)
            Host<ModelInteractionScriptHost>::Get().InteractionEnded(player, model);
    }
    where.terrainInstanceId = TerrainRecords::kOpenWorld;
    if (where.terrain) {
        place = player->GetPosition();
        terrain = std::move(where.terrain);
        where.terrain = nullptr;
    }
}
} // namespace

// The caller holds the player's lock (asserted: the analysis cannot follow it through the
// interface).
bool PlayerTransferLinks::PackCharacter(NetworkPeer& peer, HandOverCharacter_t& out) {
    auto* player = dynamic_cast<Player_t*>(&peer);
    if (!player)
        return false;
    player->GetMutex().AssertHeld();
    // A character that a privileged account loaded from another account is not its to take along.
    if (player->save.foreignCharacter)
        return false;
    out.characterKey = player->characterKey;
    out.speciesId = player->speciesRecord->speciesId;
    out.clientString = player->links.clientString;
    out.blob = Host<PlayerStore>::Get().SerializePlayerForTransfer(*player);
    return !out.blob.empty();
}

void PlayerTransferLinks::LeftForOtherServer(const SharedPointer<NetworkPeer>& peer, uint64_t linkedId,
                                             const std::string& host, uint16_t port, bool remember) {
    SharedPointer<Player_t> player(peer);
    if (!player)
        return;
    SharedPointer<SocialServerLogin_t> presence; // ends after the lock: its end files the logout
    SharedPointer<Terrain> left;
    VECTOR3<double> leftPlace{0, 0, 0};
    uint64_t leftInstance = TerrainRecords::kOpenWorld;
    {
        LOCK guard(player->GetMutex());
        // The character plays on the other server now: its presence here on the social server ends.
        presence = std::move(player->social.serverLogin);
        player->links.linkedId = linkedId;
        player->links.boundServer = {host, port};
        if (remember)
            player->links.otherServers[linkedId] = {host, port};
        else
            player->links.otherServers.erase(linkedId);
        LeaveHomeWorld(player, left, leftPlace, leftInstance);
        Host<PlayerShipsHost>::Get().SendShipsAway(*player);
    }
    // The onlookers, the terrain, the instance and the sectors take their own locks, some of
    // them before a player's: all after the player's lock.
    if (left) {
        TerrainViewers::SendToNearbyPlayers(*left,
            leftPlace, leftInstance,
            SharedPointer<NetworkPacket>(NetworkPacketCharacterEvent::Single(kEventLeftForOtherServer, player->characterId)),
            kLeftForOtherServerQueue, player);
        TerrainPresence::RemovePlayer(left, player);
    }
    if (leftInstance != TerrainRecords::kOpenWorld)
        Host<InstancePlayersHost>::Get().RemoveInstancePlayer(leftInstance, player->characterId);
    Player_t::ReleaseTerrains(player, {});
    Host<PlayerUniverseHost>::Get().RemovePlayer(player);
}

uint64_t PlayerTransferLinks::AdmitTemporaryPlayer(const SharedPointer<NetworkPeer>& peer,
                                                   const NetworkPacketAddTemporaryPlayer& arrival) {
    SharedPointer<Player_t> player(peer);
    if (!player)
        return kNotAdmitted;
    const Database::CharacterKey_t& key = arrival.playerRecordBlock;
    // A character that plays here already, at home or on another visit, is not admitted twice.
    if (OnlinePlayers::GetPlayerByKey(key))
        return kNotAdmitted;
    // A character of a species this server does not know as playable cannot be a player here.
    SharedPointer<const Species> species = Species::GetSpecies(arrival.values[1]);
    const auto* playable = dynamic_cast<const PlayableSpecies*>(species.get());
    if (!playable)
        return kNotAdmitted;
    // A visitor arrives without a place of this world: its ships orbit a start planet of its
    // species, found as for a new character, and it stands inside its main ship. Without a start
    // planet the place stays free space. Searched before the player's lock: the search may
    // generate sectors.
    constexpr int64_t kNowhere = std::numeric_limits<int64_t>::max();
    Database::StartPlace_t start{{kNowhere, kNowhere, kNowhere}, kNotAdmitted};
    if (std::optional<Database::StartPlace_t> planet = Host<StartPlanetHost>::Get().FindStartPlanet(playable->planetTypes))
        start = *planet;
    const double none = std::numeric_limits<double>::quiet_NaN();

    LOCK guard(player->GetMutex());
    player->links.requestNumber = arrival.values[0];
    player->links.clientString = arrival.text;
    std::function<void()> withdraw;
    if (Host<PlayerStore>::Get().AddTemporaryPlayer(*player, key, arrival.playerData, arrival.values[1], start,
                                                    {none, none, none}, withdraw) != 0)
        return kNotAdmitted;
    player->characterKey = key;
    player->links.withdrawArrival = std::move(withdraw);
    return player->characterId;
}

void PlayerTransferLinks::AdmissionEnded(const SharedPointer<NetworkPeer>& peer, bool admitted) {
    SharedPointer<Player_t> player(peer);
    if (!player)
        return;
    std::function<void()> withdraw;
    {
        LOCK guard(player->GetMutex());
        withdraw.swap(player->links.withdrawArrival);
    }
    if (!admitted && withdraw)
        withdraw();
}

uint64_t GetLinkedId(const Player_t& player) {
    player.GetMutex().AssertHeld();
    return player.links.linkedId;
}

bool StoredElsewhere(const Player_t& player) { return player.homeId != Player_t::kNone; }
