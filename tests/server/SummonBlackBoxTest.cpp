// A summon on the real server over TLS: a new player, at rest aboard its ship, casts the sample
// summon its species grants at level 1; when the cast completes, the wisp appears beside it and
// the player, a viewer of its chunk, is shown the new NPC (a type-34 element with the spawn
// flags of an NPC and the id of a temporary one).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>

#include "tests/support/RunningServerTest.h"

namespace {

/// The sample summon ("Call Wisp": 1000 ms cast, one wisp), granted to the settlers at level 1.
constexpr uint64_t kCallWisp = 15;
constexpr uint64_t kTemporaryNpcBit = uint64_t(1) << 63;
constexpr uint16_t kSpawnedNpcFlags = 0x0403;

class SummonBlackBox : public RunningServerTest {
protected:
    SummonBlackBox() : RunningServerTest("tessaroth-summon-") {}
};

TEST_F(SummonBlackBox, TheSummonAbilityShowsANewNpcBesideTheCaster) {
    ASSERT_NO_FATAL_FAILURE(Start());
    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    const uint64_t id = LogInAndCreate(client, "Caller", "Cala");
    ASSERT_NE(id, 0u);
    const std::optional<ClientMovement::AtRest_t> rest = ClientMovement::EnterAtRest(client, id, kServerWaitMs);
    ASSERT_TRUE(rest) << "no placing, chunk, spawn or rest";

    // Type 36: the ability, the target (the player itself), target kind 0 (a player).
    ASSERT_TRUE(client.SendPacket(36, Wire().U64(kCallWisp).U64(id).U8(0).bytes));
    ReceivedPacket_t packet;
    std::optional<tools::CharacterPosition_t> summon;
    while (!summon && client.ReceiveType(34, packet, kServerWaitMs) == EReceive::Packet)
        for (const tools::CharacterPosition_t& e : tools::DecodeCharacterPositions(packet.payload))
            if ((e.characterId & kTemporaryNpcBit) != 0 && e.flags == kSpawnedNpcFlags)
                summon = e;
    ASSERT_TRUE(summon) << "no new NPC shown after the cast";
    const double dx = summon->position[0] - rest->at[0], dz = summon->position[2] - rest->at[2];
    EXPECT_LT(std::hypot(dx, dz), 20.0) << "the summon stands near its caster";
}

} // namespace
