// Destroying items on the real server over TLS: a settler who starts with a bound blade in its
// bag may destroy it (type 70) but not drop it (type 47); its planks, bound to no one, it may drop
// but not destroy. A refusal answers with the inventory update's end alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/RunningServerTest.h"

namespace item_destroy_black_box {
namespace {

constexpr uint16_t kDestroyBladeSlot = 5; // of bag 0: a bound "Ranger's blade" added to the start items
constexpr uint16_t kDestroyPlankSlot = 1; // of bag 0 (data/player_start_items.xml)
constexpr uint32_t kDestroyUpdateEnd = 1600;

class ItemDestroyBlackBox : public RunningServerTest {
protected:
    ItemDestroyBlackBox() : RunningServerTest("tessaroth-destroy-") {
        std::string items = ReadText(dir / "data" / "player_start_items.xml");
        items.insert(items.find("</StartItems>"),
                     "<Item ID=\"100\" Count=\"1\" Flags=\"32768\" BagNumber=\"0\" PositionInBag=\"5\"/>");
        std::ofstream(dir / "data" / "player_start_items.xml") << items;
    }
    static std::vector<uint8_t> Slot(uint16_t slot) { return Wire().U16(slot).U8(0).bytes; }
    // The item packets of the next inventory update, up to its end.
    static std::vector<tools::ItemPacket_t> NextUpdate(TestClient& client) {
        std::vector<tools::ItemPacket_t> shown;
        ReceivedPacket_t packet;
        for (int i = 0; i < 400 && client.Receive(packet, kServerWaitMs) == EReceive::Packet; ++i) {
            if (packet.type == 20) {
                if (const auto item = tools::DecodeItemPacket(packet.payload))
                    shown.push_back(*item);
            } else if (ErrorCodeOf(packet) == kDestroyUpdateEnd) {
                return shown;
            }
        }
        ADD_FAILURE() << "no inventory update";
        return shown;
    }
};

TEST_F(ItemDestroyBlackBox, OnlyABoundItemIsDestroyedAndOnlyAnUnboundOneDropped) {
    ASSERT_NO_FATAL_FAILURE(Start());
    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    const uint64_t id = LogInAndCreate(client, "Breaker", "Bo");
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(ClientMovement::EnterAndSpawn(client, id, kServerWaitMs)) << "no placing, chunk or spawn";
    // The item packets of the entry come without an update's end: a first refusal ends them.
    ASSERT_TRUE(client.SendPacket(47, Slot(kDestroyBladeSlot)));
    while (!NextUpdate(client).empty()) {
    }

    ASSERT_TRUE(client.SendPacket(70, Slot(kDestroyPlankSlot)));
    EXPECT_TRUE(NextUpdate(client).empty()) << "unbound planks are not destroyed";
    ASSERT_TRUE(client.SendPacket(47, Slot(kDestroyBladeSlot)));
    EXPECT_TRUE(NextUpdate(client).empty()) << "a bound blade is not dropped";

    ASSERT_TRUE(client.SendPacket(70, Slot(kDestroyBladeSlot)));
    const std::vector<tools::ItemPacket_t> destroyed = NextUpdate(client);
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(destroyed[0].slot, kDestroyBladeSlot);
    EXPECT_EQ(destroyed[0].bag, 0);
    EXPECT_EQ(destroyed[0].count, 0) << "the blade is gone";
    ASSERT_TRUE(client.SendPacket(70, Slot(kDestroyBladeSlot)));
    ASSERT_TRUE(client.SendPacket(47, Slot(kDestroyPlankSlot)));
    const std::vector<tools::ItemPacket_t> dropped = NextUpdate(client);
    ASSERT_EQ(dropped.size(), 1u) << "the empty slot answers nothing; the planks drop";
    EXPECT_EQ(dropped[0].slot, kDestroyPlankSlot);
    EXPECT_EQ(dropped[0].count, 0);
}

} // namespace

}  // namespace item_destroy_black_box
