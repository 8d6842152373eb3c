// Achievements on the real server over TLS: entering the world at level 1 earns the sample
// achievement "First Steps" (the level event every entry raises), the client hears its progress
// (type 84), and after a restart the next entry reports the stored progress with its first stamp.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "tests/support/Eventually.h"
#include "tests/support/RunningServerTest.h"

namespace achievement_black_box {
namespace {

using Bytes = std::vector<uint8_t>;

/// The sample achievement a level of at least 1 earns.
constexpr uint64_t kFirstSteps = 1;

// One type-84 packet: the 24-byte header, then one 16-byte element per objective that moved.
struct Progress_t {
    uint64_t characterId = 0, achievementId = 0, completed = 0;
    std::vector<std::pair<uint64_t, uint64_t>> objectives;
};
std::optional<Progress_t> ReadProgress(const Bytes& p) {
    if (p.size() < 24 || (p.size() - 24) % 16 != 0)
        return std::nullopt;
    Progress_t progress{U64At(p, 0), U64At(p, 8), U64At(p, 16), {}};
    for (size_t at = 24; at < p.size(); at += 16)
        progress.objectives.emplace_back(U64At(p, at), U64At(p, at + 8));
    return progress;
}

class AchievementBlackBox : public RunningServerTest {
protected:
    AchievementBlackBox() : RunningServerTest("tessaroth-achievement-") {}

    // Enters the world with `characterId` until the player is placed (type 80); the achievement
    // progress heard on the way.
    static std::vector<Progress_t> EnterHearingProgress(TestClient& client, uint64_t characterId) {
        std::vector<Progress_t> heard;
        EXPECT_TRUE(client.SendPacket(16, EnterWorld(characterId)));
        ReceivedPacket_t packet;
        while (client.Receive(packet, kServerWaitMs) == EReceive::Packet && packet.type != 80) {
            if (packet.type != 84)
                continue;
            const std::optional<Progress_t> progress = ReadProgress(packet.payload);
            EXPECT_TRUE(progress) << "a payload of " << packet.payload.size() << " bytes";
            if (progress)
                heard.push_back(*progress);
        }
        EXPECT_EQ(packet.type, 80) << "the player is placed";
        return heard;
    }
    // Logs out to the character selection (code 500) and waits until the save has retired the
    // character: it is described from its stored row (type 30), no longer as absent (event 20).
    static void LeaveAndWaitForTheSave(TestClient& client, uint64_t characterId) {
        ASSERT_TRUE(client.SendPacket(25, Wire().U32(0).bytes));
        ReceivedPacket_t selection;
        while (client.ReceiveType(13, selection, kServerWaitMs) == EReceive::Packet && ErrorCodeOf(selection) != 500u) {
        }
        ASSERT_EQ(ErrorCodeOf(selection), 500u);
        bool stored = false;
        Eventually([&] {
            if (!client.SendPacket(30, Wire().U64(characterId).bytes))
                return true;
            ReceivedPacket_t answer;
            while (client.Receive(answer, kServerWaitMs) == EReceive::Packet) {
                if (answer.type == 30)
                    return stored = true;
                if (answer.type == 43 && !answer.payload.empty() && answer.payload[0] == 20)
                    return false;
            }
            return true;
        });
        ASSERT_TRUE(stored) << "the character is saved and retired";
    }
};

TEST_F(AchievementBlackBox, TheFirstEntryEarnsAnAchievementWhoseProgressStandsAfterARestart) {
    ASSERT_NO_FATAL_FAILURE(Start());
    uint64_t characterId = 0;
    uint64_t stamp = 0;
    {
        TestClient client;
        ASSERT_TRUE(client.Connect(port));
        characterId = LogInAndCreate(client, "Tracker", "Tracker");
        ASSERT_NE(characterId, 0u);
        const std::vector<Progress_t> heard = EnterHearingProgress(client, characterId);
        ASSERT_EQ(heard.size(), 1u) << "only the level-1 achievement moves; level 10 is not reached";
        EXPECT_EQ(heard[0].characterId, characterId);
        EXPECT_EQ(heard[0].achievementId, kFirstSteps);
        EXPECT_EQ(heard[0].objectives, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 1}}));
        stamp = heard[0].completed;
        EXPECT_NE(stamp, 0u) << "earned";
        ASSERT_NO_FATAL_FAILURE(LeaveAndWaitForTheSave(client, characterId));
    }
    Stop();
    ASSERT_NO_FATAL_FAILURE(Start());
    TestClient again;
    ASSERT_TRUE(again.Connect(port));
    ASSERT_NO_FATAL_FAILURE(LogIn(again, "Tracker"));
    const std::vector<Progress_t> heard = EnterHearingProgress(again, characterId);
    ASSERT_EQ(heard.size(), 1u) << "the stored progress, and the level event moves nothing earned";
    EXPECT_EQ(heard[0].achievementId, kFirstSteps);
    EXPECT_EQ(heard[0].completed, stamp) << "the stamp of the first entry";
    EXPECT_EQ(heard[0].objectives, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 1}}));
}

} // namespace

}  // namespace achievement_black_box
