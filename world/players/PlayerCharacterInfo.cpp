// The character information other clients see of a character (type 30): from the live player
// while it is in the world, from the store while it is not online.
#include "core/Host.h"
#include "net/packets/CharacterInfoPackets.h"
#include "world/players/Player.h"
#include "world/players/PlayerPackets.h"
#include "world/players/PlayerStore.h"

namespace {

/// The character event that tells a client a character is not there to be described.
constexpr uint8_t kCodeCharacterAbsent = 20;

SharedPointer<NetworkPacket> CharacterAbsentEvent(uint64_t characterId) {
    SharedPointer<NetworkPacketCharacterEvent> event(
        new NetworkPacketCharacterEvent(PacketIds_t{}, SharedPointer<NetworkPeer>(), NetworkPacketCharacterEvent::kType, 1));
    event->eventCode = kCodeCharacterAbsent;
    event->value = characterId;
    event->AddElement();
    return event;
}

} // namespace

std::vector<SharedPointer<NetworkPacket>> Player_t::GetCharacterInfo(uint64_t characterId, bool extras) {
    if (SharedPointer<Player_t> player = GetPlayer(characterId)) {
        LOCK lock(player->GetMutex());
        if (player->loginState.load() != ELoginState::InWorld)
            return {CharacterAbsentEvent(characterId)};
        std::vector<SharedPointer<NetworkPacket>> packets{CreatePlayerInfoPacket(player)};
        if (extras) {
            AtomicPlayerActionParts unused; // a description changes nothing to report home
            if (SharedPointer<NetworkPacket> buffs = CreateBuffListNetworkPacket(player, unused))
                packets.push_back(buffs);
        }
        return packets;
    }
    if (SharedPointer<NetworkPacket> stored = Host<PlayerStore>::Get().GetOfflinePlayerInfo(characterId))
        return {stored};
    return {CharacterAbsentEvent(characterId)};
}
