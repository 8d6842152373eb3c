// The move request on the real server over TLS: a new settler moves its planks from one bag slot
// to another and is shown both slots, then asks to move more planks than the stack holds and is
// refused with an answer that names its request; its inventory stays as the first move left it.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "tests/support/RunningServerTest.h"

namespace item_move_black_box {
namespace {

// The settlers start with 20 planks in bag 0, slot 1 (data/player_start_items.xml); slot 6 is free.
constexpr uint64_t kPlank = 41;
constexpr uint16_t kPlankCount = 20;
constexpr uint8_t kBag = 0;
constexpr uint16_t kFrom = 1, kTo = 6;
constexpr int32_t kRefusedRequestId = 77;
constexpr uint32_t kMoveRefused = 1101;
constexpr uint32_t kUpdateEnd = 1600;

// The 19 bytes of a move: source slot and bag, target slot and bag, count, id 0, third bag and slot.
std::vector<uint8_t> Move(uint16_t fromSlot, uint16_t toSlot, uint16_t count) {
    return Wire().U16(fromSlot).U8(kBag).U16(toSlot).U8(kBag).U16(count).U64(0).U8(0).U16(0).bytes;
}

using ShownSlot_t = tools::ItemPacket_t;

class ItemMoveBlackBox : public RunningServerTest {
protected:
    ItemMoveBlackBox() : RunningServerTest("tessaroth-moves-") {}

    // The slots of the first inventory update (item packets up to the end marker) that shows
    // `slot`; updates before it that do not are passed over. None when no such update comes.
    static std::optional<std::map<std::pair<uint8_t, uint16_t>, ShownSlot_t>> AwaitUpdateOf(
        TestClient& client, std::pair<uint8_t, uint16_t> slot) {
        std::map<std::pair<uint8_t, uint16_t>, ShownSlot_t> shown;
        ReceivedPacket_t packet;
        for (int i = 0; i < 400 && client.Receive(packet, kServerWaitMs) == EReceive::Packet; ++i) {
            if (packet.type == 20) {
                if (const auto item = tools::DecodeItemPacket(packet.payload))
                    shown[{item->bag, item->slot}] = *item;
            } else if (ErrorCodeOf(packet) == kUpdateEnd) {
                if (shown.count(slot))
                    return shown;
                shown.clear();
            }
        }
        return std::nullopt;
    }
    // The reply id of the first error code `code` that comes; none when none does.
    static std::optional<int32_t> AwaitError(TestClient& client, uint32_t code) {
        ReceivedPacket_t packet;
        for (int i = 0; i < 400 && client.ReceiveType(13, packet, kServerWaitMs) == EReceive::Packet; ++i)
            if (ErrorCodeOf(packet) == code)
                return packet.replyId;
        return std::nullopt;
    }
};

TEST_F(ItemMoveBlackBox, AStackMovesBetweenBagSlotsAndATooLargeCountIsRefused) {
    ASSERT_NO_FATAL_FAILURE(Start());
    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    const uint64_t id = LogInAndCreate(client, "Mover", "Milo");
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(ClientMovement::EnterAndSpawn(client, id, kServerWaitMs)) << "no placing, chunk or spawn";

    const std::pair<uint8_t, uint16_t> from{kBag, kFrom}, to{kBag, kTo};
    ASSERT_TRUE(client.SendPacket(32, Move(kFrom, kTo, 0xFFFF)));
    const auto shown = AwaitUpdateOf(client, to);
    ASSERT_TRUE(shown) << "the move is answered with an inventory update";
    ASSERT_TRUE(shown->count(from));
    EXPECT_EQ(shown->at(from).count, 0) << "the source slot is empty";
    EXPECT_EQ(shown->at(to).id, kPlank);
    EXPECT_EQ(shown->at(to).count, kPlankCount);

    // The planks are at slot 6 now: 21 of them cannot move, and the refusal names the request.
    ASSERT_TRUE(client.SendPacket(32, Move(kTo, kFrom, kPlankCount + 1), false, kRefusedRequestId));
    EXPECT_EQ(AwaitError(client, kMoveRefused), std::optional<int32_t>(kRefusedRequestId));
    // Moved back whole, they come back to slot 1: the refusal changed nothing.
    ASSERT_TRUE(client.SendPacket(32, Move(kTo, kFrom, 0xFFFF)));
    const auto again = AwaitUpdateOf(client, from);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->at(from).count, kPlankCount);
}

} // namespace

}  // namespace item_move_black_box
