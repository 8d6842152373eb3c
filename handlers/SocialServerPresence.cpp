#include "handlers/SocialServerPresence.h"

#include "core/Mutex.h"
#include "core/Settings.h"
#include "handlers/RelayedRequests.h"
#include "net/packets/PacketHandlers.h"
#include "net/packets/SocialPackets.h"
#include "world/players/Player.h"
#include "world/players/PlayerHandle.h"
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
        LOCK guard(player->GetMutex());
        characterId = player->characterId;
        for (size_t i = 0; i < player->characterKey.size(); ++i)
            if (packet.values[i] != player->characterKey[i])
                return;
        // Only an account the login server confirmed is known to the social server.
        const uint64_t account = player->account.loginServerAccountId;
        if (account == 0 || packet.values[kAccountIdField] != account || player->links.linkedId != PlayerServerLinks_t::kNone)
            return;
    }
    SocialPresence::StartLogin(player, characterId);
}

} // namespace

void RegisterSocialServerPresenceHandler() {
    PacketHandler<NetworkPacketSocialServerLoginCharacter>::handle = SocialServerLoginCharacter;
}
