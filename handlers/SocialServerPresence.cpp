#include "handlers/SocialServerPresence.h"

#include "core/Mutex.h"
#include "core/Settings.h"
#include "handlers/RelayedRequests.h"
#include "net/NetworkPeer.h"
#include "net/packets/PacketHandlers.h"
#include "net/packets/SocialPackets.h"
#include "world/players/PlayerAccount.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerRecordAccess.h"
#include "world/players/PlayerServerLinks.h"
#include "world/players/SocialServerLogin.h"

namespace {

constexpr size_t kAccountIdField = 8;

// The request names the character by its key and the account the login server gave the
// session; a request for another character or account, one offline or from a session the login
// server did not confirm, and one while the player plays on another server are dropped.
void SocialServerLoginCharacter(NetworkPacketSocialServerLoginCharacter& packet) {
    SharedPointer<Player_t> player = PeerAsPlayer(packet.GetPlayer());
    if (!player || RelayedToOtherServer(packet))
        return;
    if (ServerSettings::Config().onlineMode == 0)
        return;
    uint64_t characterId = 0;
    {
        LOCK guard(PlayerMutex(*player));
        characterId = PlayerAsPeer(*player).GetPlayerId();
        for (size_t i = 0; i < CharacterKeyOf(*player).size(); ++i)
            if (packet.values[i] != CharacterKeyOf(*player)[i])
                return;
        // Only an account the login server confirmed is known to the social server.
        const uint64_t account = AccountOf(*player).loginServerAccountId;
        if (account == 0 || packet.values[kAccountIdField] != account ||
            LinksOf(*player).linkedId != PlayerServerLinks_t::kNone)
            return;
    }
    SocialPresence::StartLogin(player, characterId);
}

} // namespace

void RegisterSocialServerPresenceHandler() {
    PacketHandler<NetworkPacketSocialServerLoginCharacter>::handle = SocialServerLoginCharacter;
}
