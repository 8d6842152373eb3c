#include "handlers/RelayedRequests.h"

#include <span>

#include "core/Mutex.h"
#include "core/NetworkBuffer.h"
#include "net/NetworkPacket.h"
#include "net/NetworkPeer.h"
#include "net/PacketTypes.h"
#include "net/connections/GameServerConnection.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/ItemPackets.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/MovementPackets.h"
#include "net/packets/PacketHandlers.h"
#include "net/packets/QuestPackets.h"
#include "net/packets/SocialPackets.h"
#include "net/packets/TerrainPackets.h"
#include "core/Host.h"
#include "world/npcs/Npc.h"
#include "world/items/PlayerItemDrop.h"
#include "world/npcs/NpcInteraction.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerItemUse.h"
#include "world/players/PlayerRepair.h"
#include "world/players/PlayerServerLinks.h"
#include "world/players/ScenarioStartHost.h"

bool RelayedToOtherServer(NetworkPacket& packet) {
    if (!packet.GetPlayer())
        return false;
    // A packet already being destroyed has no strong reference left to hand on.
    return RelayPacketToOtherServer(SharedPointer<NetworkPacket>(packet.self.Lock()));
}

namespace {

// The shared check before the elements of a character event or party change request: the
// elements run here exactly when the packet was not relayed.
template <class Packet> bool ElementsStayHere(Packet& packet) { return !RelayedToOtherServer(packet); }

// The interaction request: a kind byte of 0x40 to 0x7F acts on an NPC, 0x80 to 0xBF on a
// vehicle; other bytes and codes not listed do nothing.
void Interact(NetworkPacketInteract& packet) {
    if (RelayedToOtherServer(packet))
        return;
    SharedPointer<Player_t> player = PeerAsPlayer(packet.GetPlayer());
    if (!player)
        return;
    const uint64_t target = packet.objectId;
    switch (packet.code) {
    case 0x40: NPC_t::GetLoot(player, target, uint32_t(packet.header.packetId), false); break;
    case 0x41: NPC_t::GetLoot(player, target, uint32_t(packet.header.packetId), true); break;
    case 0x43: NPC_t::StartConversation(player, target); break;
    case 0x44: NPC_t::EndConversation(player, target); break;
    case 0x45:
        Host<NpcQuestInteractionHost>::Get().QuestInteract(player, target, QuestID_t{packet.values[0], packet.values[1]},
                                                           packet.value16);
        break;
    case 0x86: Host<VehicleBoardingHost>::Get().Enter(player, target); break;
    default: break;
    }
}

// The scenario start: passed on while the sender plays on another server; here the quest
// runtime starts it.
void StartScenario(NetworkPacketStartScenario& packet) {
    if (RelayedToOtherServer(packet))
        return;
    if (const SharedPointer<Player_t> player = PeerAsPlayer(packet.GetPlayer()))
        Host<ScenarioStartHost>::Get().StartScenario(player, packet.scenarioId, packet.value);
}

// The item actions on one inventory position: passed on while the sender plays on another
// server; here the use (type 23), the drop (47), the destruction (70) and the repairs (92, 93)
// run.
void ItemPosition(NetworkPacketItemPosition& packet) {
    if (RelayedToOtherServer(packet))
        return;
    const SharedPointer<Player_t> player = PeerAsPlayer(packet.GetPlayer());
    if (!player)
        return;
    switch (packet.header.type) {
    case Network::ReceivedType::UseItem: UseItem(player, packet.bag, packet.position); break;
    case Network::ReceivedType::DropItem: DropItem(player, packet.bag, packet.position); break;
    case Network::ReceivedType::DestroyItem: DestroyItem(player, packet.bag, packet.position); break;
    case Network::ReceivedType::RepairItem: PlayerRepair::RepairItem(player, packet.bag, packet.position); break;
    case Network::ReceivedType::ItemAction93: PlayerRepair::RepairItemAtVendor(player, packet.bag, packet.position); break;
    default: break;
    }
}


} // namespace

void RegisterRelayedRequestHandlers() {
    PacketHandler<NetworkPacketItemPosition>::handle = ItemPosition;
    PacketHandler<NetworkPacketInteract>::handle = Interact;
    PacketHandler<NetworkPacketStartScenario>::handle = StartScenario;
    MultiPacketHandler<NetworkPacketCharacterEvent>::before = ElementsStayHere<NetworkPacketCharacterEvent>;
    MultiPacketHandler<NetworkPacketPartyChange>::before = ElementsStayHere<NetworkPacketPartyChange>;
}
