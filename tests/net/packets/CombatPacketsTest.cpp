// The packets that report fights, built the way the combat code builds them: each one's wire
// bytes as a whole, its header ids, and the helpers that number and fill them.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/ItemPackets.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/MovementPackets.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/support/WireBytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// All 64 bits set: the player id expected in the header of a packet built without a recipient, and
// a plain field value where a case passes it for one, as the healing and position cases do.
constexpr uint64_t kNone = ~uint64_t(0);

// One packet and all that is expected of it. The packet is kept as a function, not as a built
// object, so that it is built inside the checking loop: an EXPECT that fails within a builder is
// then reported with the case's name.
struct Case {
    const char* name;
    std::function<SharedPointer<NetworkPacket>()> build;
    Bytes payload;
    int32_t type;
    int32_t packetId;   // id A
    int32_t replyId;    // id B
    uint64_t recipient; // the header's player id
};

// A player's packet carries its connection's next packet id and the player's home id.
const PacketIds_t kPlayerIds{41, 0x0102030405060708};

TEST(CombatPackets, WireBytesAndIdsOfEveryCombatPacket) {
    const Case cases[] = {
        {"error code",
         [] { return SharedPointer<NetworkPacket>(new NetworkPacketErrorCode({}, 1100, 9, kPlayerIds)); },
         Wire().U32(1100).bytes, 13, 41, 9, kPlayerIds.playerId},
        {"loot item",
         [] {
             // The arguments after the data are flags, count and slot, then the bag and the reply
             // id. The three u16 values differ (0x0102, 7, 3), so a swap would show; the 12 has no
             // place in the payload and is looked for in the header.
             return SharedPointer<NetworkPacket>(new NetworkPacketItem(
                 kPlayerIds, {}, 0x1122334455667788, {0xAA, 0xBB, 0xCC}, 0x0102, 7, 3,
                 NetworkPacketItem::kLootRewardsBag, 12));
         },
         Wire().U64(0x1122334455667788).U64(3).U8(0xAA).U8(0xBB).U8(0xCC).U16(0x0102).U16(7).U16(3).U8(105).bytes,
         20, 41, 12, kPlayerIds.playerId},
        {"item without data",
         [] { return SharedPointer<NetworkPacket>(new NetworkPacketItem(kPlayerIds, {}, 5, {}, 0, 1, 0, 6, -1)); },
         Wire().U64(5).U64(0).U16(0).U16(1).U16(0).U8(6).bytes, 20, 41, -1, kPlayerIds.playerId},
        {"healing from a regeneration tick",
         [] {
             // Built from an empty peer pointer, so there is no connection to draw a packet id
             // from: the row expects -1 for both ids and kNone as the recipient.
             SharedPointer<NetworkPacketDamage> p(new NetworkPacketDamage(SharedPointer<NetworkPeer>()));
             auto& e = p->element;
             // The amount loses its fraction towards zero, so -12.75 travels as -12, not -13. The
             // flags are a low part and a value in the top byte: 3 | 20 << 24 is 0x14000003.
             e = {77, 0, 0, 350.0, NetworkPacketDamage::AmountOnWire(-12.75), 40, 18, 300, 3 | (20u << 24), 5, kNone, 0};
             EXPECT_TRUE(p->AddElement());
             // The refused second element must leave no trace: the expected payload is the 70
             // bytes of one element.
             EXPECT_FALSE(p->AddElement()); // one element only
             return SharedPointer<NetworkPacket>(p);
         },
         Wire().U64(77).U64(0).U64(0).F64(350.0).I64(-12).U32(40).U16(18).U16(300).U32(0x14000003).U64(5)
             .U64(kNone).U16(0).bytes,
         24, -1, -1, kNone},
        {"critical ability hit on an NPC",
         [] {
             SharedPointer<NetworkPacketDamage> p(new NetworkPacketDamage(SharedPointer<NetworkPeer>()));
             // The four named bits together give 0x00010C40; with the 4 below them and 30 in the
             // top byte the wire word is 0x1E010C44.
             uint32_t flags = 4 | NetworkPacketDamage::kTargetNpc | NetworkPacketDamage::kCritical |
                              NetworkPacketDamage::kMarked | NetworkPacketDamage::kRegularHit | (30u << 24);
             // 1e300 is far beyond a signed 64-bit integer, so the amount goes out as INT64_MIN,
             // although the hit was positive.
             p->element = {0x8000000000000001, 9, 1234, 0.5, NetworkPacketDamage::AmountOnWire(1e300), 0, 0, 0,
                           flags, 0, 0x8000000000000001, 2};
             EXPECT_TRUE(p->AddElement());
             return SharedPointer<NetworkPacket>(p);
         },
         Wire().U64(0x8000000000000001).U64(9).U64(1234).F64(0.5).I64(INT64_MIN).U32(0).U16(0).U16(0).U32(0x1E010C44).U64(0)
             .U64(0x8000000000000001).U16(2).bytes,
         24, -1, -1, kNone},
        {"entering and leaving combat",
         [] {
             SharedPointer<NetworkPacketEventSend> p(
                 new NetworkPacketEventSend(kPlayerIds, {}, NetworkPacketEventSend::kType, 2, 4));
             // One eventId field serves for both elements. AddElement has to write the value out
             // at once, since the field is overwritten for the next element and 700 must still
             // stand before 701.
             p->eventId = NetworkPacketEventSend::kEnterCombat;
             EXPECT_TRUE(p->AddElement());
             p->eventId = NetworkPacketEventSend::kLeaveCombat;
             EXPECT_TRUE(p->AddElement());
             return SharedPointer<NetworkPacket>(p);
         },
         Wire().U32(700).U32(701).bytes, 25, 41, 4, kPlayerIds.playerId},
        {"a standing NPC's position",
         [] {
             SharedPointer<NetworkPacketCharacterPositionEx> p(
                 new NetworkPacketCharacterPositionEx({}, {-1, 2, -3}, 44, kNone, 1));
             // movementValue1 is left alone, and its place on the wire, just before the 6.5, is
             // expected to hold 0.0f. The position is sent as doubles, while rotation, direction
             // and delta are floats.
             auto& e = p->element;
             e.characterId = 0x4000000000000007;
             e.position = {1.5, -2.25, 1e10};
             e.rotation = {0.0f, 3.0f, 0.25f};
             e.direction = {1.25f, 0.0f, 0.0f};
             e.movementFlags = 0x0403;
             e.positionSequence = 99;
             e.movementDelta = {0.5f, -0.5f, 2.0f};
             e.movementValue2 = 6.5f;
             EXPECT_TRUE(p->AddElement());
             return SharedPointer<NetworkPacket>(p);
         },
         Wire().I64(-1).I64(2).I64(-3).U64(44).U64(kNone)
             .U64(0x4000000000000007).F64(1.5).F64(-2.25).F64(1e10).F32(0.0f).F32(3.0f).F32(0.25f)
             .F32(1.25f).F32(0.0f).F32(0.0f).U16(0x0403).U32(99).F32(0.5f).F32(-0.5f).F32(2.0f).F32(0.0f)
             .F32(6.5f).bytes,
         34, -1, -1, kNone},
        {"a player channels on an NPC",
         [] {
             // The order of the arguments is not the order on the wire: the 17 is passed before
             // the caster's 0xA1 but is written next to last, ahead of the flag byte, where the
             // two flags add up to 0x44.
             return SharedPointer<NetworkPacket>(new NetworkPacketBeginCast(
                 PacketIds_t{}, {}, 17, 0xA1, 3000, 250, 0x0B, 0x8000000000000003,
                 NetworkPacketBeginCast::kTargetNpc | NetworkPacketBeginCast::kChannel));
         },
         Wire().U64(0xA1).U32(3000).U32(250).U64(0x0B).U64(0x8000000000000003).U32(17).U8(0x44).bytes, 40, -1, -1,
         kNone},
        {"an NPC becomes the player's opponent",
         [] {
             SharedPointer<NetworkPacketCharacterEvent> p(
                 new NetworkPacketCharacterEvent(kPlayerIds, {}, NetworkPacketCharacterEvent::kType, 1));
             p->eventCode = NetworkPacketCharacterEvent::kNewCombatOpponent;
             p->value = 0x8000000000000042;
             EXPECT_TRUE(p->AddElement());
             return SharedPointer<NetworkPacket>(p);
         },
         Wire().U8(23).U64(0x8000000000000042).bytes, 43, 41, -1, kPlayerIds.playerId},
        {"launch of an ability attack",
         [] {
             SharedPointer<NetworkPacketDamageAnimation> p(
                 new NetworkPacketDamageAnimation(SharedPointer<NetworkPeer>()));
             // SetOrigin splits each 128-bit coordinate at bit 63: the signed upper part is the
             // sector, the lower 63 bits the offset inside it. The wire has the three sectors
             // first and the three offsets after them.
             UniversePosition_t origin;
             origin.x = (__int128(-2) << 63) + 5; // sector -2, 5 inside it
             // Sector 1 with all 63 offset bits set, the last place inside that sector; one more
             // would be sector 2 with offset 0.
             origin.y = (__int128(1) << 63) | 0x7FFFFFFFFFFFFFFF;
             origin.z = 9;
             p->SetOrigin(origin);
             auto& e = p->element;
             e.reference = 0x21;
             e.sourceId = 0xA1;
             // The damage index sits in the top four bits of the u16 and is cut to four bits: 18 &
             // 15 is 2, which gives 0x2000. With the target flag and the 4 the word is 0x2014.
             e.flags = 4 | NetworkPacketDamageAnimation::kTargetNpc | NetworkPacketDamageAnimation::DamageIndexFlags(18);
             e.angles = {0.5f, -1.0f, 0.0f};
             e.radius = 2.5f;
             e.projectileId = 12;
             EXPECT_TRUE(p->AddElement());
             return SharedPointer<NetworkPacket>(p);
         },
         Wire().U64(0x21).U64(0xA1).U16(0x2014).I64(-2).I64(1).I64(0).U64(5).U64(0x7FFFFFFFFFFFFFFF).U64(9)
             .U64(0).U64(0).U64(0).U64(0).F32(0.5f).F32(-1.0f).F32(0.0f).F32(2.5f).U64(12).bytes,
         91, -1, -1, kNone},
        {"cast refused",
         [] { return SharedPointer<NetworkPacket>(new NetworkPacketAbortCast(PacketIds_t{}, {}, 0xFFFFFFFE, 3)); },
         Wire().U32(0xFFFFFFFE).U8(3).bytes, 123, -1, -1, kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedPointer<NetworkPacket> packet = c.build();
        EXPECT_EQ(Payload(*packet), c.payload);
        // The announced size is checked apart from the bytes, because a wrong size would not show
        // in a comparison of contents.
        EXPECT_EQ(packet->GetPayloadSize(), c.payload.size());
        EXPECT_EQ(packet->header.type, c.type);
        EXPECT_EQ(packet->header.packetId, c.packetId);
        EXPECT_EQ(packet->header.replyId, c.replyId);
        EXPECT_EQ(packet->header.playerId, c.recipient);
    }
}

// The conversion cuts towards zero while the result fits into an int64_t; NaN, the infinities and
// amounts out of range all become INT64_MIN.
TEST(CombatPackets, AmountsOutsideTheWireRangeTravelAsTheLowestInteger) {
    // -2^63 fits exactly and is INT64_MIN itself, so that result alone does not tell the lowest
    // amount from one out of range. Just below 2^63 doubles are 1024 apart, so the largest that
    // fits is 2^63 - 1024 = 9223372036854774784.
    const std::pair<double, int64_t> cases[] = {
        {25.9, 25},
        {-25.9, -25},
        {-9.2233720368547758e18, INT64_MIN},
        {9.2233720368547748e18, 9223372036854774784},
        {9.2233720368547758e18, INT64_MIN}, // 2^63 no longer fits
        {std::numeric_limits<double>::infinity(), INT64_MIN},
        {-std::numeric_limits<double>::infinity(), INT64_MIN},
        {std::nan(""), INT64_MIN},
    };
    for (const auto& [amount, wire] : cases)
        EXPECT_EQ(NetworkPacketDamage::AmountOnWire(amount), wire) << amount;
}

TEST(CombatPackets, ReceivedDamageHoldsWholeElementsOnly) {
    // An element is 70 bytes, so this is room for exactly two. Numbers are big-endian: byte 7 is
    // the low byte of the first u64, and byte 77 the same byte of the second element.
    Bytes two(140, 0);
    two[7] = 1;       // first target id
    two[70 + 7] = 2;  // second target id
    auto damage = Receive<NetworkPacketDamage>(24, two);
    EXPECT_EQ(damage->GetReceivedElementCount(), 2u);
    // One byte short of an element counts as no element, not as one partly filled.
    EXPECT_EQ(Receive<NetworkPacketDamage>(24, Bytes(69, 0))->GetReceivedElementCount(), 0u);
    // The event code is a one-byte header in front of the elements: 17 bytes are 1 + 2 * 8, which
    // makes two elements.
    auto events = Receive<NetworkPacketCharacterEvent>(43, Wire().U8(7).U64(5).U64(6).bytes);
    EXPECT_EQ(events->GetReceivedElementCount(), 2u);
    EXPECT_EQ(events->eventCode, 7);
    auto error = Receive<NetworkPacketErrorCode>(13, Wire().U32(707).bytes);
    EXPECT_EQ(error->errorCode, 707u);
}

TEST(CombatPackets, DamageIndexFlagsKeepTheLowFourBits) {
    EXPECT_EQ(NetworkPacketDamageAnimation::DamageIndexFlags(0), 0);
    EXPECT_EQ(NetworkPacketDamageAnimation::DamageIndexFlags(1), 0x1000);
    EXPECT_EQ(NetworkPacketDamageAnimation::DamageIndexFlags(15), 0xF000);
    // Higher bits are dropped rather than spilling out of the field: 0x1234 & 15 is 4, hence
    // 0x4000.
    EXPECT_EQ(NetworkPacketDamageAnimation::DamageIndexFlags(0x1234), 0x4000);
}

TEST(CombatPackets, ProjectileIdsAreNeverHandedOutTwice) {
    constexpr int kThreads = 4, kEach = 2000;
    // Sized before the first thread starts and not resized afterwards, so each thread can append
    // to its own inner vector without a lock.
    std::vector<std::vector<uint64_t>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&drawn, t] {
            for (int i = 0; i < kEach; ++i)
                drawn[size_t(t)].push_back(NetworkPacketDamageAnimation::NextProjectileId());
        });
    // All threads must be done before their vectors are read below.
    for (std::thread& t : threads)
        t.join();
    std::set<uint64_t> all;
    for (const auto& ids : drawn) {
        for (size_t i = 1; i < ids.size(); ++i)
            EXPECT_LT(ids[i - 1], ids[i]); // increasing on each thread
        all.insert(ids.begin(), ids.end());
    }
    // A set keeps equal ids once, so it reaches 4 * 2000 = 8000 entries only if no two draws, on
    // the same or on different threads, gave the same id.
    EXPECT_EQ(all.size(), size_t(kThreads * kEach));
    EXPECT_NE(all.count(0), 1u);
}

} // namespace
