// Two players on the real server over TLS whisper to each other: the line finds its target by
// name in another letter case, the target hears it and the sender gets the echo.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/RunningServerTest.h"

namespace chat_black_box {
namespace {

class ChatBlackBox : public RunningServerTest {
protected:
    ChatBlackBox() : RunningServerTest("tessaroth-chat-") {}

    // Logs in as `name`, creates the character `name` and enters the world with it; its id.
    static uint64_t EnterAs(TestClient& client, const std::string& name) {
        const uint64_t id = LogInAndCreate(client, name, name);
        // In the world once placed on its terrain (the first movement), which comes after code 23.
        ReceivedPacket_t movement;
        EnterUntilPlaced(client, id, movement);
        return id;
    }
    static std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }
};

TEST_F(ChatBlackBox, AWhisperReachesItsTargetAndEchoesToTheSender) {
    ASSERT_NO_FATAL_FAILURE(Start());

    TestClient ann, bob;
    ASSERT_TRUE(ann.Connect(port));
    ASSERT_TRUE(bob.Connect(port));
    const uint64_t annId = EnterAs(ann, "Ann");
    const uint64_t bobId = EnterAs(bob, "Bob");

    ASSERT_TRUE(ann.SendPacket(21, ChatLine("/w BOB hello there")));
    ReceivedPacket_t heard, echo;
    ASSERT_EQ(bob.ReceiveType(21, heard, kServerWaitMs), EReceive::Packet);
    EXPECT_EQ(heard.payload, Wire().U64(annId).U32(0).U8(4).Raw(Bytes("3|Ann hello there")).bytes);
    ASSERT_EQ(ann.ReceiveType(21, echo, kServerWaitMs), EReceive::Packet);
    EXPECT_EQ(echo.payload, Wire().U64(bobId).U32(1).U8(4).Raw(Bytes("3|Bob hello there")).bytes);

    ASSERT_TRUE(ann.SendPacket(21, ChatLine("/w Nobody hi")));
    ASSERT_EQ(ann.ReceiveType(21, echo, kServerWaitMs), EReceive::Packet);
    EXPECT_EQ(echo.payload, Wire().U64(0).U32(0).U8(3).Raw(Bytes("PLAYER_NOT_FOUND|name=Nobody")).bytes);
}

} // namespace

}  // namespace chat_black_box
