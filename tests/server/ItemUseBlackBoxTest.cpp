// Item use and experience on the real server over TLS: a new settler eats the sample flatbread
// and sees the channel bar and the restoring ticks, an administrator's /addxp raises it to level
// 5, where the sample primer teaches it its species' ability; after a restart the level stands.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/RunningServerTest.h"

namespace {

// The sample items the settlers start with in bag 0 (data/player_start_items.xml).
constexpr uint64_t kFlatbread = 600;
constexpr uint16_t kFlatbreadSlot = 2;
constexpr uint16_t kPrimerSlot = 3;
constexpr uint64_t kStoneSkin = 8; // taught by the primer from level 5 of the settlers
// 10000 + 11000 + 12100 + 13310 leave levels 1 to 4.
constexpr uint32_t kToLevelFive = 46410;
// A character-list element: id, name (22 units), a value, the appearance (32 units), the
// species, then the level.
constexpr size_t kLevelInSelection = 8 + 44 + 8 + 64 + 8;

class ItemUseBlackBox : public RunningServerTest {
protected:
    ItemUseBlackBox() : RunningServerTest("tessaroth-item-use-") {}

    // As Start, with "Boss" among the administrators.
    void StartWithAdministrator() {
        ASSERT_NE(port, 0) << "no free port";
        server = std::make_unique<ServerProcess>(dir);
        server->Start({"--port", std::to_string(port), "--disable_auto_update", "--no_notification", "--admin",
                       "Boss"});
        bool failed = true;
        ASSERT_TRUE(server->WaitForStartup(failed));
        ASSERT_FALSE(failed) << ReadText(dir / "startup-log.txt");
    }
    static std::vector<uint8_t> UseSlot(uint16_t slot) { return Wire().U16(slot).U8(0).bytes; }
};

TEST_F(ItemUseBlackBox, EatLevelUpLearnAndKeepTheLevel) {
    ASSERT_NO_FATAL_FAILURE(StartWithAdministrator());
    uint64_t id = 0;
    {
        TestClient boss;
        ASSERT_TRUE(boss.Connect(port));
        id = LogInAndCreate(boss, "Boss", "Boss");
        ASSERT_NE(id, 0u);
        ReceivedPacket_t movement;
        EnterUntilPlaced(boss, id, movement);

        // Eating: the channel bar of 25 s (type 40, first field 2), then a restoring tick a second
        // later: a damage record (type 24) from the flatbread, by the player at itself, healing.
        ASSERT_TRUE(boss.SendPacket(23, UseSlot(kFlatbreadSlot)));
        ReceivedPacket_t cast;
        ASSERT_EQ(boss.ReceiveType(40, cast, kServerWaitMs), EReceive::Packet);
        ASSERT_GE(cast.payload.size(), 12u);
        EXPECT_EQ(U64At(cast.payload, 0), 2u);
        EXPECT_EQ(U64At(cast.payload, 4) & 0xFFFFFFFF, 25000u);
        ReceivedPacket_t tick;
        bool fromFood = false;
        for (int i = 0; i < 20 && !fromFood; ++i) {
            ASSERT_EQ(boss.ReceiveType(24, tick, kServerWaitMs), EReceive::Packet);
            fromFood = tick.payload.size() >= 40 && U64At(tick.payload, 16) == kFlatbread;
        }
        ASSERT_TRUE(fromFood) << "a restoring tick of the flatbread";
        EXPECT_EQ(U64At(tick.payload, 0), id);
        EXPECT_EQ(U64At(tick.payload, 8), id);
        EXPECT_GT(std::bit_cast<double>(U64At(tick.payload, 24)), 0.0) << "the health after the tick";
        EXPECT_LE(int64_t(U64At(tick.payload, 32)), 0) << "healing travels as a negative amount";
    }
    // "Boss" administers the server from the first start at which its account exists, on the
    // second listener.
    Stop();
    ASSERT_NO_FATAL_FAILURE(StartWithAdministrator());
    {
        TestClient boss;
        ASSERT_TRUE(boss.Connect(uint16_t(port + 1)));
        LogIn(boss, "Boss");
        ReceivedPacket_t movement;
        EnterUntilPlaced(boss, id, movement);

        // The primer waits for level 5.
        ASSERT_TRUE(boss.SendPacket(23, UseSlot(kPrimerSlot)));
        ASSERT_TRUE(boss.SendPacket(21, ChatLine("/addxp " + std::to_string(kToLevelFive))));
        ReceivedPacket_t experience;
        ASSERT_EQ(boss.ReceiveType(42, experience, kServerWaitMs), EReceive::Packet);
        ASSERT_GE(experience.payload.size(), 18u);
        EXPECT_EQ(U64At(experience.payload, 0), 0u) << "no source";
        EXPECT_GE(U64At(experience.payload, 4) & 0xFFFFFFFF, kToLevelFive);

        ASSERT_TRUE(boss.SendPacket(23, UseSlot(kPrimerSlot)));
        ReceivedPacket_t learned;
        ASSERT_EQ(boss.ReceiveType(113, learned, kServerWaitMs), EReceive::Packet);
        ASSERT_GE(learned.payload.size(), 16u);
        EXPECT_EQ(U64At(learned.payload, 0), id);
        EXPECT_EQ(U64At(learned.payload, learned.payload.size() - 8), kStoneSkin);
    }
    Stop();

    ASSERT_NO_FATAL_FAILURE(StartWithAdministrator());
    TestClient again;
    ASSERT_TRUE(again.Connect(port));
    ASSERT_TRUE(again.SendPacket(0, PasswordLogin("Boss")));
    ReceivedPacket_t selection;
    ASSERT_EQ(again.ReceiveType(17, selection, kServerWaitMs), EReceive::Packet);
    ASSERT_GT(selection.payload.size(), kLevelInSelection);
    EXPECT_EQ(U64At(selection.payload, 0), id);
    EXPECT_EQ(selection.payload[kLevelInSelection], 5) << "the level stands after the restart";
}

} // namespace
