// The showcase plugin's item handlers on the real server over TLS: a new player calls the sample
// wisp and picks its second dialogue option, whose handler hands over a rolled stack of lanterns
// (item 975) in one batch of inventory changes: the client gets the changed bag slot and the
// received stack (type 20, bag 105) and the script's system line. The third option lights
// lanterns at intervals until the plugin's cap of live interval events refuses more.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "tests/support/RunningServerTest.h"

namespace script_items_black_box {
namespace {

constexpr uint64_t kCallWisp = 15;
constexpr uint64_t kLantern = 975;
constexpr uint8_t kReceivedBag = 105;
constexpr uint64_t kTemporaryNpcBit = uint64_t(1) << 63;
constexpr uint8_t kStartConversation = 0x43;

class ScriptItemsBlackBox : public RunningServerTest {
protected:
    ScriptItemsBlackBox() : RunningServerTest("tessaroth-scriptitems-") {
        CopySamplePlugins();
    }
    // A player at rest beside its wisp, in conversation with it. Returns the wisp's id.
    std::optional<uint64_t> MeetTheWisp(TestClient& client, const char* account, const char* name) {
        const uint64_t id = LogInAndCreate(client, account, name);
        if (id == 0)
            return std::nullopt;
        const std::optional<ClientMovement::AtRest_t> rest = ClientMovement::EnterAtRest(client, id, kServerWaitMs);
        if (!rest)
            return std::nullopt;
        if (!client.SendPacket(36, Wire().U64(kCallWisp).U64(id).U8(0).bytes))
            return std::nullopt;
        ReceivedPacket_t packet;
        std::optional<uint64_t> wisp;
        while (!wisp && client.ReceiveType(34, packet, kServerWaitMs) == EReceive::Packet)
            for (const tools::CharacterPosition_t& e : tools::DecodeCharacterPositions(packet.payload))
                if (e.characterId & kTemporaryNpcBit)
                    wisp = e.characterId;
        if (wisp && !client.SendPacket(37, Wire().U64(*wisp).U8(kStartConversation).U64(0).U64(0).U16(0).bytes))
            return std::nullopt;
        return wisp;
    }
    // Picks the wisp's option `option` until a system line holding `wanted` arrives; `each` sees
    // every packet meanwhile.
    template <class F> bool ChooseUntil(TestClient& client, uint64_t option, const std::string& wanted, F each) {
        ReceivedPacket_t packet;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerWaitMs);
        auto nextChoice = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < deadline) {
            // The conversation starts on another queue than the choice: the choice is sent again
            // until the script answers.
            if (std::chrono::steady_clock::now() >= nextChoice) {
                if (!client.SendPacket(111, Wire().Zero("wisp").U64(option).bytes))
                    return false;
                nextChoice = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            }
            if (client.Receive(packet, 500) != EReceive::Packet)
                continue;
            each(packet);
            if (packet.type == 21 &&
                std::string(packet.payload.begin(), packet.payload.end()).find(wanted) != std::string::npos)
                return true;
        }
        return false;
    }
};

TEST_F(ScriptItemsBlackBox, TheWispsGiftArrivesAsOneBatchAndItsLanternsStopAtTheCap) {
    ASSERT_NO_FATAL_FAILURE(Start());
    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    const std::optional<uint64_t> wisp = MeetTheWisp(client, "Giver", "Rilo");
    ASSERT_TRUE(wisp) << "no wisp to talk to";

    bool inBags = false, received = false;
    const bool thanked = ChooseUntil(client, 1, "The wisp gives you 2 lanterns", [&](const ReceivedPacket_t& packet) {
        if (packet.type != 20)
            return;
        if (const auto item = tools::DecodeItemPacket(packet.payload); item && item->id == kLantern) {
            received = received || (item->bag == kReceivedBag && item->count == 2);
            inBags = inBags || (item->bag != kReceivedBag && item->count >= 2);
        }
    });
    EXPECT_TRUE(thanked) << "no system line from the gift's handler";
    // The batch is published after the call: give the packets that follow the line their time.
    ReceivedPacket_t packet;
    while (!(inBags && received) && client.ReceiveType(20, packet, kServerWaitMs) == EReceive::Packet)
        if (const auto item = tools::DecodeItemPacket(packet.payload); item && item->id == kLantern) {
            received = received || (item->bag == kReceivedBag && item->count == 2);
            inBags = inBags || (item->bag != kReceivedBag && item->count >= 2);
        }
    EXPECT_TRUE(inBags) << "no changed bag slot holding the lanterns";
    EXPECT_TRUE(received) << "no received stack of 2 lanterns";

    EXPECT_TRUE(ChooseUntil(client, 2, "The wisp lit 1024 lanterns.", [](const ReceivedPacket_t&) {}))
        << "the interval events were not stopped at the plugin's cap";
    if (HasFailure())
        ADD_FAILURE() << Logs();
}

} // namespace

}  // namespace script_items_black_box
