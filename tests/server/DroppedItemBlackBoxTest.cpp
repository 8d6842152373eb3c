// Piles on the real server over TLS: a new settler aboard its ship drops its planks, sees the pile
// appear in front of it and, standing by it, gets the planks back once the pile's delay is over;
// a pile left lying when the player goes is still there after a restart: the player, back at its
// place, takes that same pile up again.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "tests/support/RunningServerTest.h"

namespace dropped_item_black_box {
namespace {

// The settlers start with 20 planks in bag 0, slot 1 (data/player_start_items.xml).
constexpr uint64_t kPlank = 41;
constexpr uint16_t kPlankCount = 20;
constexpr uint16_t kPileFlags = 0x0407;       // a pile's own position broadcast
constexpr uint8_t kReceivedBag = 105;
constexpr uint8_t kRemovedEvent = 12;         // character event: the pile is gone

using tools::ItemPacket_t;

class DroppedItemBlackBox : public RunningServerTest {
protected:
    DroppedItemBlackBox() : RunningServerTest("tessaroth-piles-") {}

    static std::vector<uint8_t> Slot(uint8_t bag, uint16_t slot) { return Wire().U16(slot).U8(bag).bytes; }

    // The id of the first pile a type-34 element shows with one of `flags`; 0 when none comes.
    static uint64_t AwaitPile(TestClient& client, std::initializer_list<uint16_t> flags, uint64_t wanted = 0) {
        ReceivedPacket_t packet;
        for (int i = 0; i < 200 && client.ReceiveType(34, packet, kServerWaitMs) == EReceive::Packet; ++i)
            for (const tools::CharacterPosition_t& e : tools::DecodeCharacterPositions(packet.payload))
                for (uint16_t f : flags)
                    if (e.flags == f && (wanted == 0 || e.characterId == wanted))
                        return e.characterId;
        return 0;
    }
    // Waits for the planks to come back from a pile (an item packet into the received bag) and
    // returns the place (bag, slot) the inventory update put them in.
    static std::optional<std::pair<uint8_t, uint16_t>> AwaitPlanksBack(TestClient& client) {
        ReceivedPacket_t packet;
        bool received = false;
        for (int i = 0; i < 200 && client.ReceiveType(20, packet, kServerWaitMs) == EReceive::Packet; ++i) {
            const std::optional<ItemPacket_t> item = tools::DecodeItemPacket(packet.payload);
            if (!item || item->id != kPlank || item->count != kPlankCount)
                continue;
            if (item->bag == kReceivedBag)
                received = true;
            else if (received)
                return std::pair{item->bag, item->slot};
        }
        return std::nullopt;
    }
};

TEST_F(DroppedItemBlackBox, DropSeeTakeBackAndFindAfterARestart) {
    ASSERT_NO_FATAL_FAILURE(Start());
    uint64_t left = 0, id = 0;
    {
        TestClient client;
        ASSERT_TRUE(client.Connect(port));
        id = LogInAndCreate(client, "Dropper", "Dora");
        ASSERT_NE(id, 0u);
        const std::optional<ClientMovement::AtRest_t> rest = ClientMovement::EnterAtRest(client, id, kServerWaitMs);
        ASSERT_TRUE(rest) << "no placing, chunk, spawn or rest";

        ASSERT_TRUE(client.SendPacket(47, Slot(0, 1)));
        const uint64_t pile = AwaitPile(client, {kPileFlags});
        ASSERT_NE(pile, 0u) << "the dropped planks are shown as a pile";
        const auto back = AwaitPlanksBack(client);
        ASSERT_TRUE(back) << "the pile lands at the player's feet and goes back to the bags";

        // Dropped again, and left lying: the player goes before the pile's delay is over.
        ASSERT_TRUE(client.SendPacket(47, Slot(back->first, back->second)));
        left = AwaitPile(client, {kPileFlags});
        ASSERT_NE(left, 0u);
        EXPECT_NE(left, pile) << "a new pile, a new id";
    }
    Stop();

    ASSERT_NO_FATAL_FAILURE(Start());
    TestClient again;
    ASSERT_TRUE(again.Connect(port));
    LogIn(again, "Dropper");
    const std::optional<tools::PlayerMovement_t> placed = ClientMovement::EnterAndSpawn(again, id, kServerWaitMs);
    ASSERT_TRUE(placed) << "no placing, chunk or spawn after the restart";
    uint32_t sequence = placed->sequence;
    ClientMovement::Place_t at = placed->position;
    ASSERT_TRUE(ClientMovement::SettleAtRest(again, sequence, at, kServerWaitMs)) << "never at rest";
    // The pile lies where it was left, at the player's feet: once its delay is over the planks
    // come back and the pile of the id from before the restart leaves the view.
    EXPECT_TRUE(AwaitPlanksBack(again)) << "the pile left lying is still there";
    ReceivedPacket_t event;
    bool removed = false;
    for (int i = 0; i < 50 && !removed && again.ReceiveType(43, event, kServerWaitMs) == EReceive::Packet; ++i)
        removed = event.payload.size() >= 9 && event.payload[0] == kRemovedEvent && U64At(event.payload, 1) == left;
    EXPECT_TRUE(removed) << "the pile taken is the one left before the restart";
}

} // namespace

}  // namespace dropped_item_black_box
