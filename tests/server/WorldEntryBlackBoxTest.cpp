// A new player's way into the world on the real server over TLS: an account, a character of the
// sample species, world entry inside its ship, a chunk of the ship's interior, spawn and logout,
// and after a restart the same place, the saved vitals and the play time going on.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Eventually.h"
#include "tests/support/RunningServerTest.h"

namespace world_entry_black_box {
namespace {

using Bytes = std::vector<uint8_t>;

double F64At(const Bytes& in, size_t at) { return std::bit_cast<double>(U64At(in, at)); }
uint64_t BytesAt(const Bytes& in, size_t at, size_t width) {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i)
        v = v << 8 | in.at(at + i);
    return v;
}

// The vitals of a character description (type 30): health and its maximum, mana and its
// maximum, food, breath.
using Vitals_t = std::array<uint64_t, 6>;
Vitals_t VitalsOf(const Bytes& p) {
    return {BytesAt(p, 48, 4), BytesAt(p, 52, 4), BytesAt(p, 56, 4), BytesAt(p, 60, 4), BytesAt(p, 64, 2),
            BytesAt(p, 66, 2)};
}
bool IsCharacterEvent(const ReceivedPacket_t& packet, uint8_t code) {
    return packet.type == 43 && !packet.payload.empty() && packet.payload[0] == code;
}

// Where the world information puts the player: its position and the identity fields.
struct WorldInfo_t {
    double x = 0, y = 0, z = 0;
    uint64_t storedObjectIndex = 0, shipType = 0, characterId = 0;
    // Where the player is now: aboard a parked ship, the place the ship is parked at.
    uint64_t currentObjectIndex = 0;
    std::array<uint64_t, 3> currentKeySector{};
};
WorldInfo_t ReadWorldInfo(const Bytes& p) {
    return {F64At(p, 144),  F64At(p, 152), F64At(p, 160), U64At(p, 72),
            U64At(p, 226),  U64At(p, 242), U64At(p, 80),  {U64At(p, 88), U64At(p, 96), U64At(p, 104)}};
}

class WorldEntryBlackBox : public RunningServerTest {
protected:
    WorldEntryBlackBox() : RunningServerTest("tessaroth-entry-") {}

    static void LogIn(TestClient& client) { RunningServerTest::LogIn(client, "Pioneer"); }
    // Enters the world with `characterId`: the packets up to code 23, whose types are returned
    // in order, and the world information.
    static std::vector<int32_t> Enter(TestClient& client, uint64_t characterId, WorldInfo_t& info) {
        EXPECT_TRUE(client.SendPacket(16, EnterWorld(characterId), false, 77));
        std::vector<int32_t> types;
        ReceivedPacket_t packet;
        while (client.Receive(packet, kServerWaitMs) == EReceive::Packet) {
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
    // The client has loaded around the player (event 2): the server spawns it and reports its
    // play time (character event 15) and describes it (type 30). Returns the play time.
    static uint64_t Spawn(TestClient& client) {
        EXPECT_TRUE(client.SendPacket(25, Wire().U32(2).bytes));
        std::optional<uint64_t> playTime;
        bool described = false;
        ReceivedPacket_t packet;
        while ((!playTime || !described) && client.Receive(packet, kServerWaitMs) == EReceive::Packet) {
            if (IsCharacterEvent(packet, 15))
                playTime = U64At(packet.payload, 1);
            described = described || packet.type == 30;
        }
        EXPECT_TRUE(playTime && described);
        return playTime.value_or(0);
    }
    // The stored description of character `id`: a character that has left the world is described
    // as absent (character event 20) until its save retires it, then from its stored row.
    static std::optional<Bytes> StoredDescription(TestClient& client, uint64_t id) {
        std::optional<Bytes> stored;
        Eventually([&] {
            if (!client.SendPacket(30, Wire().U64(id).bytes))
                return true;
            ReceivedPacket_t answer;
            while (client.Receive(answer, kServerWaitMs) == EReceive::Packet) {
                if (answer.type == 30) {
                    stored = answer.payload;
                    return true;
                }
                if (IsCharacterEvent(answer, 20))
                    return false;
            }
            return true;
        });
        return stored;
    }
};

TEST_F(WorldEntryBlackBox, ANewCharacterEntersInsideItsShipAndComesBackThere) {
    ASSERT_NO_FATAL_FAILURE(Start());
    uint64_t characterId = 0;
    WorldInfo_t first;
    uint64_t firstPlayTime = 0;
    double firstPlayed = 0;
    Vitals_t saved{};
    {
        TestClient client;
        ASSERT_TRUE(client.Connect(port));
        LogIn(client);
        ReceivedPacket_t answer;
        // A name that turns the text direction round (U+202E) is refused like a control character.
        ASSERT_TRUE(client.SendPacket(18, CreateCharacter("Hero\xE2\x80\xAEsub", 100)));
        ASSERT_EQ(client.Receive(answer, kServerWaitMs), EReceive::Packet);
        ASSERT_EQ(ErrorCodeOf(answer), 24u) << "type " << answer.type;
        ASSERT_TRUE(client.SendPacket(18, CreateCharacter("Hero", 100))); // "Settler", the sample species
        ASSERT_EQ(client.Receive(answer, kServerWaitMs), EReceive::Packet);
        ASSERT_EQ(answer.type, 17) << "the new character's element, code " << ErrorCodeOf(answer).value_or(~0u);
        characterId = U64At(answer.payload, 0);
        ASSERT_EQ(client.Receive(answer, kServerWaitMs), EReceive::Packet);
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
        ASSERT_EQ(client.ReceiveType(80, movement, kServerWaitMs), EReceive::Packet);
        const uint64_t shipIndex = U64At(movement.payload, 24);
        EXPECT_EQ(shipIndex, first.storedObjectIndex);
        const double x = F64At(movement.payload, 32), z = F64At(movement.payload, 48);
        EXPECT_TRUE(std::isfinite(x) && std::isfinite(z));

        // The chunk it stands in: its blocks (type 28), then the request's echo.
        const Bytes request = ChunkRequestAt(movement.payload);
        ASSERT_TRUE(client.SendPacket(8, request));
        ReceivedPacket_t chunk;
        ASSERT_EQ(client.ReceiveType(28, chunk, kServerWaitMs), EReceive::Packet);
        ASSERT_EQ(client.ReceiveType(8, chunk, kServerWaitMs), EReceive::Packet);
        EXPECT_EQ(chunk.payload, request);

        // Spawned, then logged out: the play clock runs in between, the vitals stop changing at
        // the logout, and the save that retires the player writes them.
        const auto spawned = std::chrono::steady_clock::now();
        firstPlayTime = Spawn(client);
        ASSERT_TRUE(client.SendPacket(25, Wire().U32(0).bytes));
        firstPlayed = std::chrono::duration<double>(std::chrono::steady_clock::now() - spawned).count();
        // Code 500: the connection is at the character selection again, with a new player.
        ReceivedPacket_t selection;
        while (client.ReceiveType(13, selection, kServerWaitMs) == EReceive::Packet && ErrorCodeOf(selection) != 500u) {
        }
        ASSERT_EQ(ErrorCodeOf(selection), 500u);
        const std::optional<Bytes> stored = StoredDescription(client, characterId);
        ASSERT_TRUE(stored) << "the player is retired and described from its row";
        saved = VitalsOf(*stored);
    }
    // The client went; the server stops and starts again on the world. Meanwhile another
    // process took its port, as another test's server may: the restart moves to a free one.
    Stop();
    const uint16_t before = port;
    platform::OpenOptions_t options;
    options.port = before;
    platform::Socket_t taken;
    ASSERT_TRUE(platform::OpenTcpListener(options, taken));
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_NE(port, before) << "started on another port";
    TestClient again;
    ASSERT_TRUE(again.Connect(port));
    LogIn(again);
    const std::optional<Bytes> restarted = StoredDescription(again, characterId);
    ASSERT_TRUE(restarted);
    EXPECT_EQ(VitalsOf(*restarted), saved) << "health, mana, food and breath as saved";
    WorldInfo_t second;
    const auto entering = std::chrono::steady_clock::now();
    Enter(again, characterId, second);
    EXPECT_EQ(second.characterId, characterId);
    EXPECT_EQ(second.storedObjectIndex, first.storedObjectIndex);
    EXPECT_EQ(second.x, first.x);
    EXPECT_EQ(second.y, first.y);
    EXPECT_EQ(second.z, first.z);
    // The play time goes on from the saved one: the first stay's seconds (whole seconds, so one
    // may be lost to rounding) plus at most those of this entry.
    ReceivedPacket_t placed;
    ASSERT_EQ(again.ReceiveType(80, placed, kServerWaitMs), EReceive::Packet) << "placed on its terrain first";
    const uint64_t playTime = Spawn(again);
    const double entered = std::chrono::duration<double>(std::chrono::steady_clock::now() - entering).count();
    EXPECT_GE(double(playTime), double(firstPlayTime) + std::floor(firstPlayed) - 1);
    EXPECT_LE(double(playTime), double(firstPlayTime) + std::ceil(firstPlayed) + std::ceil(entered) + 2);
}


// A new character of the sample species enters the world aboard its ship, parked at a planet,
// and stands on the ship's floor: neither this nor the start with the sample data makes the
// server complain in any of its logs.
TEST_F(WorldEntryBlackBox, TheSampleDataAndAFirstEntryLogNoErrorOrWarning) {
    CopySamplePlugins(); // as ./run.sh serves them: the data names their handlers
    ASSERT_NO_FATAL_FAILURE(Start());
    {
        TestClient client;
        ASSERT_TRUE(client.Connect(port));
        const uint64_t characterId = LogInAndCreate(client, "Lander", "Lander");
        ASSERT_NE(characterId, 0u);
        ReceivedPacket_t created;
        ASSERT_EQ(client.ReceiveType(13, created, kServerWaitMs), EReceive::Packet);
        ASSERT_EQ(ErrorCodeOf(created), 5u) << "the creation is done";
        WorldInfo_t info;
        Enter(client, characterId, info);
        EXPECT_GE(info.storedObjectIndex, uint64_t(1) << 32) << "aboard its ship";
        EXPECT_LT(info.currentObjectIndex, uint64_t(1) << 32) << "the ship is parked at a space object";
        ReceivedPacket_t movement;
        ASSERT_EQ(client.ReceiveType(80, movement, kServerWaitMs), EReceive::Packet);
        ASSERT_TRUE(client.SendPacket(8, ChunkRequestAt(movement.payload)));
        ReceivedPacket_t chunk;
        ASSERT_EQ(client.ReceiveType(28, chunk, kServerWaitMs), EReceive::Packet) << "the ship's floor";
    }
    Stop();
    for (const fs::path& log : {dir / "startup-log.txt", dir / "saves" / "default" / "error-log.txt",
                                dir / "saves" / "default" / "initialization-log.txt"}) {
        const std::string text = ReadText(log);
        EXPECT_EQ(text.find("[ERROR]"), std::string::npos) << log << ":\n" << text;
        EXPECT_EQ(text.find("[WARNING]"), std::string::npos) << log << ":\n" << text;
    }
}

} // namespace

}  // namespace world_entry_black_box
