#include "world/players/PlayerHandOver.h"

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "core/Host.h"
#include "core/Mutex.h"
#include "net/connections/GameServerConnection.h"
#include "net/packets/LoginPackets.h"
#include "world/npcs/definitions/Species.h"
#include "world/players/OnlinePlayers.h"
#include "world/players/Player.h"
#include "world/players/PlayerHosts.h"
#include "world/players/PlayerStore.h"

namespace {
constexpr uint64_t kNotAdmitted = ~uint64_t{0};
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
    LOCK guard(player->GetMutex());
    // The character plays on the other server now: its presence here on the social server ends.
    presence = std::move(player->social.serverLogin);
    player->links.linkedId = linkedId;
    player->links.boundServer = {host, port};
    if (remember)
        player->links.otherServers[linkedId] = {host, port};
    else
        player->links.otherServers.erase(linkedId);
    Host<PlayerShipsHost>::Get().SendShipsAway(*player);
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
