// Movement on the real server over TLS: two players aboard one ship. Alma walks with position
// reports (type 9), one 1/64 s step each; the server replays them, corrects her (type 80) when she
// claims a far place twice in a row, and Bram, who watches the same chunk, sees every third step
// (type 34).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ClientMovement.h"
#include "tests/support/RunningServerTest.h"
#include "tests/support/StoredRecords.h"

namespace movement_black_box {
namespace {

using ClientMovement::FarFrom;
using ClientMovement::kFarOff;
using ClientMovement::Place_t;
using tools::CharacterPosition_t;
using tools::PlayerMovement_t;
using tools::PositionReport_t;

/// Units per second a character runs at, and so the farthest one report takes it.
constexpr float kRunSpeed = 3.5f;
constexpr double kRunStep = kRunSpeed / 64.0;
/// The flag of a broadcast about a vehicle: its ids are counted apart from the characters'.
constexpr uint16_t kRidingFlag = 0x4;

double Horizontal(const Place_t& a, const Place_t& b) { return std::hypot(a[0] - b[0], a[2] - b[2]); }

// One player's client that reports its steps; it takes the place and sequence of every
// correction, as a game client does. It counts its far claims in a row as the server does, to
// know which report a correction answers: the second in a row and every one after it.
struct Mover_t {
    TestClient client;
    uint64_t id = 0;
    uint32_t sequence = 0;
    Place_t at{};
    uint32_t stepsSent = 0; // all of them replayed: none is sent in a stale sequence
    uint32_t farInARow = 0;

    void Report(const Place_t& claimed, std::array<float, 3> movement = {}) {
        PositionReport_t report{.position = claimed, .movement = movement, .sequence = sequence, .speedCap = 10.0f};
        ASSERT_TRUE(client.SendPacket(9, tools::EncodePositionReport(report)));
        ++stepsSent;
    }
    PlayerMovement_t Correction() {
        ReceivedPacket_t packet;
        EXPECT_EQ(client.ReceiveType(80, packet, kServerWaitMs), EReceive::Packet);
        const PlayerMovement_t m = tools::DecodePlayerMovement(packet.payload).value_or(PlayerMovement_t{});
        sequence = m.sequence;
        at = m.position;
        return m;
    }
    // A step that claims a far place; the correction when the server sends one.
    std::optional<PlayerMovement_t> Lie(std::array<float, 3> movement = {}) {
        Report(FarFrom(at), movement);
        if (++farInARow < 2)
            return std::nullopt;
        return Correction();
    }
    // A step that stays where the server has the player, at rest: it matches.
    void Stay() {
        Report(at);
        farInARow = 0;
    }
    // Lies until the server's place no longer changes between corrections, then stays. The first
    // step also makes the player a watcher of the chunks around it.
    void Settle() {
        const std::optional<uint32_t> sent = ClientMovement::SettleAtRest(client, sequence, at, kServerWaitMs);
        ASSERT_TRUE(sent) << "the character never comes to rest";
        stepsSent += *sent;
        farInARow = 0;
    }
};

class MovementBlackBox : public RunningServerTest {
protected:
    MovementBlackBox() : RunningServerTest("tessaroth-movement-") {}

    // Alma and Bram, made through the server; Bram is then moved aboard Alma's ship in the
    // stopped server's store (a player cannot board another's ship by itself yet), and both enter
    // the world there and come to rest, Bram first.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_TRUE(alma.client.Connect(port));
        ASSERT_TRUE(bram.client.Connect(port));
        alma.id = LogInAndCreate(alma.client, "Alpha", "Alma");
        bram.id = LogInAndCreate(bram.client, "Beta", "Bram");
        ASSERT_NE(alma.id, 0u);
        ASSERT_NE(bram.id, 0u);
        alma.client.Close();
        bram.client.Close();
        Stop();
        ASSERT_NO_FATAL_FAILURE(BoardAlmasShip());
        ASSERT_NO_FATAL_FAILURE(Start());
        for (auto [mover, account] : {std::pair{&bram, "Beta"}, std::pair{&alma, "Alpha"}}) {
            ASSERT_TRUE(mover->client.Connect(port));
            ASSERT_NO_FATAL_FAILURE(LogIn(mover->client, account));
            ASSERT_NO_FATAL_FAILURE(EnterAndSpawn(*mover));
            ASSERT_NO_FATAL_FAILURE(mover->Settle());
        }
        // Bram's corrections came after his first step had made him a watcher.
    }

    void BoardAlmasShip() { StoredRecords::PutWhereOtherStands(dir, bram.id, alma.id); }

    // Enters the world, loads the chunk the player stands in and spawns there.
    static void EnterAndSpawn(Mover_t& mover) {
        const std::optional<PlayerMovement_t> placed =
            ClientMovement::EnterAndSpawn(mover.client, mover.id, kServerWaitMs);
        ASSERT_TRUE(placed) << "no placing, chunk or spawn";
        mover.sequence = placed->sequence;
        mover.at = placed->position;
    }

    // Alma's steps that Bram sees, up to the step counted `last` (every third: the step counters
    // that reach him are multiples of 3).
    std::vector<CharacterPosition_t> SeenByBram(uint32_t last) {
        std::vector<CharacterPosition_t> seen;
        ReceivedPacket_t packet;
        while ((seen.empty() || seen.back().counter + 3 <= last) &&
               bram.client.ReceiveType(34, packet, kServerWaitMs) == EReceive::Packet)
            for (const CharacterPosition_t& e : tools::DecodeCharacterPositions(packet.payload))
                if (e.characterId == alma.id && !(e.flags & kRidingFlag))
                    seen.push_back(e);
        return seen;
    }

    Mover_t alma, bram;
};

TEST_F(MovementBlackBox, AWalkIsReplayedAtTheServersSpeedAndSeenEveryThirdStep) {
    const Place_t start = alma.at;
    const uint32_t stepsBefore = alma.stepsSent;
    const uint32_t sequenceBefore = alma.sequence;
    // Each report asks for 0.2 units and claims a speed of 10: the server allows 3.5 units a second.
    // Alma claims a far place at each: the first is let pass, the second in a row is corrected,
    // and so is every one after it.
    constexpr std::array<float, 3> kAhead{0.2f, 0, 0};
    EXPECT_FALSE(alma.Lie(kAhead));
    for (uint32_t n = 1; n <= 6; ++n) {
        const std::optional<PlayerMovement_t> m = alma.Lie(kAhead);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->sequence, sequenceBefore + n) << "each correction starts a new sequence";
        EXPECT_LT(Horizontal(m->position, start), kFarOff / 2) << "the far place claimed is never taken";
    }
    const double walked = Horizontal(alma.at, start);
    EXPECT_GT(walked, 0.0) << "the steps were replayed";
    EXPECT_LE(walked, (alma.stepsSent - stepsBefore) * kRunStep * 1.001) << "no farther than 3.5 units a second";

    const std::vector<CharacterPosition_t> seen = SeenByBram(alma.stepsSent - 1);
    ASSERT_FALSE(seen.empty());
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].counter % 3, 0u) << "Bram sees every third step";
        if (i > 0) {
            EXPECT_EQ(seen[i].counter, seen[i - 1].counter + 3) << "and none of them is left out";
        }
    }
    EXPECT_GE(seen.back().counter + 3, alma.stepsSent) << "up to Alma's last steps";
    // The broadcast carries the place before its step: Bram saw Alma walk off.
    EXPECT_GT(Horizontal(seen.back().position, start), 0.0);
}

TEST_F(MovementBlackBox, OneFarReportIsLetPassButTheSecondInARowIsCorrected) {
    const Place_t rest = alma.at;
    const uint32_t sequenceBefore = alma.sequence;
    // Standing still, the true place matches the server's: a lone far report between matching
    // ones is not answered, and its far place is not taken.
    for (const bool far : {true, false, true, false, false, false, true})
        alma.Report(far ? FarFrom(rest) : rest);
    alma.farInARow = 1;
    const std::optional<PlayerMovement_t> corrected = alma.Lie();
    ASSERT_TRUE(corrected);
    const PlayerMovement_t& m = *corrected;
    EXPECT_EQ(m.sequence, sequenceBefore + 1) << "the first correction answers the second far report in a row";
    EXPECT_EQ(m.position, rest);
    // Had an earlier report been corrected, the later ones of the old sequence would have been
    // dropped and the step count would stop short: Bram sees it reach the last steps.
    for (int i = 0; i < 3; ++i)
        alma.Stay();
    const std::vector<CharacterPosition_t> seen = SeenByBram(alma.stepsSent - 1);
    ASSERT_FALSE(seen.empty());
    EXPECT_GE(seen.back().counter + 3, alma.stepsSent);
    EXPECT_EQ(seen.back().position, rest);
}

} // namespace

}  // namespace movement_black_box
