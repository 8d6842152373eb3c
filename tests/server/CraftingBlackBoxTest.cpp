// Crafting on the real server over TLS: a new settler crafts the sample dowels from the birch
// planks it starts with, sees the cast bar, the first dowel arrive and the skill rise; after a
// restart both dowels and the skill are still there. The skill it gained lets it use the sample
// profession ability on an item slot and give the profession's rank up.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/RunningServerTest.h"

namespace {

// data/professions.xml: two planks (item 41, of which the settlers start with 20) make one dowel.
constexpr uint64_t kDowels = 1;
constexpr uint64_t kDowel = 751;
constexpr uint64_t kWoodworking = 1;
constexpr uint32_t kDowelCraftMs = 1000;
constexpr uint64_t kWhittling = 70; // data/abilities.xml, granted from woodworking skill 5
constexpr uint16_t kPlankSlot = 1;  // of bag 0 (data/player_start_items.xml)
constexpr int kWhittlingWaitMs = 3000;

class CraftingBlackBox : public RunningServerTest {
protected:
    CraftingBlackBox() : RunningServerTest("tessaroth-crafting-") {}

    /// Type 32 in mode 'o': profession ability `ability` used on (bag, slot).
    static std::vector<uint8_t> UseProfessionAbility(uint64_t ability, uint8_t bag, uint16_t slot) {
        return Wire().U16(slot).U8(bag).U16(0).U8('o').U16(0).U64(ability).U8(0).U16(0).bytes;
    }
};

TEST_F(CraftingBlackBox, CraftTheSampleDowelsAndKeepThem) {
    ASSERT_NO_FATAL_FAILURE(Start());
    uint64_t id = 0;
    {
        TestClient settler;
        ASSERT_TRUE(settler.Connect(port));
        id = LogInAndCreate(settler, "Joiner", "Joiner");
        ASSERT_NE(id, 0u);
        ReceivedPacket_t movement;
        EnterUntilPlaced(settler, id, movement);

        ASSERT_TRUE(settler.SendPacket(44, ClientRequests::StartCrafting(kDowels, 2)));
        // The cast bar: the recipe id and its crafting time.
        ReceivedPacket_t cast;
        ASSERT_EQ(settler.ReceiveType(40, cast, kServerWaitMs), EReceive::Packet);
        ASSERT_GE(cast.payload.size(), 12u);
        EXPECT_EQ(U64At(cast.payload, 0), kDowels);
        EXPECT_EQ(U64At(cast.payload, 4) & 0xFFFFFFFF, kDowelCraftMs);
        // The skill rises by the recipe's 5 with the first dowel (type 61: character, then
        // profession, skill, rank word).
        ReceivedPacket_t skill;
        ASSERT_EQ(settler.ReceiveType(61, skill, kServerWaitMs), EReceive::Packet);
        ASSERT_GE(skill.payload.size(), 20u);
        EXPECT_EQ(U64At(skill.payload, 0), id);
        EXPECT_EQ(U64At(skill.payload, 8), kWoodworking);
        EXPECT_EQ(skill.payload[16] << 8 | skill.payload[17], 5);
        EXPECT_EQ(ClientRequests::ReceiveItem(settler, kDowel, kServerWaitMs), 1u) << "the first dowel arrives";
        // The second run, then the end of the cast bar.
        ReceivedPacket_t end;
        ASSERT_EQ(settler.ReceiveType(123, end, kServerWaitMs), EReceive::Packet);

        // At skill 10 woodworking grants whittling: used on the planks' slot, its cast of a
        // second ends the bar again. The crafting's cast may be let go a moment after its bar
        // ended, so a use that came too early is sent again.
        bool whittled = false;
        for (int attempt = 0; attempt < 5 && !whittled; ++attempt) {
            ASSERT_TRUE(settler.SendPacket(32, UseProfessionAbility(kWhittling, 0, kPlankSlot)));
            whittled = settler.ReceiveType(123, end, kWhittlingWaitMs) == EReceive::Packet;
        }
        EXPECT_TRUE(whittled) << "the whittling's cast bar ended";

        // Giving the rank up (type 89) answers the entry: rank 0 keeps a skill of 10.
        ASSERT_TRUE(settler.SendPacket(89, Wire().U64(kWoodworking).bytes));
        ReceivedPacket_t reset;
        ASSERT_EQ(settler.ReceiveType(61, reset, kServerWaitMs), EReceive::Packet);
        ASSERT_GE(reset.payload.size(), 20u);
        EXPECT_EQ(U64At(reset.payload, 8), kWoodworking);
        EXPECT_EQ(reset.payload[16] << 8 | reset.payload[17], 10);
        EXPECT_EQ(reset.payload[19], 0) << "rank 0";
    }
    Stop();
    ASSERT_NO_FATAL_FAILURE(Start());
    {
        TestClient settler;
        ASSERT_TRUE(settler.Connect(port));
        LogIn(settler, "Joiner");
        // The world entry sends the character's whole state before placing it (type 80).
        ASSERT_TRUE(settler.SendPacket(16, ClientRequests::EnterWorld(id)));
        uint16_t dowels = 0;
        ReceivedPacket_t packet, skill;
        while (settler.Receive(packet, kServerWaitMs) == EReceive::Packet && packet.type != 80) {
            if (packet.type == 20 && packet.payload.size() >= 8 && U64At(packet.payload, 0) == kDowel)
                dowels = uint16_t(packet.payload[packet.payload.size() - 5] << 8 | packet.payload[packet.payload.size() - 4]);
            if (packet.type == 61)
                skill = packet;
        }
        ASSERT_EQ(packet.type, 80) << "placed";
        EXPECT_EQ(dowels, 2u) << "both dowels were saved";
        ASSERT_GE(skill.payload.size(), 20u);
        EXPECT_EQ(U64At(skill.payload, 8), kWoodworking);
        EXPECT_EQ(skill.payload[16] << 8 | skill.payload[17], 10) << "5 for each dowel";
    }
}

} // namespace
