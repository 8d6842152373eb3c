// Friends on the real server over TLS: one player lists another by name, and hears when that
// one comes into the world and when it leaves.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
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

constexpr int kSocialWaitMs = 60000;
constexpr uint64_t kSampleSpecies = 100;

class SocialBlackBox : public ::testing::Test {
protected:
    fs::path dir = MakeServerFolder("tessaroth-social-");
    uint16_t port = FindFreeGamePort();
    std::unique_ptr<ServerProcess> server;

    void SetUp() override {
        ASSERT_NE(port, 0);
        server = std::make_unique<ServerProcess>(dir);
        server->Start({"--port", std::to_string(port), "--disable_auto_update", "--no_notification"});
        bool failed = true;
        ASSERT_TRUE(server->WaitForStartup(failed));
        ASSERT_FALSE(failed) << ReadText(dir / "startup-log.txt");
    }
    void TearDown() override {
        if (server) {
            EXPECT_TRUE(platform::RequestProcessStop(server->Pid()));
            EXPECT_EQ(server->Wait(), 0) << "the server stops cleanly, without leaks";
        }
        fs::remove_all(dir);
    }
    // Logs `account` in and creates its character `name`; returns the character id.
    static uint64_t NewCharacter(TestClient& client, const std::string& account, const std::string& name) {
        EXPECT_TRUE(client.SendPacket(0, PasswordLogin(account)));
        ReceivedPacket_t answer;
        EXPECT_EQ(client.ReceiveType(13, answer, kSocialWaitMs), EReceive::Packet);
        EXPECT_TRUE(client.SendPacket(18, CreateCharacter(name, kSampleSpecies)));
        EXPECT_EQ(client.ReceiveType(17, answer, kSocialWaitMs), EReceive::Packet);
        return answer.payload.size() >= 8 ? U64At(answer.payload, 0) : 0;
    }
    // Enters the world and spawns there (event 2), up to the player's description.
    static void EnterAndSpawn(TestClient& client, uint64_t characterId) {
        ASSERT_TRUE(client.SendPacket(16, EnterWorld(characterId)));
        ReceivedPacket_t packet;
        while (client.ReceiveType(13, packet, kSocialWaitMs) == EReceive::Packet && ErrorCodeOf(packet) != 23u) {
        }
        ASSERT_EQ(ErrorCodeOf(packet), 23u);
        // The chunk it stands in is loaded before the client reports the spawn.
        ReceivedPacket_t movement;
        ASSERT_EQ(client.ReceiveType(80, movement, kSocialWaitMs), EReceive::Packet);
        ASSERT_GE(movement.payload.size(), 56u);
        const double x = std::bit_cast<double>(U64At(movement.payload, 32));
        const double z = std::bit_cast<double>(U64At(movement.payload, 48));
        const std::vector<uint8_t> request =
            Wire()
                .I64(int64_t(std::floor(x / 64)))
                .I64(int64_t(std::floor(z / 64)))
                .Raw(std::vector<uint8_t>(movement.payload.begin(), movement.payload.begin() + 32))
                .bytes;
        ASSERT_TRUE(client.SendPacket(8, request));
        ASSERT_EQ(client.ReceiveType(8, packet, kSocialWaitMs), EReceive::Packet);
        ASSERT_TRUE(client.SendPacket(25, Wire().U32(2).bytes));
        ASSERT_EQ(client.ReceiveType(30, packet, kSocialWaitMs), EReceive::Packet);
    }
    // Waits for character event `code` naming `id`.
    static bool HearsEvent(TestClient& client, uint8_t code, uint64_t id) {
        ReceivedPacket_t packet;
        while (client.ReceiveType(43, packet, kSocialWaitMs) == EReceive::Packet)
            if (packet.payload.size() >= 9 && packet.payload[0] == code && U64At(packet.payload, 1) == id)
                return true;
        return false;
    }
};

TEST_F(SocialBlackBox, AFriendIsAddedByNameAndHeardComingAndGoing) {
    TestClient alma, bram;
    ASSERT_TRUE(alma.Connect(port));
    ASSERT_TRUE(bram.Connect(port));
    const uint64_t almaId = NewCharacter(alma, "Alpha", "Alma");
    const uint64_t bramId = NewCharacter(bram, "Beta", "Bram");
    ASSERT_NE(almaId, 0u);
    ASSERT_NE(bramId, 0u);
    EnterAndSpawn(alma, almaId);

    // Bram is not in the world: listed as an offline friend (kind 1) with his id.
    ASSERT_TRUE(alma.SendPacket(125, Wire().Zero("bram").bytes));
    ReceivedPacket_t data;
    ASSERT_EQ(alma.ReceiveType(125, data, kSocialWaitMs), EReceive::Packet);
    ASSERT_GE(data.payload.size(), 9u);
    EXPECT_EQ(data.payload[0], 1);
    EXPECT_EQ(U64At(data.payload, 1), bramId);

    EnterAndSpawn(bram, bramId);
    EXPECT_TRUE(HearsEvent(alma, 33, bramId)) << "Alma hears Bram come online";
    ASSERT_TRUE(bram.SendPacket(25, Wire().U32(0).bytes));
    EXPECT_TRUE(HearsEvent(alma, 2, bramId)) << "and go";
}

} // namespace
