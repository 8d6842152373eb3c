// Friends on the real server over TLS: one player lists another by name, and hears when that
// one comes into the world and when it leaves. A party's member who enters the world again is
// shown the ships of the members online with the entry itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/RunningServerTest.h"
#include "tests/support/ShipPackets.h"

namespace social_black_box {
namespace {

class SocialBlackBox : public RunningServerTest {
protected:
    SocialBlackBox() : RunningServerTest("tessaroth-social-") {}

    // Alma (account Alpha) and Bram (account Beta), each on its own connection with a new
    // character, neither in the world yet.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_TRUE(alma.Connect(port));
        ASSERT_TRUE(bram.Connect(port));
        almaId = LogInAndCreate(alma, "Alpha", "Alma");
        bramId = LogInAndCreate(bram, "Beta", "Bram");
        ASSERT_NE(almaId, 0u);
        ASSERT_NE(bramId, 0u);
    }
    // Enters the world and spawns there (event 2), up to the player's description.
    static void EnterAndSpawn(TestClient& client, uint64_t characterId) {
        ReceivedPacket_t movement, packet;
        ASSERT_NO_FATAL_FAILURE(EnterUntilPlaced(client, characterId, movement));
        // The chunk it stands in is loaded before the client reports the spawn.
        ASSERT_GE(movement.payload.size(), 56u);
        ASSERT_TRUE(client.SendPacket(8, ChunkRequestAt(movement.payload)));
        ASSERT_EQ(client.ReceiveType(8, packet, kServerWaitMs), EReceive::Packet);
        ASSERT_TRUE(client.SendPacket(25, Wire().U32(2).bytes));
        ASSERT_EQ(client.ReceiveType(30, packet, kServerWaitMs), EReceive::Packet);
    }
    // Waits for character event `code` naming `id`.
    static bool HearsEvent(TestClient& client, uint8_t code, uint64_t id) {
        ReceivedPacket_t packet;
        while (client.ReceiveType(43, packet, kServerWaitMs) == EReceive::Packet)
            if (packet.payload.size() >= 9 && packet.payload[0] == code && U64At(packet.payload, 1) == id)
                return true;
        return false;
    }
    // Waits for a party change (type 29) whose elements include `id` with change kind `kind`.
    static bool HearsPartyChange(TestClient& client, uint64_t id, uint8_t kind) {
        ReceivedPacket_t packet;
        while (client.ReceiveType(29, packet, kServerWaitMs) == EReceive::Packet)
            for (size_t at = 0; at + 9 <= packet.payload.size(); ++at)
                if (U64At(packet.payload, at) == id && packet.payload[at + 8] == kind)
                    return true;
        return false;
    }

    static constexpr uint32_t kWorldEntered = 23, kLoggedOut = 500;

    TestClient alma, bram;
    uint64_t almaId = 0, bramId = 0;
};

TEST_F(SocialBlackBox, AFriendIsAddedByNameAndHeardComingAndGoing) {
    EnterAndSpawn(alma, almaId);

    // Bram is not in the world: listed as an offline friend (kind 1) with his id.
    ASSERT_TRUE(alma.SendPacket(125, Wire().Zero("bram").bytes));
    ReceivedPacket_t data;
    ASSERT_EQ(alma.ReceiveType(125, data, kServerWaitMs), EReceive::Packet);
    ASSERT_GE(data.payload.size(), 9u);
    EXPECT_EQ(data.payload[0], 1);
    EXPECT_EQ(U64At(data.payload, 1), bramId);

    EnterAndSpawn(bram, bramId);
    EXPECT_TRUE(HearsEvent(alma, 33, bramId)) << "Alma hears Bram come online";
    ASSERT_TRUE(bram.SendPacket(25, Wire().U32(0).bytes));
    EXPECT_TRUE(HearsEvent(alma, 2, bramId)) << "and go";
}

// Alma invites Bram by name in the chat; Bram accepts and is in her party.
TEST_F(SocialBlackBox, AnInvitationByNameIsAcceptedAndJoinsTheParty) {
    EnterAndSpawn(alma, almaId);
    EnterAndSpawn(bram, bramId);

    // Change kinds: 8 invited (naming the inviter), 7 invitation sent (naming the invited), 3
    // joined, 0 the leader.
    ASSERT_TRUE(alma.SendPacket(21, ChatLine("/invite BRAM")));
    EXPECT_TRUE(HearsPartyChange(bram, almaId, 8)) << "Bram is invited by Alma";
    EXPECT_TRUE(HearsPartyChange(alma, bramId, 7)) << "Alma's invitation went out";
    ASSERT_TRUE(bram.SendPacket(25, Wire().U32(150).bytes)); // accepts the invitation
    EXPECT_TRUE(HearsPartyChange(alma, bramId, 3)) << "Alma hears Bram join";
    // Bram is sent the party, Alma leading it (type 29, kind 0), and, as the members exchange
    // their ships on his joining, the ship of Alma (type 45). Both are waited for: the ship
    // goes on a slower queue than the logout's answer, and would otherwise come after it.
    ReceivedPacket_t packet;
    bool led = false, shipShown = false;
    while (!(led && shipShown) && bram.Receive(packet, kServerWaitMs) == EReceive::Packet) {
        if (packet.type == 29)
            for (size_t at = 0; at + 9 <= packet.payload.size(); ++at)
                led = led || (U64At(packet.payload, at) == almaId && packet.payload[at + 8] == 0);
        if (const std::optional<ShipPackets::ShipSeen_t> ship =
                packet.type == 45 ? ShipPackets::ReadShip(packet.payload) : std::nullopt)
            shipShown = shipShown || ship->ownerId == almaId;
    }
    EXPECT_TRUE(led) << "Bram is sent the party, Alma leading it";
    EXPECT_TRUE(shipShown) << "Bram is shown the ship of Alma on joining";

    // Bram logs out (told so by code 500) and enters again, still in the party: the entry itself
    // shows him the ship of Alma, who is online, among the ships it sends before code 23 (the
    // ships the party exchanges on his spawn come only after it).
    ASSERT_TRUE(bram.SendPacket(25, Wire().U32(0).bytes));
    std::string came; // what came instead, for a failure's message
    bool loggedOut = false;
    while (!loggedOut && bram.ReceiveType(13, packet, kServerWaitMs) == EReceive::Packet)
        loggedOut = ErrorCodeOf(packet) == kLoggedOut;
    ASSERT_TRUE(loggedOut) << "Bram is told he logged out (code 500)";
    ASSERT_TRUE(bram.SendPacket(16, EnterWorld(bramId)));
    std::vector<ShipPackets::ShipSeen_t> entryShips;
    bool entered = false;
    while (!entered && bram.Receive(packet, kServerWaitMs) == EReceive::Packet) {
        came += " " + std::to_string(packet.type);
        if (const std::optional<ShipPackets::ShipSeen_t> ship =
                packet.type == 45 ? ShipPackets::ReadShip(packet.payload) : std::nullopt) {
            entryShips.push_back(*ship);
            came += "(ship of " + std::to_string(ship->ownerId) + ")";
        }
        if (packet.type == 13)
            came += "(" + std::to_string(ErrorCodeOf(packet).value_or(0)) + ")";
        entered = packet.type == 13 && ErrorCodeOf(packet) == kWorldEntered;
    }
    ASSERT_TRUE(entered) << "Bram enters the world again (code 23); came:" << came;
    const auto ownedBy = [&](uint64_t owner) {
        return std::count_if(entryShips.begin(), entryShips.end(),
                             [&](const ShipPackets::ShipSeen_t& ship) { return ship.ownerId == owner; });
    };
    EXPECT_EQ(ownedBy(bramId), 1) << "his own ship; came:" << came;
    EXPECT_EQ(ownedBy(almaId), 1) << "and the ship of Alma, his party's member online; came:" << came;
}

} // namespace

}  // namespace social_black_box
