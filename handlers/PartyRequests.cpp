#include "handlers/PartyRequests.h"

#include "net/packets/PacketHandlers.h"
#include "net/packets/SocialPackets.h"
#include "world/players/Party.h"
#include "world/players/PlayerHandle.h"

namespace {

// Of the change kinds only the kick request comes from a client; the others are the server's.
void PartyChange(NetworkPacketPartyChange& packet) {
    SharedPointer<Player_t> player = PeerAsPlayer(packet.GetPlayer());
    if (player && packet.change == Party::kChangeKicked)
        Party::Kick(player, packet.id);
}

} // namespace

void RegisterPartyRequestHandlers() { MultiPacketHandler<NetworkPacketPartyChange>::perElement = PartyChange; }
