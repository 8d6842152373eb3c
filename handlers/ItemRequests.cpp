#include "handlers/ItemRequests.h"

#include <cstdint>

#include "handlers/RelayedRequests.h"
#include "net/PacketTypes.h"
#include "net/packets/ItemPackets.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/PacketHandlers.h"
#include "world/items/PlayerItemCreation.h"
#include "world/players/Player.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerPackets.h"
#include "world/players/PlayerProfessionAbility.h"

namespace {

/// The mode byte of a move request that uses a profession ability on an item slot.
constexpr uint8_t kProfessionAbilityMode = 'o';
/// The mode byte of a move request that creates a stack.
constexpr uint8_t kCreateMode = 'n';
constexpr uint32_t kErrorMoveRefused = 1101;
constexpr int kMoveErrorQueue = 2;

// A refused move names the request it answers, so that the client puts back what it showed moved.
void RefuseMove(const SharedPointer<Player_t>& player, const NetworkPacketMoveItem& request) {
    const SharedPointer<NetworkPeer> peer = PlayerAsPeer(player);
    NetworkPacket::Send(SharedPointer<NetworkPacket>(new NetworkPacketErrorCode(
                            peer, kErrorMoveRefused, int32_t(request.header.packetId), GetPlayerAddressedIds(player.get()))),
                        peer, kMoveErrorQueue);
}

// The form of the request follows from its mode byte and its id, in this order: 'o' uses a
// profession ability, id 0 is a move, 'n' creates a stack, any other bag replaces a slot. On the
// wire the fields after the target are the count, the id, then the third bag and slot.
void MoveItem(NetworkPacketMoveItem& packet) {
    if (RelayedToOtherServer(packet) || packet.header.type != Network::ReceivedType::MoveItem)
        return;
    const SharedPointer<Player_t> player = PeerAsPlayer(packet.GetPlayer());
    if (!player)
        return;
    const uint16_t count = packet.value16;
    if (packet.destinationBag == kProfessionAbilityMode)
        return PlayerProfessionAbility::UseOnItem(player, packet.itemId, packet.sourceBag, packet.sourcePosition);
    Player_t::ChangedSlots changed;
    if (packet.itemId == 0) {
        const uint8_t thirdBag = packet.code;
        const uint16_t thirdSlot = packet.count;
        if (Player_t::MoveItem(player, packet.sourceBag, packet.sourcePosition, packet.destinationBag,
                               packet.destinationPosition, thirdBag, thirdSlot, changed, count))
            Player_t::SendInventoryUpdate(player, changed, true);
        else
            RefuseMove(player, packet);
        return;
    }
    // In the create and replace forms the source slot field carries the new stack's flags.
    const uint16_t flags = packet.sourcePosition;
    const bool made = packet.destinationBag == kCreateMode
                          ? CreateStack(player, packet.itemId, flags, count, changed)
                          : ReplaceSlot(player, packet.destinationBag, packet.destinationPosition, packet.itemId,
                                        flags, count, changed);
    if (made)
        Player_t::SendInventoryUpdate(player, changed, true);
}

} // namespace

void RegisterItemRequestHandlers() { PacketHandler<NetworkPacketMoveItem>::handle = MoveItem; }
