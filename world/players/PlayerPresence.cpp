#include "core/Time.h"
#include "net/NetworkPacket.h"
#include "net/PlayerNetworkData.h"
#include "net/packets/LoginPackets.h"
#include "world/players/Player.h"

namespace {

/// Codes that tell a player's home server that the player left or came back into this world.
constexpr uint32_t kCodeOutOfWorld = 501;
constexpr uint32_t kCodeBackInWorld = 502;
/// Send queue of what goes back to a home server about its player.
constexpr int kHomeServerQueue = 3;

// Sent to the carried player, that is over the connection of his home server, under his
// character id there; id B names the hand-over request, as the home server's player knows it.
void ReportPresence(const SharedPointer<Player_t>& player, uint32_t code) REQUIRES(player->GetMutex()) {
    if (player->links.linkedRequestId == -1)
        return;
    PlayerNetworkData_t* record = player->GetNetworkData();
    const PacketIds_t ids{record ? record->GetNextPacketId() : -1, player->GetRecipientId()};
    SharedPointer<NetworkPacket> report(
        new NetworkPacketErrorCode(SharedPointer<NetworkPeer>(player), code, player->links.linkedRequestId, ids));
    NetworkPacket::Send(report, SharedPointer<NetworkPeer>(player), kHomeServerQueue);
}

} // namespace

void Player_t::Despawn(const SharedPointer<Player_t>& player, uint8_t value) {
    if (player->presence.despawnCount++ != 0)
        return;
    player->presence.despawnFlag = value;
    FlushPlayTime(player);
}

// Stand-in (subsystem 7): until the stored state, the "Player.Spawn" script event, the stats and
// the friend list are built: the last spawn starts the play clock, and nothing is restored or
// recomputed.
void Player_t::Spawn(const SharedPointer<Player_t>& player) {
    if (player->presence.despawnCount == 0 || --player->presence.despawnCount > 0)
        return;
    SendSpawnPackets(player);
}

// Stand-in (subsystem 7): until the character's play time follows the clock: the clock's seconds
// are not added to it, and the client is not sent its total play time on a start.
void Player_t::SendSpawnPackets(const SharedPointer<Player_t>& player) {
    if (player->presence.playClockCount++ != 0)
        return;
    player->presence.playClockStart = TIME::Now();
    ReportPresence(player, kCodeBackInWorld);
}

void Player_t::FlushPlayTime(const SharedPointer<Player_t>& player) {
    if (player->presence.playClockCount == 1)
        ReportPresence(player, kCodeOutOfWorld);
    if (player->presence.playClockCount > 0)
        --player->presence.playClockCount;
}
