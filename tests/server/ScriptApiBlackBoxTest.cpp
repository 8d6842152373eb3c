// The showcase plugin on the real server over TLS: a new player, at rest aboard its ship, calls
// the sample wisp, starts a conversation with it and picks its dialogue option. The option's
// script handler sends the player a system line (type 21), blesses the player (a buff element of
// type 76 for buff 153 on the player) and spawns an envoy beside the player, which the player then
// sees (a type-34 element of a second temporary NPC). None of it sends the player's own
// connection a batch of changes meant for a linked server (type 115).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "tests/support/RunningServerTest.h"

namespace script_api_black_box {
namespace {

constexpr uint64_t kCallWisp = 15;
constexpr uint64_t kBlessing = 153;
constexpr uint64_t kTemporaryNpcBit = uint64_t(1) << 63;
constexpr uint8_t kStartConversation = 0x43;
// The atomic batch of changes that only a linked game server is sent.
constexpr int32_t kServerBatch = 115;
constexpr const char* kGreeting = "The wisp hums, and an envoy answers its call.";

class ScriptApiBlackBox : public RunningServerTest {
protected:
    // The server under test runs the sample plugins as they ship.
    ScriptApiBlackBox() : RunningServerTest("tessaroth-scriptapi-") {
        CopySamplePlugins();
    }
};

// Whether the payload holds the two 64-bit words `first` and, 16 bytes on, `third` (the carrier
// and the buff id of a buff element).
bool HoldsBuffElement(const std::vector<uint8_t>& payload, uint64_t carrier, uint64_t buffId) {
    for (size_t at = 0; at + 24 <= payload.size(); ++at)
        if (U64At(payload, at) == carrier && U64At(payload, at + 16) == buffId)
            return true;
    return false;
}

TEST_F(ScriptApiBlackBox, TheWispsDialogueOptionRunsTheShowcaseScript) {
    ASSERT_NO_FATAL_FAILURE(Start());
    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    const uint64_t id = LogInAndCreate(client, "Speaker", "Sela");
    ASSERT_NE(id, 0u);
    const std::optional<ClientMovement::AtRest_t> rest = ClientMovement::EnterAtRest(client, id, kServerWaitMs);
    ASSERT_TRUE(rest) << "no placing, chunk, spawn or rest";

    // The wisp: the sample summon of the settlers.
    ASSERT_TRUE(client.SendPacket(36, Wire().U64(kCallWisp).U64(id).U8(0).bytes));
    ReceivedPacket_t packet;
    std::optional<uint64_t> wisp;
    while (!wisp && client.ReceiveType(34, packet, kServerWaitMs) == EReceive::Packet)
        for (const tools::CharacterPosition_t& e : tools::DecodeCharacterPositions(packet.payload))
            if (e.characterId & kTemporaryNpcBit)
                wisp = e.characterId;
    ASSERT_TRUE(wisp) << "no wisp shown";

    // Talk to it, then pick option 0 of its text "wisp". The conversation starts on another queue
    // than the choice: the choice is sent again until the script answers.
    ASSERT_TRUE(client.SendPacket(37, Wire().U64(*wisp).U8(kStartConversation).U64(0).U64(0).U16(0).bytes));
    bool greeted = false, blessed = false;
    int batches = 0;
    std::optional<uint64_t> envoy;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerWaitMs);
    auto nextChoice = std::chrono::steady_clock::now();
    while (!(greeted && blessed && envoy) && std::chrono::steady_clock::now() < deadline) {
        if (!greeted && std::chrono::steady_clock::now() >= nextChoice) {
            ASSERT_TRUE(client.SendPacket(111, Wire().Zero("wisp").U64(0).bytes));
            nextChoice = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        }
        if (client.Receive(packet, 500) != EReceive::Packet)
            continue;
        batches += packet.type == kServerBatch;
        if (packet.type == 21) {
            const std::string text(packet.payload.begin(), packet.payload.end());
            greeted = greeted || text.find(kGreeting) != std::string::npos;
        } else if (packet.type == 76) {
            blessed = blessed || HoldsBuffElement(packet.payload, id, kBlessing);
        } else if (packet.type == 34) {
            for (const tools::CharacterPosition_t& e : tools::DecodeCharacterPositions(packet.payload))
                if ((e.characterId & kTemporaryNpcBit) && e.characterId != *wisp)
                    envoy = e.characterId;
        }
    }
    EXPECT_TRUE(greeted) << "no system line from the script";
    EXPECT_TRUE(blessed) << "no buff element for the blessing on the player";
    EXPECT_TRUE(envoy) << "no envoy shown";
    if (!(greeted && blessed && envoy))
        ADD_FAILURE() << Logs();

    // The blessing's buff element went out after any batch of changes for it was queued, and a
    // batch travels on the chat lines' queue: a whisper to nobody, answered on that queue, comes
    // after every such batch. A plain client is never sent one.
    ASSERT_TRUE(client.SendPacket(21, ChatLine("/w Nobody hi")));
    bool answered = false;
    while (!answered && client.Receive(packet, kServerWaitMs) == EReceive::Packet) {
        batches += packet.type == kServerBatch;
        const std::string text(packet.payload.begin(), packet.payload.end());
        answered = packet.type == 21 && text.find("PLAYER_NOT_FOUND") != std::string::npos;
    }
    EXPECT_TRUE(answered) << "no answer to the whisper";
    EXPECT_EQ(batches, 0) << "server-to-server batches (type 115) reached the player's own connection";
}

} // namespace

}  // namespace script_api_black_box
