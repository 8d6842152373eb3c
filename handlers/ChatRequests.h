#pragma once
// Chat lines of the client (type 21): the line is checked here, where it enters, and then routed
// by Chat::ProcessMessage (world/players/Chat.h).
#include <cstdint>
#include <span>

#include "world/players/SlashCommands.h"

class NetworkPacketChatMessage;
class Player_t;

/// Whether a received chat payload may be routed: at least its 13 fixed bytes, a text of at most
/// the configured length, well-formed UTF-8 without bytes below 0x20. Anything else is dropped
/// without an answer.
bool IsAcceptableChatPayload(std::span<const uint8_t> payload, uint32_t maxTextBytes);

/// Spends the line's cost (the costly lines: the universe channel and the player list) from
/// `player`'s flood budget at `nowMs`; false when the budget is spent, which is logged at WARNING
/// once a minute per player.
bool TakeChatBudget(Player_t& player, const NetworkPacketChatMessage& line, int64_t nowMs);

/// The handler of type 21: drops what the checks above refuse, else Chat::ProcessMessage.
void HandleChatLine(NetworkPacketChatMessage& packet);

/// Installs HandleChatLine.
void RegisterChatRequestHandlers();

/// The universe's own time, for the administrators' time command.
class UniverseTimeForChat final : public UniverseTimeHost {
public:
    bool AddUniverseTime(uint64_t seconds, uint64_t leadMs, uint64_t durationMs,
                         std::array<uint64_t, 3>& values) override;
};
