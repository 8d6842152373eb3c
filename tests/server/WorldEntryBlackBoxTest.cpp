// A new player's way into the world on the real server over TLS: an account, a character of the
// sample species, world entry inside its ship, a chunk of the ship's interior, and the same
// place again after a restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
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

constexpr int kWaitMs = 60000;
using Bytes = std::vector<uint8_t>;

double F64At(const Bytes& in, size_t at) { return std::bit_cast<double>(U64At(in, at)); }

// Where the world information puts the player: its position and the identity fields.
struct WorldInfo_t {
    double x = 0, y = 0, z = 0;
    uint64_t storedObjectIndex = 0, shipType = 0, characterId = 0;
};
WorldInfo_t ReadWorldInfo(const Bytes& p) {
    return {F64At(p, 144), F64At(p, 152), F64At(p, 160), U64At(p, 72), U64At(p, 226), U64At(p, 242)};
}

class WorldEntryBlackBox : public ::testing::Test {
protected:
    fs::path dir = MakeServerFolder("tessaroth-entry-");
    uint16_t port = FindFreeGamePort();
    std::unique_ptr<ServerProcess> server;

    void TearDown() override {
        Stop();
        fs::remove_all(dir);
    }
    void Start() {
        server = std::make_unique<ServerProcess>(dir);
        server->Start({"--port", std::to_string(port), "--disable_auto_update", "--no_notification"});
        bool failed = true;
        ASSERT_TRUE(server->WaitForStartup(failed));
        ASSERT_FALSE(failed) << ReadText(dir / "startup-log.txt");
    }
    void Stop() {
        if (!server)
            return;
        EXPECT_TRUE(platform::RequestProcessStop(server->Pid()));
        EXPECT_EQ(server->Wait(), 0) << "the server stops cleanly, without leaks";
        server.reset();
    }
    static void LogIn(TestClient& client) {
        ASSERT_TRUE(client.SendPacket(0, PasswordLogin("Pioneer")));
        ReceivedPacket_t answer;
        ASSERT_EQ(client.ReceiveType(13, answer, kWaitMs), EReceive::Packet);
        ASSERT_EQ(ErrorCodeOf(answer), 2u);
    }
    // Enters the world with `characterId`: the packets up to code 23, whose types are returned
    // in order, and the world information.
    static std::vector<int32_t> Enter(TestClient& client, uint64_t characterId, WorldInfo_t& info) {
        EXPECT_TRUE(client.SendPacket(16, EnterWorld(characterId), false, 77));
        std::vector<int32_t> types;
        ReceivedPacket_t packet;
        while (client.Receive(packet, kWaitMs) == EReceive::Packet) {
            types.push_back(packet.type);
            if (packet.type == 15) {
                EXPECT_EQ(packet.replyId, 77) << "the answer names the request";
                info = ReadWorldInfo(packet.payload);
            }
            if (packet.type == 13)
                break;
        }
        EXPECT_EQ(ErrorCodeOf(packet), 23u);
        return types;
    }
};

TEST_F(WorldEntryBlackBox, ANewCharacterEntersInsideItsShipAndComesBackThere) {
    ASSERT_NE(port, 0);
    Start();
    uint64_t characterId = 0;
    WorldInfo_t first;
    {
        TestClient client;
        ASSERT_TRUE(client.Connect(port));
        LogIn(client);
        ASSERT_TRUE(client.SendPacket(18, CreateCharacter("Hero", 100))); // "Settler", the sample species
        ReceivedPacket_t answer;
        ASSERT_EQ(client.Receive(answer, kWaitMs), EReceive::Packet);
        ASSERT_EQ(answer.type, 17) << "the new character's element, code " << ErrorCodeOf(answer).value_or(~0u);
        characterId = U64At(answer.payload, 0);
        ASSERT_EQ(client.Receive(answer, kWaitMs), EReceive::Packet);
        ASSERT_EQ(ErrorCodeOf(answer), 5u);

        // The world information, the sector versions, the planet types, then code 23.
        const std::vector<int32_t> types = Enter(client, characterId, first);
        ASSERT_GE(types.size(), 4u);
        const auto world = std::find(types.begin(), types.end(), 15);
        ASSERT_NE(world, types.end());
        ASSERT_EQ(*(world + 1), 66);
        auto next = world + 2;
        while (*next == 67)
            ++next;
        EXPECT_GT(next - world, 2) << "one version packet at least";
        while (*next == 65)
            ++next;
        EXPECT_EQ(next + 1, types.end()) << "code 23 closes the answer";
        EXPECT_EQ(first.characterId, characterId);
        EXPECT_EQ(first.shipType, 1u) << "aboard the settler shuttle";
        EXPECT_GE(first.storedObjectIndex, uint64_t(1) << 32) << "the place is a ship";

        // Standing in the ship: its first movement names the ship's interior and the place.
        ReceivedPacket_t movement;
        ASSERT_EQ(client.ReceiveType(80, movement, kWaitMs), EReceive::Packet);
        const uint64_t shipIndex = U64At(movement.payload, 24);
        EXPECT_EQ(shipIndex, first.storedObjectIndex);
        const double x = F64At(movement.payload, 32), z = F64At(movement.payload, 48);
        EXPECT_TRUE(std::isfinite(x) && std::isfinite(z));

        // The chunk it stands in: its blocks (type 28), then the request's echo.
        const Bytes request = Wire()
                                  .I64(int64_t(std::floor(x / 64)))
                                  .I64(int64_t(std::floor(z / 64)))
                                  .Raw(Bytes(movement.payload.begin(), movement.payload.begin() + 32))
                                  .bytes;
        ASSERT_TRUE(client.SendPacket(8, request));
        ReceivedPacket_t chunk;
        ASSERT_EQ(client.ReceiveType(28, chunk, kWaitMs), EReceive::Packet);
        ASSERT_EQ(client.ReceiveType(8, chunk, kWaitMs), EReceive::Packet);
        EXPECT_EQ(chunk.payload, request);
    }
    // The client went; the server stops (saving its players) and starts again on the world.
    Stop();
    Start();
    TestClient again;
    ASSERT_TRUE(again.Connect(port));
    LogIn(again);
    WorldInfo_t second;
    Enter(again, characterId, second);
    EXPECT_EQ(second.characterId, characterId);
    EXPECT_EQ(second.storedObjectIndex, first.storedObjectIndex);
    EXPECT_EQ(second.x, first.x);
    EXPECT_EQ(second.y, first.y);
    EXPECT_EQ(second.z, first.z);
}

} // namespace
