#include <bit>

#include <gtest/gtest.h>

#include "net/packets/UniversePackets.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/support/WireBytes.h"

namespace {

// The constructor puts each value where the wire expects it: the keys' indexes before their
// sectors, the positions split into sectors and offsets, the course start and health as doubles.
TEST(SpaceShipPacket, PutsTheShipsValuesWhereTheWireCarriesThem) {
    const UniversePosition_t here = UniversePosition_t::FromSectorAndOffset({-1, 2, 3}, {4, 5, 0x7FFFFFFFFFFFFFFF});
    const UniversePosition_t from = UniversePosition_t::FromSectorAndOffset({7, -8, 9}, {10, 11, 12});
    NetworkPacketSpaceShip::Slot_t slot;
    slot.container = "hull";
    slot.index = 2;
    slot.itemId = 900;
    slot.flags = 1;
    NetworkPacketSpaceShip ship(0x100000005ull, 77, 3, 12, {{1, 1, 1}, 0x100000005ull}, {{2, 2, 2}, 4}, here, from,
                                1.5, 0.75, {0.1, 0.2, 0.3}, {0.4, 0.5, 0.6}, {7, 8, 9}, "Ark", 41, {slot});
    EXPECT_EQ(ship.header.type, 45);
    Wire want;
    want.U64(0x100000005ull).U64(77).U8(3).U64(12).U32(41);
    want.U64(0x100000005ull).U64(4).I64(1).I64(1).I64(1).I64(2).I64(2).I64(2);
    want.I64(-1).I64(2).I64(3).I64(7).I64(-8).I64(9);
    want.U64(4).U64(5).U64(0x7FFFFFFFFFFFFFFF).U64(10).U64(11).U64(12);
    want.F64(1.5).F64(0.75);
    want.F64(0.1).F64(0.2).F64(0.3).F64(0.4).F64(0.5).F64(0.6).F64(7).F64(8).F64(9);
    want.U64(3).Text("Ark").U64(1).U64(4).Text("hull").U64(2).U64(900).U64(0).U16(1);
    EXPECT_EQ(Payload(ship), want.bytes);
}

} // namespace
