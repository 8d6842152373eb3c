// Two players on the real server over TLS whisper to each other: the line finds its target by
// name in another letter case, the target hears it and the sender gets the echo.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ClientRequests.h"
#include "tests/support/ServerProcess.h"
#include "tools/TestClient.h"

namespace fs = std::filesystem;
using tools::EReceive;
using tools::ReceivedPacket_t;
using tools::TestClient;
using namespace ClientRequests;

namespace {

constexpr int kChatWaitMs = 60000;
constexpr uint64_t kSampleSpecies = 100;

class ChatBlackBox : public ::testing::Test {
protected:
    fs::path dir = MakeServerFolder("tessaroth-chat-");
    uint16_t port = FindFreeGamePort();
    std::unique_ptr<ServerProcess> server;

    void TearDown() override {
        if (server) {
            EXPECT_TRUE(platform::RequestProcessStop(server->Pid()));
            EXPECT_EQ(server->Wait(), 0) << "the server stops cleanly, without leaks";
        }
        fs::remove_all(dir);
    }
    // Logs in as `name`, creates the character `name` and enters the world with it; its id.
    static uint64_t EnterAs(TestClient& client, const std::string& name) {
        EXPECT_TRUE(client.SendPacket(0, PasswordLogin(name)));
        ReceivedPacket_t answer;
        EXPECT_EQ(client.ReceiveType(13, answer, kChatWaitMs), EReceive::Packet);
        EXPECT_EQ(ErrorCodeOf(answer), 2u);
        EXPECT_TRUE(client.SendPacket(18, CreateCharacter(name, kSampleSpecies)));
        EXPECT_EQ(client.ReceiveType(17, answer, kChatWaitMs), EReceive::Packet);
        const uint64_t id = U64At(answer.payload, 0);
        EXPECT_TRUE(client.SendPacket(16, EnterWorld(id)));
        while (client.ReceiveType(13, answer, kChatWaitMs) == EReceive::Packet && ErrorCodeOf(answer) != 23u) {
        }
        EXPECT_EQ(ErrorCodeOf(answer), 23u);
        // In the world once placed on its terrain (the first movement), which comes after code 23.
        EXPECT_EQ(client.ReceiveType(80, answer, kChatWaitMs), EReceive::Packet);
        return id;
    }
    static std::vector<uint8_t> Line(const std::string& text) { return Wire().U64(0).U32(0).U8(0).Raw(Bytes(text)).bytes; }
    static std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }
};

TEST_F(ChatBlackBox, AWhisperReachesItsTargetAndEchoesToTheSender) {
    ASSERT_NE(port, 0);
    server = std::make_unique<ServerProcess>(dir);
    server->Start({"--port", std::to_string(port), "--disable_auto_update", "--no_notification"});
    bool failed = true;
    ASSERT_TRUE(server->WaitForStartup(failed));
    ASSERT_FALSE(failed);

    TestClient ann, bob;
    ASSERT_TRUE(ann.Connect(port));
    ASSERT_TRUE(bob.Connect(port));
    const uint64_t annId = EnterAs(ann, "Ann");
    const uint64_t bobId = EnterAs(bob, "Bob");

    ASSERT_TRUE(ann.SendPacket(21, Line("/w BOB hello there")));
    ReceivedPacket_t heard, echo;
    ASSERT_EQ(bob.ReceiveType(21, heard, kChatWaitMs), EReceive::Packet);
    EXPECT_EQ(heard.payload, Wire().U64(annId).U32(0).U8(4).Raw(Bytes("3|Ann hello there")).bytes);
    ASSERT_EQ(ann.ReceiveType(21, echo, kChatWaitMs), EReceive::Packet);
    EXPECT_EQ(echo.payload, Wire().U64(bobId).U32(1).U8(4).Raw(Bytes("3|Bob hello there")).bytes);

    ASSERT_TRUE(ann.SendPacket(21, Line("/w Nobody hi")));
    ASSERT_EQ(ann.ReceiveType(21, echo, kChatWaitMs), EReceive::Packet);
    EXPECT_EQ(echo.payload, Wire().U64(0).U32(0).U8(3).Raw(Bytes("PLAYER_NOT_FOUND|name=Nobody")).bytes);
}

} // namespace
