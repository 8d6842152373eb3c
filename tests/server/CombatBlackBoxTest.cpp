// A completed cast on the real server over TLS: a new player, at rest aboard its ship, casts the
// sample heal its species grants at level 1 at itself; the cast begins (type 40) and, when it
// completes, the damage core resolves the heal and the player receives its damage record (type
// 24) from the ability.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

#include "tests/support/RunningServerTest.h"

namespace {


/// The sample heal ("Mend": 1500 ms cast, 25 healing, the "Mending" buff), granted to the
/// settlers at level 1.
constexpr uint64_t kMend = 6;
/// A damage element travels in 70 bytes.
constexpr size_t kDamageElement = 70;

// One element of a damage record (type 24), as the client reads it.
struct DamageElement_t {
    uint64_t target = 0, caster = 0, source = 0;
    double health = 0;
    int64_t amount = 0;
    uint32_t flags = 0;
    uint64_t secondId = 0;
};
std::optional<DamageElement_t> FirstDamageElement(const std::vector<uint8_t>& p) {
    if (p.size() < kDamageElement)
        return std::nullopt;
    auto u32 = [&](size_t at) { return uint32_t(U64At(p, at - 4) & 0xFFFFFFFF); };
    return DamageElement_t{U64At(p, 0),        U64At(p, 8),  U64At(p, 16), std::bit_cast<double>(U64At(p, 24)),
                           int64_t(U64At(p, 32)), u32(48),   U64At(p, 60)};
}

class CombatBlackBox : public RunningServerTest {
protected:
    CombatBlackBox() : RunningServerTest("tessaroth-combat-") {}
};

TEST_F(CombatBlackBox, ACompletedHealCastIsResolvedAndReported) {
    ASSERT_NO_FATAL_FAILURE(Start());
    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    const uint64_t id = LogInAndCreate(client, "Healer", "Hela");
    ASSERT_NE(id, 0u);
    const std::optional<tools::PlayerMovement_t> placed = ClientMovement::EnterAndSpawn(client, id, kServerWaitMs);
    ASSERT_TRUE(placed) << "no placing, chunk or spawn";
    // Come to rest where the server has the player: its reports make it a viewer of its chunk,
    // where the cast is shown.
    uint32_t sequence = placed->sequence;
    ClientMovement::Place_t at = placed->position;
    ASSERT_TRUE(ClientMovement::SettleAtRest(client, sequence, at, kServerWaitMs)) << "never at rest";

    // Type 36: the ability, the target (the player itself), target kind 0 (a player).
    ASSERT_TRUE(client.SendPacket(36, Wire().U64(kMend).U64(id).U8(0).bytes));
    ReceivedPacket_t begin;
    ASSERT_EQ(client.ReceiveType(40, begin, kServerWaitMs), EReceive::Packet) << "the cast begins";

    // Among the records of the player's own vitals (regeneration, mana spent), the heal's.
    std::optional<DamageElement_t> heal;
    ReceivedPacket_t record;
    while (!heal && client.ReceiveType(24, record, kServerWaitMs) == EReceive::Packet)
        if (std::optional<DamageElement_t> e = FirstDamageElement(record.payload); e && e->source == kMend)
            heal = e;
    ASSERT_TRUE(heal) << "no damage record of the heal";
    EXPECT_EQ(heal->target, id);
    EXPECT_EQ(heal->caster, id);
    EXPECT_EQ(heal->secondId, id);
    EXPECT_LT(heal->amount, 0) << "healing travels as a negative amount";
    EXPECT_EQ(heal->flags & 0xF, 4u) << "an ability's record";
    EXPECT_NE(heal->flags & 0x800, 0u) << "aimed at the player";
    EXPECT_NE(heal->flags & 0x10000, 0u) << "a hit that landed now";
    EXPECT_EQ(heal->flags >> 24, 1u) << "the level the heal was scaled at";
}

} // namespace
