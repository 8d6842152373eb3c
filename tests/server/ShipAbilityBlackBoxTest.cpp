// A pilot's use of its ship's abilities on the real server over TLS: a new player, at rest aboard
// its settler shuttle, asks for the abilities the shuttle's modules grant (type 36, use kind 2)
// with its own ship as the target. The torpedo and the laser, weapons, are refused at a friendly
// ship (702); the repair drone's hull patch begins its cast (type 40, kind 0xF0) and ends it (type 123).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "tests/support/RunningServerTest.h"

namespace ship_ability_black_box {

/// The sample torpedo of the shuttle's weapon module (a hostile ability).
constexpr uint64_t kTorpedo = 95;
/// The sample laser of the shuttle's beam emitter, its second weapon (a hostile ability).
constexpr uint64_t kLaserBeam = 100;
/// The sample hull patch of the shuttle's repair drone (500 ms cast, at the ship itself).
constexpr uint64_t kHullPatch = 97;
/// The use kind of a ship ability, in the request's last byte with mount point 0.
constexpr uint8_t kShipAbilityUse = 2;
constexpr size_t kBeginCastSize = 37; // ability, time, elapsed, caster, target, cast id, flags

class ShipAbilityBlackBox : public RunningServerTest {
protected:
    ShipAbilityBlackBox() : RunningServerTest("tessaroth-ship-abilities-") {}
};

TEST_F(ShipAbilityBlackBox, APilotsShipAbilityIsRefusedAtAFriendAndCastAtItsOwnShip) {
    ASSERT_NO_FATAL_FAILURE(Start());
    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    const uint64_t id = LogInAndCreate(client, "Pilot", "Pia");
    ASSERT_NE(id, 0u);
    const std::optional<tools::PlayerMovement_t> placed = ClientMovement::EnterAndSpawn(client, id, kServerWaitMs);
    ASSERT_TRUE(placed) << "no placing, chunk or spawn";
    const uint64_t ship = placed->locationIndex;
    ASSERT_GE(ship, uint64_t(1) << 32) << "aboard its ship";

    // The torpedo at the pilot's own ship: a hostile ability at a friend, answered with the
    // request's id.
    ASSERT_TRUE(client.SendPacket(36, Wire().U64(kTorpedo).U64(ship).U8(kShipAbilityUse).bytes, false, 41));
    ReceivedPacket_t refusal;
    std::optional<uint32_t> code;
    while (!code && client.ReceiveType(13, refusal, kServerWaitMs) == EReceive::Packet)
        if (refusal.replyId == 41)
            code = ClientRequests::ErrorCodeOf(refusal);
    ASSERT_TRUE(code) << "no answer to the torpedo";
    EXPECT_EQ(*code, 702u);

    // The laser likewise: its module is fitted, so it too is refused for its target (702), not
    // for want of a module (704).
    ASSERT_TRUE(client.SendPacket(36, Wire().U64(kLaserBeam).U64(ship).U8(kShipAbilityUse).bytes, false, 43));
    code.reset();
    while (!code && client.ReceiveType(13, refusal, kServerWaitMs) == EReceive::Packet)
        if (refusal.replyId == 43)
            code = ClientRequests::ErrorCodeOf(refusal);
    ASSERT_TRUE(code) << "no answer to the laser";
    EXPECT_EQ(*code, 702u) << "the shuttle's beam emitter grants the laser";

    // The hull patch: the cast begins for the pilot and ends when its 500 ms have passed.
    ASSERT_TRUE(client.SendPacket(36, Wire().U64(kHullPatch).U64(ship).U8(kShipAbilityUse).bytes, false, 42));
    ReceivedPacket_t begin;
    bool begun = false;
    while (!begun && client.ReceiveType(40, begin, kServerWaitMs) == EReceive::Packet)
        begun = begin.payload.size() == kBeginCastSize && U64At(begin.payload, 0) == kHullPatch;
    ASSERT_TRUE(begun) << "the cast never began";
    const std::vector<uint8_t>& p = begin.payload;
    EXPECT_EQ(U64At(p, 8) >> 32, 500u) << "the cast time";
    EXPECT_EQ(U64At(p, 16), ship) << "the caster ship";
    EXPECT_EQ(U64At(p, 24), ship) << "the target ship";
    EXPECT_EQ(U64At(p, 28) & 0xFFFFFFFF, 42u) << "the request's id";
    EXPECT_EQ(p[36], 0xF0);
    ReceivedPacket_t end;
    ASSERT_EQ(client.ReceiveType(123, end, kServerWaitMs), EReceive::Packet) << "the cast never ended";
    ASSERT_EQ(end.payload.size(), 5u);
    EXPECT_EQ(end.payload[4], 0) << "ended, not refused";
}

} // namespace ship_ability_black_box
