// The beam request: a player beams to one of its teleporter markers.
#include "handlers/Teleports.h"

#include "core/Mutex.h"
#include "handlers/RelayedRequests.h"
#include "net/packets/MovementPackets.h"
#include "net/packets/PacketFactory.h"
#include "net/packets/PacketHandlers.h"
#include "records/Markers.h"
#include "world/players/Markers.h"
#include "world/players/Party.h"
#include "world/players/Player.h"
#include "world/players/PlayerHandle.h"
#include "world/players/Teleport.h"

namespace {

constexpr int kBeamAnswerQueue = 3;
constexpr uint8_t kPartyTeleporterMarker = 2;

// The party's shared teleporter marker `markerId` at `location`, under the party's stripe lock.
std::optional<Database::MarkerEntry_t> FindPartyTeleporter(const SharedPointer<Party>& party,
                                                           const SpaceLocationKey& location, uint64_t markerId) {
    if (!party)
        return std::nullopt;
    LOCK guard(Party::GetMutex(party->partyId));
    const auto markers = party->sharedMarkers.find(location);
    if (markers == party->sharedMarkers.end())
        return std::nullopt;
    const auto found = markers->second.find(markerId);
    if (found == markers->second.end() || found->second.kind != kPartyTeleporterMarker)
        return std::nullopt;
    return found->second;
}

} // namespace

void BeamTo(const SharedPointer<Player_t>& player, const NetworkPacketBeamTo& packet) NO_THREAD_SAFETY_ANALYSIS {
    if (!player)
        return;
    const SharedPointer<NetworkPeer> peer = PlayerAsPeer(player);
    PlayerTeleport::Destination_t destination{packet.sector, packet.objectIndex, packet.position, 0.0f};
    {
        LOCK guard(player->GetMutex());
        if (player->IsInCombat())
            return SendErrorCode(peer, kBeamInCombat, kBeamAnswerQueue);
        // The creative and admin modes go anywhere; every other player only to a teleporter it
        // (or its party) activated, whatever place the packet names.
        if (player->gameMode != 2 && player->gameMode != 5) {
            const SpaceLocationKey location{packet.sector, packet.objectIndex};
            std::optional<Database::MarkerEntry_t> marker =
                MarkerManager::FindTeleporter(player->characterId, location, packet.markerId);
            if (!marker)
                marker = FindPartyTeleporter(player->social.party, location, packet.markerId);
            if (!marker)
                return;
            destination.position = marker->position;
            destination.facing = marker->value9;
        }
    }
    // Stand-in (subsystem 11): the terrain keeps no highest ground height per cell column, so a player standing inside the ground of a planet is not refused (1203) before it beams; waits for the terrain's column heights.
    using E = NetworkPacketBeamTo::ETeleportError;
    switch (PlayerTeleport::Teleport(player, destination, false, false)) {
    case E::InInstance: SendErrorCode(peer, kBeamInInstance, kBeamAnswerQueue); break;
    case E::Interacting: SendErrorCode(peer, kBeamInteracting, kBeamAnswerQueue); break;
    default: break;
    }
}

void RegisterTeleportHandlers() {
    PacketHandler<NetworkPacketBeamTo>::handle = [](NetworkPacketBeamTo& packet) {
        const SharedPointer<Player_t> player = PeerAsPlayer(packet.GetPlayer());
        if (!player)
            return;
        {
            // Under the sender's lock the relay sees the player either here or handed over.
            LOCK guard(player->GetMutex());
            if (RelayedToOtherServer(packet))
                return;
        }
        BeamTo(player, packet);
    };
}
