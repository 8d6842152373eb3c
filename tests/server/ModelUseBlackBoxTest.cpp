// Placed models and teleports on the real server over TLS, with the fittings of the sample ship
// round the bridge where a new settler stands: the lamp switches and the settler is shown the
// change, the supply chest takes planks and gives them back once it is open, the chest in the
// hangar is out of reach and stays shut, and the beacon registers its teleporter, to which the
// settler then beams (the cast bar, its end, the new place). Planks left in the supply chest are
// still in it after a restart.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "tests/support/RunningServerTest.h"

namespace model_use_black_box {

// tools/shipterr/settler-shuttle.txt: the fittings' cells (x, y, z) and data/items.xml: their items.
struct Fitting_t {
    int64_t x;
    int32_t y;
    int64_t z;
};
constexpr Fitting_t kLamp{2, 2, 25}, kChest{5, 2, 23}, kBeacon{4, 2, 17}, kFarChest{0, 2, -20};
constexpr uint64_t kLampItem = 861;
// The settlers start with 20 planks in bag 0, slot 1 (data/player_start_items.xml); slot 6 is free.
constexpr uint64_t kPlank = 41;
constexpr uint16_t kPlankCount = 20;
constexpr uint8_t kStorageBag = 107;
constexpr uint32_t kMoveRefused = 1101;
constexpr int kTeleportWaitMs = 60000; // the ten-second cast under the sanitizers

// Type 72: the model at the fitting's cell (index -1: the first model there).
std::vector<uint8_t> UseModel(const Fitting_t& f) {
    return Wire().I64(f.x).U32(uint32_t(-1)).U32(uint32_t(f.y)).I64(f.z).bytes;
}
// Type 32: a move of `count` from (bag, slot) to (bag, slot).
std::vector<uint8_t> Move(uint8_t fromBag, uint16_t fromSlot, uint8_t toBag, uint16_t toSlot, uint16_t count) {
    return Wire().U16(fromSlot).U8(fromBag).U16(toSlot).U8(toBag).U16(count).U64(0).U8(0).U16(0).bytes;
}

using ShownItem_t = tools::ItemPacket_t;

class ModelUseBlackBox : public RunningServerTest {
protected:
    ModelUseBlackBox() : RunningServerTest("tessaroth-model-use-") {}

    // The first item packet shown for (bag, slot); none when none comes.
    static std::optional<ShownItem_t> AwaitItem(TestClient& client, uint8_t bag, uint16_t slot) {
        ReceivedPacket_t packet;
        for (int i = 0; i < 400 && client.ReceiveType(20, packet, kServerWaitMs) == EReceive::Packet; ++i)
            if (const auto item = tools::DecodeItemPacket(packet.payload); item && item->bag == bag && item->slot == slot)
                return item;
        return std::nullopt;
    }
    static bool AwaitError(TestClient& client, uint32_t code) {
        ReceivedPacket_t packet;
        for (int i = 0; i < 400 && client.ReceiveType(13, packet, kServerWaitMs) == EReceive::Packet; ++i)
            if (ErrorCodeOf(packet) == code)
                return true;
        return false;
    }
};

TEST_F(ModelUseBlackBox, TheShipsFittingsAndItsBeacon) {
    ASSERT_NO_FATAL_FAILURE(Start());
    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    const uint64_t id = LogInAndCreate(client, "Fitter", "Fenna");
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(ClientMovement::EnterAndSpawn(client, id, kServerWaitMs)) << "no placing, chunk or spawn";

    // The lamp: the change of its model (type 31) shows it switched on.
    ASSERT_TRUE(client.SendPacket(72, UseModel(kLamp)));
    ReceivedPacket_t update;
    ASSERT_EQ(client.ReceiveType(31, update, kServerWaitMs), EReceive::Packet);
    ASSERT_GE(update.payload.size(), 72u);
    EXPECT_EQ(int64_t(U64At(update.payload, 32)), kLamp.x);
    EXPECT_EQ(U64At(update.payload, 56), kLampItem);
    EXPECT_EQ(U64At(update.payload, 64) & 4, 4u) << "switched on";

    // The chest in the hangar is out of reach: it does not open, so a move into a storage is
    // refused.
    ASSERT_TRUE(client.SendPacket(72, UseModel(kFarChest)));
    ASSERT_TRUE(client.SendPacket(32, Move(0, 1, kStorageBag, 0, kPlankCount)));
    EXPECT_TRUE(AwaitError(client, kMoveRefused));

    // The chest by the bridge opens: the planks go in, its slot is shown, and they come out again.
    ASSERT_TRUE(client.SendPacket(72, UseModel(kChest)));
    ASSERT_TRUE(client.SendPacket(32, Move(0, 1, kStorageBag, 0, kPlankCount)));
    const auto stored = AwaitItem(client, kStorageBag, 0);
    ASSERT_TRUE(stored) << "the open chest shows its slot";
    EXPECT_EQ(stored->id, kPlank);
    EXPECT_EQ(stored->count, kPlankCount);
    ASSERT_TRUE(client.SendPacket(32, Move(kStorageBag, 0, 0, 6, kPlankCount)));
    const auto taken = AwaitItem(client, 0, 6);
    ASSERT_TRUE(taken) << "the planks are back in the bag";
    EXPECT_EQ(taken->id, kPlank);
    EXPECT_EQ(taken->count, kPlankCount);

    // The beacon registers its teleporter: a marker of kind 1 (type 71, form 1: location, then
    // kind, id, position).
    ASSERT_TRUE(client.SendPacket(72, UseModel(kBeacon)));
    ReceivedPacket_t markers;
    bool added = false;
    for (int i = 0; i < 16 && !added && client.ReceiveType(71, markers, kServerWaitMs) == EReceive::Packet; ++i)
        added = markers.payload.size() >= 66 && markers.payload[0] == 1 && markers.payload[33] == 1;
    ASSERT_TRUE(added) << "the beacon's marker";
    const uint64_t markerId = U64At(markers.payload, 34);
    EXPECT_EQ(std::bit_cast<double>(U64At(markers.payload, 42)), double(kBeacon.x) / 2);
    EXPECT_EQ(std::bit_cast<double>(U64At(markers.payload, 58)), double(kBeacon.z) / 2);

    // Beaming to it: the cast bar of the teleport, its end ten seconds later, then the settler's
    // new place (type 80).
    Wire beam;
    beam.Raw(std::vector<uint8_t>(markers.payload.begin() + 1, markers.payload.begin() + 33)); // location
    beam.F64(0).F64(0).F64(0).U64(markerId);
    ASSERT_TRUE(client.SendPacket(39, beam.bytes));
    ReceivedPacket_t cast;
    ASSERT_EQ(client.ReceiveType(40, cast, kServerWaitMs), EReceive::Packet);
    ASSERT_GE(cast.payload.size(), 12u);
    EXPECT_EQ(U64At(cast.payload, 0), 1u) << "the teleport's cast";
    EXPECT_EQ(U64At(cast.payload, 4) & 0xFFFFFFFF, 10000u);
    ReceivedPacket_t end, placed;
    ASSERT_EQ(client.ReceiveType(123, end, kTeleportWaitMs), EReceive::Packet);
    ASSERT_EQ(client.ReceiveType(80, placed, kServerWaitMs), EReceive::Packet);
    const auto movement = tools::DecodePlayerMovement(placed.payload);
    ASSERT_TRUE(movement);
    EXPECT_TRUE(std::isfinite(movement->position[0]) && std::isfinite(movement->position[2]));
    EXPECT_EQ(movement->locationIndex, U64At(markers.payload, 25)) << "still aboard its ship";
}

// The chest is a fitting the ship's terrain places as it generates its interior: what a player
// put into it is stored with the chunk and comes back with the fitting after a restart.
TEST_F(ModelUseBlackBox, PlanksInTheSupplyChestOutlastARestart) {
    ASSERT_NO_FATAL_FAILURE(Start());
    uint64_t id = 0;
    {
        TestClient client;
        ASSERT_TRUE(client.Connect(port));
        id = LogInAndCreate(client, "Keeper", "Kasimir");
        ASSERT_NE(id, 0u);
        ASSERT_TRUE(ClientMovement::EnterAndSpawn(client, id, kServerWaitMs)) << "no placing, chunk or spawn";
        ASSERT_TRUE(client.SendPacket(72, UseModel(kChest)));
        ASSERT_TRUE(client.SendPacket(32, Move(0, 1, kStorageBag, 0, kPlankCount)));
        const auto stored = AwaitItem(client, kStorageBag, 0);
        ASSERT_TRUE(stored) << "the open chest shows its slot";
        ASSERT_EQ(stored->count, kPlankCount);
    }
    Stop();

    ASSERT_NO_FATAL_FAILURE(Start());
    TestClient again;
    ASSERT_TRUE(again.Connect(port));
    LogIn(again, "Keeper");
    ASSERT_TRUE(ClientMovement::EnterAndSpawn(again, id, kServerWaitMs)) << "no placing, chunk or spawn after the restart";
    // Opened, the chest shows its slot; the planks then come out of it into the bag, or the move
    // out of an empty slot is refused.
    ASSERT_TRUE(again.SendPacket(72, UseModel(kChest)));
    ASSERT_TRUE(again.SendPacket(32, Move(kStorageBag, 0, 0, 6, kPlankCount)));
    std::optional<ShownItem_t> shown, taken;
    bool refused = false;
    ReceivedPacket_t packet;
    for (int i = 0; i < 400 && !taken && !refused && again.Receive(packet, kServerWaitMs) == EReceive::Packet; ++i) {
        if (packet.type == 13 && ErrorCodeOf(packet) == kMoveRefused)
            refused = true;
        else if (const auto item = packet.type == 20 ? tools::DecodeItemPacket(packet.payload) : std::nullopt) {
            if (item->bag == kStorageBag && item->slot == 0 && !shown)
                shown = item;
            else if (item->bag == 0 && item->slot == 6)
                taken = item;
        }
    }
    EXPECT_FALSE(refused) << "the chest is empty after the restart";
    ASSERT_TRUE(shown) << "the chest shows the planks put into it before the restart";
    EXPECT_EQ(shown->id, kPlank);
    EXPECT_EQ(shown->count, kPlankCount);
    ASSERT_TRUE(taken) << "the planks come out of the chest";
    EXPECT_EQ(taken->count, kPlankCount);
}

} // namespace model_use_black_box
