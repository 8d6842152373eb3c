#include "handlers/ObjectRequests.h"

#include "core/Mutex.h"
#include "handlers/RelayedRequests.h"
#include "net/NetworkPacket.h"
#include "net/PacketTypes.h"
#include "net/PlayerNetworkData.h"
#include "net/connections/GameServerConnection.h"
#include "net/connections/NetworkIOThreads.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/PacketHandlers.h"
#include "universe/Universe.h"
#include "universe/Vehicle.h"
#include "world/npcs/Npc.h"
#include "world/players/PlayerCharacterInfo.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerNames.h"
#include "world/players/PlayerProfessions.h"
#include "world/players/PlayerQuestRefresh.h"
#include "terrain/TerrainHosts.h"
#include "world/players/PlayerHosts.h"
#include "world/players/PlayerCrafting.h"
#include "world/players/PlayerProfessionAbility.h"
#include "world/players/PlayerValues.h"
#include "world/players/SlashCommands.h"

namespace {

/// Send queue of the information answers.
constexpr int kInformationQueue = 3;

void CharacterInformation(const SharedPointer<Player_t>& requester, uint64_t characterId) {
    for (const SharedPointer<NetworkPacket>& info : GetCharacterInfo(characterId, true))
        NetworkPacket::Send(info, PlayerAsPeer(requester), kInformationQueue);
    // Asked for its own character, the client has its state: a quest-phase update held back
    // until then may run now.
    LOCK guard(PlayerAsPeer(*requester).GetMutex());
    if (characterId == PlayerAsPeer(*requester).GetPlayerId())
        UpdatePendingQuestPhases(requester);
}

// Type 101 on the connection of a game server that handed players over to this one: that
// server has dropped the player it names (its character id there), whose visit ends here.
void EndCarriedPlayer(NetworkPacketObjectID& packet) {
    const SharedPointer<NetworkPeer>& session = packet.player;
    PlayerNetworkData_t* record = session && PeerAsPlayer(session) ? session->GetNetworkData() : nullptr;
    if (!record)
        return;
    {
        LOCK guard(session->GetMutex());
        if (session->loginState.load() != ELoginState::LinkConnection)
            return;
    }
    SharedPointer<Player_t> carried;
    {
        // The entry goes with the visit: the connection's player count is kept by its entries.
        LOCK guard(record->lock);
        auto found = record->linkPlayers.find(packet.objectId);
        if (found == record->linkPlayers.end())
            return;
        carried = PeerAsPlayer(found->second);
        record->linkPlayers.erase(found);
    }
    if (!carried)
        return;
    NetworkPeer& peer = *PlayerAsPeer(carried);
    LOCK guard(peer.GetMutex());
    if (!peer.IsWaiting())
        Network::AddToPlayerCount(-1);
    peer.Disconnect(guard);
    UnregisterPlayerName(*carried);
    Universe::RemovePlayer(peer);
}

} // namespace

void HandleObjectRequest(NetworkPacketObjectID& packet) {
    if (RelayedToOtherServer(packet))
        return;
    const uint64_t id = packet.objectId;
    if (packet.header.type == Network::ReceivedType::GameServerLinkDrop) {
        // From the server this one handed a player over to, over the link this one opened.
        if (!HandleGameServerLinkDrop(packet))
            EndCarriedPlayer(packet);
        return;
    }
    SharedPointer<Player_t> player = PeerAsPlayer(packet.GetPlayer());
    if (!player)
        return;
    switch (packet.header.type) {
    case 30: CharacterInformation(player, id); break;
    case 35: NPC_t::SendNPCInfo(player, id); break;
    case 79: Vehicle::SendVehicleInfo(player, id, packet.header.packetId); break;
    case 88: PlayerProfessions::LearnProfession(player, id); break;
    case 89: PlayerProfessions::ResetProfessionRank(player, id); break;
    case 90: PlayerProfessions::LearnRecipe(player, id); break;
    default: break;
    }
}

void RegisterObjectRequestHandlers() { PacketHandler<NetworkPacketObjectID>::handle = HandleObjectRequest; }
