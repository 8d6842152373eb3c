// Completed casts on the real server over TLS: a new player, at rest aboard its ship, casts the
// sample heals its species grants at level 1 at itself. The cast begins (type 40) and, when it
// completes, the damage core resolves the heal and the player receives its damage record (type
// 24) from the ability, then one from each tick of the heal's buff; a heal that travels is shown
// launched and landing (type 91, one projectile id) and reported when it lands; a channelled
// heal opens the channel bar (a second type 40), heals once per tick and closes the bar (type 123)
// when its ticks run out, or at once when the player steps.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "tests/support/RunningServerTest.h"

namespace {


/// The sample heal ("Mend": 1500 ms cast, 25 healing, the "Mending" buff), granted to the
/// settlers at level 1.
constexpr uint64_t kMend = 6;
/// The sample heal that lands 600 ms after its cast completes ("Seed of Renewal").
constexpr uint64_t kSeed = 10;
/// The sample channelled heal ("Soothing Stream": 500 ms cast, then 4 ticks over 2000 ms),
/// granted to the settlers at level 1.
constexpr uint64_t kStream = 14;
constexpr size_t kBeginCastSize = 37; // ability, time, elapsed, caster, target, cast id, flags
/// The buff "Mend" leaves, whose tick ability heals its carrier every 2000 ms.
constexpr uint64_t kMending = 9;
/// A damage element travels in 70 bytes, an animation element in 122.
constexpr size_t kDamageElement = 70;
constexpr size_t kAnimationElement = 122;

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

// One element of a damage animation (type 91): its reference, source, flags and projectile id.
struct AnimationElement_t {
    uint64_t reference = 0, source = 0;
    uint16_t flags = 0;
    uint64_t projectileId = 0;
};
std::optional<AnimationElement_t> FirstAnimationElement(const std::vector<uint8_t>& p) {
    if (p.size() < kAnimationElement)
        return std::nullopt;
    return AnimationElement_t{U64At(p, 0), U64At(p, 8), uint16_t(p[16] << 8 | p[17]), U64At(p, 114)};
}

class CombatBlackBox : public RunningServerTest {
protected:
    CombatBlackBox() : RunningServerTest("tessaroth-combat-") {}

    /// A new player at rest aboard its ship, a viewer of its chunk; its id, 0 on failure. Where
    /// it rests and the sequence of its next report go to `restAt`, when given.
    uint64_t SettledPlayer(TestClient& client, const char* account, const char* name,
                           ClientMovement::AtRest_t* restAt = nullptr) {
        if (!client.Connect(port))
            return 0;
        const uint64_t id = LogInAndCreate(client, account, name);
        if (id == 0)
            return 0;
        const std::optional<ClientMovement::AtRest_t> rest = ClientMovement::EnterAtRest(client, id, kServerWaitMs);
        if (!rest)
            return 0;
        if (restAt)
            *restAt = *rest;
        return id;
    }
    /// The next damage record whose source is `source` and whose kind (flags & 0xF) is `kind`.
    static std::optional<DamageElement_t> AwaitRecord(TestClient& client, uint64_t source, uint32_t kind) {
        ReceivedPacket_t record;
        while (client.ReceiveType(24, record, kServerWaitMs) == EReceive::Packet)
            if (std::optional<DamageElement_t> e = FirstDamageElement(record.payload);
                e && e->source == source && (e->flags & 0xF) == kind)
                return e;
        return std::nullopt;
    }
};

TEST_F(CombatBlackBox, ACompletedHealCastIsResolvedAndReported) {
    ASSERT_NO_FATAL_FAILURE(Start());
    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    const uint64_t id = LogInAndCreate(client, "Healer", "Hela");
    ASSERT_NE(id, 0u);
    // Come to rest where the server has the player: its reports make it a viewer of its chunk,
    // where the cast is shown.
    const std::optional<ClientMovement::AtRest_t> rest = ClientMovement::EnterAtRest(client, id, kServerWaitMs);
    ASSERT_TRUE(rest) << "no placing, chunk, spawn or rest";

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

TEST_F(CombatBlackBox, AHealingBuffHealsItsCarrierTickByTick) {
    ASSERT_NO_FATAL_FAILURE(Start());
    TestClient client;
    const uint64_t id = SettledPlayer(client, "Mender", "Mora");
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(client.SendPacket(36, Wire().U64(kMend).U64(id).U8(0).bytes));
    // The buff's tick ability heals through the damage core: a record of kind 0xA (a buff's
    // ability) from the buff, on the player, by the player.
    const std::optional<DamageElement_t> tick = AwaitRecord(client, kMending, 0xA);
    ASSERT_TRUE(tick) << "no tick of the healing buff";
    EXPECT_EQ(tick->target, id);
    EXPECT_EQ(tick->caster, id);
    EXPECT_LE(tick->amount, 0) << "a heal, whatever the player's health left to fill";
}

TEST_F(CombatBlackBox, AHealThatTravelsIsLaunchedLandsAndIsReported) {
    ASSERT_NO_FATAL_FAILURE(Start());
    TestClient client;
    const uint64_t id = SettledPlayer(client, "Sower", "Sela");
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(client.SendPacket(36, Wire().U64(kSeed).U64(id).U8(0).bytes));

    ReceivedPacket_t packet;
    std::optional<AnimationElement_t> launch;
    while (!launch && client.ReceiveType(91, packet, kServerWaitMs) == EReceive::Packet)
        launch = FirstAnimationElement(packet.payload);
    ASSERT_TRUE(launch) << "the launch is shown to the players who see the place";
    EXPECT_EQ(launch->reference, id) << "aimed at the player";
    EXPECT_EQ(launch->source, kSeed);
    EXPECT_EQ(launch->flags & 0x4F, 0x4) << "an ability's launch at a player";
    EXPECT_NE(launch->projectileId, 0u);

    std::optional<AnimationElement_t> arrival;
    while (!arrival && client.ReceiveType(91, packet, kServerWaitMs) == EReceive::Packet)
        arrival = FirstAnimationElement(packet.payload);
    ASSERT_TRUE(arrival) << "the landing is shown";
    EXPECT_EQ(arrival->flags & 0x4F, 0x44);
    EXPECT_EQ(arrival->projectileId, launch->projectileId);

    const std::optional<DamageElement_t> heal = AwaitRecord(client, kSeed, 4);
    ASSERT_TRUE(heal) << "no record of the heal where it landed";
    EXPECT_EQ(heal->target, id);
    EXPECT_EQ(heal->flags & 0x8000, 0u) << "a hit that arrived, not one that landed at once";
}

TEST_F(CombatBlackBox, AChannelledHealTicksUntilItsTimeEndsAndClosesTheChannelBar) {
    ASSERT_NO_FATAL_FAILURE(Start());
    TestClient client;
    const uint64_t id = SettledPlayer(client, "Streamer", "Sira");
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(client.SendPacket(36, Wire().U64(kStream).U64(id).U8(0).bytes));

    // The cast bar, then the channel bar (flag 4: a channel at a player) of the whole time,
    // one heal record per tick and, after the last, the end of the cast (reason 0).
    bool castBegun = false, channelBegun = false;
    int ticks = 0;
    std::optional<uint8_t> endReason;
    ReceivedPacket_t packet;
    // The records and the end travel on different send queues: the last record may come after it.
    while ((!endReason || ticks < 4) && client.Receive(packet, kServerWaitMs) == EReceive::Packet) {
        const std::vector<uint8_t>& p = packet.payload;
        if (packet.type == 40 && p.size() == kBeginCastSize && U64At(p, 0) == kStream) {
            const bool channel = (p[36] & 0x04) != 0;
            if (channel) {
                EXPECT_TRUE(castBegun) << "the channel bar follows the cast bar";
                const uint64_t total = U64At(p, 8) >> 32;
                EXPECT_GT(total, 1000u) << "the channel's whole 2000 ms, hasted";
                EXPECT_LE(total, 2000u);
                EXPECT_EQ(U64At(p, 16), id) << "the caster";
                EXPECT_EQ(U64At(p, 24), id) << "the target";
                EXPECT_EQ(p[36], 0x04);
            }
            (channel ? channelBegun : castBegun) = true;
        } else if (packet.type == 24) {
            if (std::optional<DamageElement_t> e = FirstDamageElement(p);
                e && e->source == kStream && (e->flags & 0xF) == 4) {
                EXPECT_TRUE(channelBegun) << "ticks come once the channel runs";
                EXPECT_EQ(e->target, id);
                ++ticks;
            }
        } else if (packet.type == 123 && p.size() == 5 && channelBegun) {
            EXPECT_FALSE(endReason) << "the channel bar is closed once";
            endReason = p[4];
        }
    }
    EXPECT_TRUE(castBegun);
    EXPECT_TRUE(channelBegun);
    EXPECT_EQ(ticks, 4) << "one heal per tick";
    ASSERT_TRUE(endReason) << "the channel bar is closed";
    EXPECT_EQ(*endReason, 0u);
}

TEST_F(CombatBlackBox, MovingEndsAChannelThatDoesNotAllowItAndClosesTheBar) {
    ASSERT_NO_FATAL_FAILURE(Start());
    TestClient client;
    ClientMovement::AtRest_t rest;
    const uint64_t id = SettledPlayer(client, "Wanderer", "Wina", &rest);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(client.SendPacket(36, Wire().U64(kStream).U64(id).U8(0).bytes));
    ReceivedPacket_t packet;
    bool channelBegun = false;
    while (!channelBegun && client.ReceiveType(40, packet, kServerWaitMs) == EReceive::Packet)
        channelBegun = packet.payload.size() == kBeginCastSize && U64At(packet.payload, 0) == kStream &&
                       (packet.payload[36] & 0x04) != 0;
    ASSERT_TRUE(channelBegun);

    // A few steps walking forward: the channel ends at its next tick, long before its four ran.
    for (uint32_t k = 0; k < 5; ++k) {
        const tools::PositionReport_t report{.position = rest.at, .movement = {0.0f, 0.0f, 1.0f},
                                             .sequence = rest.sequence, .speedCap = ClientMovement::kRunSpeedCap};
        ASSERT_TRUE(client.SendPacket(9, tools::EncodePositionReport(report)));
    }
    int ticks = 0;
    std::optional<uint8_t> endReason;
    while (!endReason && client.Receive(packet, kServerWaitMs) == EReceive::Packet) {
        if (packet.type == 24) {
            if (std::optional<DamageElement_t> e = FirstDamageElement(packet.payload);
                e && e->source == kStream && (e->flags & 0xF) == 4)
                ++ticks;
        } else if (packet.type == 123 && packet.payload.size() == 5) {
            endReason = packet.payload[4];
        }
    }
    ASSERT_TRUE(endReason) << "the channel bar is closed";
    EXPECT_EQ(*endReason, 0u);
    // A record still under way on its own queue may follow the end; a channel that ran its
    // course would bring all four.
    const auto stragglersUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    while (std::chrono::steady_clock::now() < stragglersUntil && client.Receive(packet, 200) == EReceive::Packet)
        if (packet.type == 24)
            if (std::optional<DamageElement_t> e = FirstDamageElement(packet.payload);
                e && e->source == kStream && (e->flags & 0xF) == 4)
                ++ticks;
    EXPECT_LT(ticks, 4) << "the channel ended early";
}

} // namespace
