// The logout on the real server over TLS: the client is told it has left (code 500) once what
// it left with is stored, so that a crash right after the answer loses nothing; and a player so
// told may enter with the character again at once.
#include <gtest/gtest.h>

#include <bit>
#include <optional>
#include <vector>

#include "tests/support/RunningServerTest.h"

namespace logout_black_box {
namespace {

using ClientMovement::Place_t;

constexpr uint32_t kLoggedOut = 500;
constexpr uint32_t kWorldEntered = 23;

// Client event 0: the player logs out. Waits for the answer (code 500): true when it came.
bool LogOutAndAwaitAnswer(TestClient& client) {
    if (!client.SendPacket(25, Wire().U32(0).bytes))
        return false;
    ReceivedPacket_t packet;
    while (client.ReceiveType(13, packet, kServerWaitMs) == EReceive::Packet)
        if (ErrorCodeOf(packet) == kLoggedOut)
            return true;
    return false;
}

// Asks to enter with `characterId` and returns the first answer code that ends the request (23
// entered, any other code refused) with the place of the world information, when it came.
struct Entry_t {
    std::optional<uint32_t> code;
    std::optional<Place_t> place;
};
Entry_t EnterOnce(TestClient& client, uint64_t characterId) {
    Entry_t entry;
    if (!client.SendPacket(16, EnterWorld(characterId)))
        return entry;
    ReceivedPacket_t packet;
    while (client.Receive(packet, kServerWaitMs) == EReceive::Packet) {
        if (packet.type == 15 && packet.payload.size() >= 168)
            entry.place = Place_t{std::bit_cast<double>(U64At(packet.payload, 144)),
                                  std::bit_cast<double>(U64At(packet.payload, 152)),
                                  std::bit_cast<double>(U64At(packet.payload, 160))};
        if (packet.type == 13 && ErrorCodeOf(packet)) {
            entry.code = ErrorCodeOf(packet);
            break;
        }
    }
    return entry;
}

class LogoutBlackBox : public RunningServerTest {
protected:
    LogoutBlackBox() : RunningServerTest("tessaroth-logout-") {}
};

TEST_F(LogoutBlackBox, TheAnsweredLogoutIsStoredWhenTheServerIsKilledRightAfterIt) {
    ASSERT_NO_FATAL_FAILURE(Start());
    uint64_t id = 0;
    Place_t rested{};
    {
        TestClient client;
        ASSERT_TRUE(client.Connect(port));
        id = LogInAndCreate(client, "Leaving", "Leaver");
        ASSERT_NE(id, 0u);
        ReceivedPacket_t created;
        ASSERT_EQ(client.ReceiveType(13, created, kServerWaitMs), EReceive::Packet);
        ASSERT_EQ(ErrorCodeOf(created), 5u) << "the creation is done";
        // The world information has the place the new character's row holds.
        const Entry_t first = EnterOnce(client, id);
        ASSERT_EQ(first.code, kWorldEntered);
        ASSERT_TRUE(first.place);
        // Placed, spawned and at rest: the server has it where it came to rest, which only the
        // save of its stay writes.
        ReceivedPacket_t movement, packet;
        ASSERT_EQ(client.ReceiveType(80, movement, kServerWaitMs), EReceive::Packet) << "placed on its terrain";
        const std::optional<tools::PlayerMovement_t> placed = tools::DecodePlayerMovement(movement.payload);
        ASSERT_TRUE(placed);
        ASSERT_TRUE(client.SendPacket(8, ChunkRequestAt(movement.payload)));
        ASSERT_EQ(client.ReceiveType(8, packet, kServerWaitMs), EReceive::Packet) << "the chunk";
        ASSERT_TRUE(client.SendPacket(25, Wire().U32(2).bytes));
        ASSERT_EQ(client.ReceiveType(30, packet, kServerWaitMs), EReceive::Packet) << "spawned";
        uint32_t sequence = placed->sequence;
        rested = placed->position;
        ASSERT_TRUE(ClientMovement::SettleAtRest(client, sequence, rested, kServerWaitMs));
        // A few steps ahead: the server replays each at its own speed and, from the second far
        // claim in a row on, answers with the place it has the player at.
        for (int step = 0; step < 6; ++step) {
            const tools::PositionReport_t report{.position = ClientMovement::FarFrom(rested),
                                                 .movement = {0.2f, 0, 0},
                                                 .sequence = sequence,
                                                 .speedCap = 10.0f};
            ASSERT_TRUE(client.SendPacket(9, tools::EncodePositionReport(report)));
            if (step == 0)
                continue;
            ASSERT_EQ(client.ReceiveType(80, movement, kServerWaitMs), EReceive::Packet) << "step " << step;
            const std::optional<tools::PlayerMovement_t> corrected = tools::DecodePlayerMovement(movement.payload);
            ASSERT_TRUE(corrected);
            sequence = corrected->sequence;
            rested = corrected->position;
        }
        ASSERT_NE(rested, *first.place) << "the walk moved the character, or this test shows nothing";
        ASSERT_TRUE(LogOutAndAwaitAnswer(client));
        // No stop and no save-all: the process is killed at once.
        ASSERT_TRUE(platform::KillProcess(server->Pid()));
        EXPECT_NE(server->Wait(), -1);
        server.reset();
    }
    ASSERT_NO_FATAL_FAILURE(Start());
    TestClient again;
    ASSERT_TRUE(again.Connect(port));
    LogIn(again, "Leaving");
    const Entry_t back = EnterOnce(again, id);
    ASSERT_EQ(back.code, kWorldEntered);
    ASSERT_TRUE(back.place);
    EXPECT_EQ(*back.place, rested) << "where it stood when it logged out, not where its row had it before";
}

TEST_F(LogoutBlackBox, APlayerToldItLeftEntersAgainAtOnce) {
    ASSERT_NO_FATAL_FAILURE(Start());
    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    const uint64_t id = LogInAndCreate(client, "Leaving", "Leaver");
    ASSERT_NE(id, 0u);
    // Logout and entry in a row, on the one connection that each answer returns to the character
    // selection: every entry is let in and spawns, none is refused as still online.
    for (int round = 0; round < 4; ++round) {
        ASSERT_TRUE(ClientMovement::EnterAndSpawn(client, id, kServerWaitMs)) << "entry " << round;
        ASSERT_TRUE(LogOutAndAwaitAnswer(client)) << "logout " << round;
    }
}

} // namespace

}  // namespace logout_black_box
