// A new player renames the ship it stands in on the real server over TLS: a name of 65 bytes is
// refused with the command's error. (The accepted name's ship packet goes to the players in
// space around the ship, which a client aboard a parked new ship is not; the ship combat black
// box shows it to a pilot who has flown out.)
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/RunningServerTest.h"

namespace ship_rename_black_box {

constexpr const char* kRefused = "RENAME_SPACESHIP_INVALID_NAME";

class ShipRenameBlackBox : public RunningServerTest {
protected:
    ShipRenameBlackBox() : RunningServerTest("tessaroth-ship-rename-") {}

    static bool Holds(const std::vector<uint8_t>& payload, const std::string& text) {
        return std::search(payload.begin(), payload.end(), text.begin(), text.end()) != payload.end();
    }
    /// Waits for a system line (chat type 21) holding `text`; false when none came.
    static bool HearsSystemLine(TestClient& client, const std::string& text) {
        ReceivedPacket_t line;
        while (client.ReceiveType(21, line, kServerWaitMs) == EReceive::Packet)
            if (Holds(line.payload, text))
                return true;
        return false;
    }
};

TEST_F(ShipRenameBlackBox, ATooLongNameGetsTheCommandsError) {
    ASSERT_NO_FATAL_FAILURE(Start());
    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    const uint64_t id = LogInAndCreate(client, "Namer", "Nia");
    ASSERT_NE(id, 0u);
    ReceivedPacket_t movement;
    ASSERT_NO_FATAL_FAILURE(EnterUntilPlaced(client, id, movement));

    ASSERT_TRUE(client.SendPacket(21, ChatLine("/renameSpaceship " + std::string(65, 'x'))));
    EXPECT_TRUE(HearsSystemLine(client, kRefused));
}

} // namespace ship_rename_black_box
