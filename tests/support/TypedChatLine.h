#pragma once
// A chat line as a player's client sends it, run through the chat routing on the calling thread.
#include <string>

#include "core/SharedPointer.h"
#include "net/packets/SocialPackets.h"
#include "world/players/Chat.h"
#include "world/players/PlayerHandle.h"

/// `player` types `text`: the line is routed at once, as its received packet would be.
inline void TypeChatLine(const SharedPointer<Player_t>& player, const std::string& text) {
    SharedPointer<NetworkPacketChatMessage> packet(new NetworkPacketChatMessage(text, 0, 0, 0));
    packet->player = PlayerAsPeer(player);
    packet->self = SharedPointer<NetworkPacket>(packet);
    Chat::ProcessMessage(packet.get());
}
