// The scripts of abilities on the real server over TLS, with the sample plugins as they ship: a
// settler's "Warding Sigil" (type 36) is judged by the showcase plugin's test function, which
// refuses the first tracing (the cast ends with reason 3) and lets the next one through to its use
// function; the wisp a settler calls runs its spawn entry's hook; a woodworker's "Carving" (type
// 32, mode 'o') runs the plugin's handler with the bag and the slot it is used on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/RunningServerTest.h"

namespace ability_scripts_black_box {
namespace {

constexpr uint64_t kWardingSigil = 16; // data/abilities.xml, granted to the settlers at level 1
constexpr uint64_t kCallWisp = 15;     // its spawn entry names a hook
constexpr uint64_t kCarving = 71;      // granted from woodworking skill 10
constexpr uint64_t kDowels = 1;        // each run of the recipe gives skill 5
constexpr uint16_t kPlankSlot = 1;     // of bag 0 (data/player_start_items.xml)
constexpr uint8_t kCastRefused = 3;

class AbilityScriptsBlackBox : public RunningServerTest {
protected:
    AbilityScriptsBlackBox() : RunningServerTest("tessaroth-abilityscripts-") {
        CopySamplePlugins();
    }

    /// The script errors the server logged so far: every ERROR line of its error logs.
    std::string ScriptErrors() const {
        std::string lines;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir))
            if (entry.is_regular_file() && entry.path().filename() == "error-log.txt") {
                std::istringstream text(ReadText(entry.path()));
                for (std::string line; std::getline(text, line);)
                    if (line.find("[ERROR]") != std::string::npos)
                        lines += line + "\n";
            }
        return lines;
    }

    /// What came back to one use: the system lines (type 21) and the reason its cast was ended
    /// with (type 123), when it was.
    struct Answer_t {
        std::vector<std::string> lines;
        int ended = -1;
        bool Says(const std::string& text) const {
            for (const std::string& line : lines)
                if (line.find(text) != std::string::npos)
                    return true;
            return false;
        }
    };
    /// Reads until a line holding `text` came, or the wait ends.
    static Answer_t AwaitLine(TestClient& client, const std::string& text, int waitMs = kServerWaitMs) {
        Answer_t answer;
        ReceivedPacket_t packet;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (!answer.Says(text) && std::chrono::steady_clock::now() < deadline) {
            if (client.Receive(packet, 500) != EReceive::Packet)
                continue;
            if (packet.type == 21)
                answer.lines.emplace_back(packet.payload.begin(), packet.payload.end());
            else if (packet.type == 123 && packet.payload.size() == 5)
                answer.ended = packet.payload[4];
        }
        return answer;
    }
};

TEST_F(AbilityScriptsBlackBox, TheSigilsTestRefusesTheFirstTracingAndItsUseAnswersTheNext) {
    ASSERT_NO_FATAL_FAILURE(Start());
    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    const uint64_t id = LogInAndCreate(client, "Warden", "Wren");
    ASSERT_NE(id, 0u);
    const std::optional<ClientMovement::AtRest_t> rest = ClientMovement::EnterAtRest(client, id, kServerWaitMs);
    ASSERT_TRUE(rest) << "no placing, chunk, spawn or rest";

    ASSERT_TRUE(client.SendPacket(36, Wire().U64(kWardingSigil).U64(id).U8(0).bytes));
    Answer_t first = AwaitLine(client, "Trace it again.");
    ASSERT_TRUE(first.Says("Trace it again.")) << "the test function did not run";
    // The client shows the sign at once; the refusal ends what it shows, on a queue of its own,
    // so it may come after the line.
    ReceivedPacket_t end;
    while (first.ended < 0 && client.ReceiveType(123, end, kServerWaitMs) == EReceive::Packet) {
        if (end.payload.size() == 5)
            first.ended = end.payload[4];
    }
    EXPECT_EQ(first.ended, kCastRefused) << "the refused cast ends";
    EXPECT_FALSE(first.Says("flares")) << "a refused ability's use function does not run";

    ASSERT_TRUE(client.SendPacket(36, Wire().U64(kWardingSigil).U64(id).U8(0).bytes));
    const std::string flare = "The sigil flares around Player:" + std::to_string(id) + ".";
    const Answer_t second = AwaitLine(client, flare);
    EXPECT_TRUE(second.Says(flare)) << "the use function got the ability's caster and target";
    EXPECT_FALSE(second.Says("Trace it again.")) << "the mark from the first tracing was kept";
    EXPECT_EQ(ScriptErrors(), "");
}

TEST_F(AbilityScriptsBlackBox, TheCalledWispsSpawnHookGreetsItsCaller) {
    ASSERT_NO_FATAL_FAILURE(Start());
    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    const uint64_t id = LogInAndCreate(client, "Caller", "Cora");
    ASSERT_NE(id, 0u);
    const std::optional<ClientMovement::AtRest_t> rest = ClientMovement::EnterAtRest(client, id, kServerWaitMs);
    ASSERT_TRUE(rest) << "no placing, chunk, spawn or rest";

    ASSERT_TRUE(client.SendPacket(36, Wire().U64(kCallWisp).U64(id).U8(0).bytes));
    EXPECT_TRUE(AwaitLine(client, "A wisp answers your call.").Says("A wisp answers your call."));
    EXPECT_EQ(ScriptErrors(), "");
}

TEST_F(AbilityScriptsBlackBox, ACarvingRunsItsHandlerWithTheSlotItIsUsedOn) {
    ASSERT_NO_FATAL_FAILURE(Start());
    TestClient settler;
    ASSERT_TRUE(settler.Connect(port));
    const uint64_t id = LogInAndCreate(settler, "Carver", "Cara");
    ASSERT_NE(id, 0u);
    ReceivedPacket_t movement;
    EnterUntilPlaced(settler, id, movement);

    // Two dowels bring woodworking to skill 10, which grants the carving.
    ASSERT_TRUE(settler.SendPacket(44, Wire().U64(kDowels).U32(2).U8(0).bytes));
    ReceivedPacket_t cast;
    ASSERT_EQ(settler.ReceiveType(40, cast, kServerWaitMs), EReceive::Packet);
    ReceivedPacket_t end;
    ASSERT_EQ(settler.ReceiveType(123, end, kServerWaitMs), EReceive::Packet) << "the crafting ends";

    // Type 32 in mode 'o' on (bag 0, the planks' slot). The crafting's cast may be let go a
    // moment after its bar ended, so a use that came too early is sent again.
    const std::string carved = "You carve the piece in bag 0, slot " + std::to_string(kPlankSlot) + ".";
    Answer_t answer;
    for (int attempt = 0; attempt < 5 && !answer.Says(carved); ++attempt) {
        ASSERT_TRUE(settler.SendPacket(
            32, Wire().U16(kPlankSlot).U8(0).U16(0).U8('o').U16(0).U64(kCarving).U8(0).U16(0).bytes));
        answer = AwaitLine(settler, carved, 3000);
    }
    EXPECT_TRUE(answer.Says(carved)) << "the handler did not run with the slot";
    EXPECT_EQ(ScriptErrors(), "");
}

} // namespace

}  // namespace ability_scripts_black_box
