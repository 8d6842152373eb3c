/*
 * Chat lines pass through a chain of checks in which the first refusal ends the work: packet type,
 * raw payload bytes, a known sender, then the sender's flood budget. Only a line that clears them
 * all reaches the chat router. Limits and costs are read from the server settings for each line.
 * Apart from that chain, a small adapter lets the time command add universe time.
 */
#include "handlers/ChatRequests.h"

#include <string>

#include "core/Log.h"
#include "core/Settings.h"
#include "core/Time.h"
#include "net/packets/PacketHandlers.h"
#include "net/packets/SocialPackets.h"
#include "records/ClientText.h"
#include "universe/Universe.h"
#include "world/players/Chat.h"
#include "world/players/PlayerChatBudget.h"
#include "world/players/PlayerHandle.h"
#include "world/players/SlashCommands.h"

namespace {

// Sender id (8), kind (4) and category (1) come before the text.
constexpr size_t kFixedChatBytes = 13;
constexpr int32_t kChatLineType = 21;

} // namespace

bool IsAcceptableChatPayload(std::span<const uint8_t> payload, uint32_t maxTextBytes) {
    if (payload.size() < kFixedChatBytes)
        return false;
    // The size check above keeps this subtraction from wrapping; a payload of exactly 13 bytes
    // gives an empty text.
    const std::string_view text(reinterpret_cast<const char*>(payload.data()) + kFixedChatBytes,
                                payload.size() - kFixedChatBytes);
    // The cast matters where char is signed: the lead byte 0xC3 of "é" would compare as -61 and be
    // refused as a control byte.
    for (const char c : text)
        if (uint8_t(c) < 0x20)
            return false;
    return Database::IsAcceptablePlayerText(text, maxTextBytes);
}

bool TakeChatBudget(Player_t& player, const NetworkPacketChatMessage& line, int64_t nowMs) {
    const ServerConfig& config = ServerSettings::Config();
    const uint32_t cost = Chat::IsCostlyLine(line.text) ? config.chatCostlyLineCost : 1;
    PlayerChatBudget_t& budget = GetChatBudget(player);
    // Widened before the multiplication, so seconds become milliseconds in 64 bits.
    if (budget.Take(nowMs, int64_t(config.chatIntervalSeconds) * 1000, config.chatLinesPerInterval, cost))
        return true;
    budget.dropLog.Log(LOGFILE_ERROR, LOG_WARNING, "flood",
                                  "Chat lines of character " + std::to_string(PlayerAsPeer(player).GetPlayerId()) +
                                      " are dropped: more than " + std::to_string(config.chatLinesPerInterval) +
                                      " lines in " + std::to_string(config.chatIntervalSeconds) + " seconds.");
    return false;
}

void HandleChatLine(NetworkPacketChatMessage& packet) {
    if (packet.header.type != kChatLineType)
        return;
    // Checked before the budget, so a malformed line costs its sender nothing.
    if (!IsAcceptableChatPayload(packet.GetPayload(), ServerSettings::Config().chatLineBytes))
        return;
    const SharedPointer<Player_t> sender = PeerAsPlayer(packet.GetPlayer());
    if (!sender || !TakeChatBudget(*sender, packet, TIME::Now().GetMilliseconds()))
        return;
    Chat::ProcessMessage(&packet);
}

void RegisterChatRequestHandlers() { PacketHandler<NetworkPacketChatMessage>::handle = HandleChatLine; }

bool UniverseTimeForChat::AddUniverseTime(uint64_t seconds, uint64_t leadMs, uint64_t durationMs,
                                          std::array<uint64_t, 3>& values) {
    uint64_t start = 0, amount = 0, duration = 0;
    // On failure nothing is added and `values` stays untouched.
    if (!Universe::MakeAddedTime(double(seconds), leadMs, durationMs, start, amount, duration))
        return false;
    Universe::AddUniverseTime(start, amount, duration);
    // The order differs from the call above: amount comes first, then start.
    values = {amount, start, duration};
    return true;
}
