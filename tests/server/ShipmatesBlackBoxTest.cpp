// Two players aboard one ship on the real server over TLS: Alma, an administrator, and Bram, who
// watches her chunk. Bram sees Alma take out her canvas glider and put it away again, and when
// Alma switches her own game mode he is sent her new description, with the mode in it; when she
// switches the lamp by the bridge, he sees the lamp change.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ClientMovement.h"
#include "tests/support/RunningServerTest.h"
#include "tests/support/StoredRecords.h"

namespace shipmates_black_box {
namespace {

constexpr uint64_t kShipmatesGlider = 702;     // "Canvas glider" (data/items.xml)
constexpr uint16_t kShipmatesGliderSlot = 5;   // of bag 0, free in the start items
constexpr uint8_t kShipmatesGliderPutAway = 6; // the character event that hides it
constexpr uint8_t kShipmatesCreative = 2;
// The lamp by the bridge (tools/shipterr/settler-shuttle.txt) and its item (data/items.xml).
constexpr int64_t kShipmatesLampX = 2, kShipmatesLampZ = 25;
constexpr int32_t kShipmatesLampY = 2;
constexpr uint64_t kShipmatesLampItem = 861;

struct Shipmate_t {
    TestClient client;
    uint64_t id = 0;
    uint32_t sequence = 0;
    ClientMovement::Place_t at{};
};

class ShipmatesBlackBox : public RunningServerTest {
protected:
    ShipmatesBlackBox() : RunningServerTest("tessaroth-shipmates-") {
        std::string items = ReadText(dir / "data" / "player_start_items.xml");
        items.insert(items.find("</StartItems>"), "<Item ID=\"702\" Count=\"1\" BagNumber=\"0\" PositionInBag=\"5\"/>");
        std::ofstream(dir / "data" / "player_start_items.xml") << items;
    }

    void StartWithAlmaAsAdministrator() {
        ASSERT_NE(port, 0) << "no free port";
        server = std::make_unique<ServerProcess>(dir);
        server->Start({"--port", std::to_string(port), "--disable_auto_update", "--no_notification", "--admin",
                       "Alpha"});
        bool failed = true;
        ASSERT_TRUE(server->WaitForStartup(failed));
        ASSERT_FALSE(failed) << ReadText(dir / "startup-log.txt");
    }

    // Both made through the server; Bram is then put aboard Alma's ship in the stopped server's
    // store (a player cannot board another's ship by itself), and both enter there and come to
    // rest, which makes each a watcher of the chunks around it.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartWithAlmaAsAdministrator());
        ASSERT_TRUE(alma.client.Connect(port));
        ASSERT_TRUE(bram.client.Connect(port));
        alma.id = LogInAndCreate(alma.client, "Alpha", "Alma");
        bram.id = LogInAndCreate(bram.client, "Beta", "Bram");
        ASSERT_NE(alma.id, 0u);
        ASSERT_NE(bram.id, 0u);
        alma.client.Close();
        bram.client.Close();
        Stop();
        ASSERT_NO_FATAL_FAILURE(BoardAlmasShip());
        ASSERT_NO_FATAL_FAILURE(StartWithAlmaAsAdministrator());
        for (auto [mate, account] : {std::pair{&bram, "Beta"}, std::pair{&alma, "Alpha"}}) {
            // An administrator plays on the second listener.
            ASSERT_TRUE(mate->client.Connect(mate == &alma ? uint16_t(port + 1) : port));
            ASSERT_NO_FATAL_FAILURE(LogIn(mate->client, account));
            const std::optional<ClientMovement::AtRest_t> rest =
                ClientMovement::EnterAtRest(mate->client, mate->id, kServerWaitMs);
            ASSERT_TRUE(rest) << "no placing, chunk, spawn or rest";
            mate->sequence = rest->sequence;
            mate->at = rest->at;
        }
    }

    void BoardAlmasShip() { StoredRecords::PutWhereOtherStands(dir, bram.id, alma.id); }

    // Whether a description (type 30) of character `id` in game mode `mode` comes; the others are
    // passed over. A description: sector and location (four values), the character id, the group,
    // health, mana and their maxima, three small values, two texts ending in a zero byte, species
    // and faction, then level, state and game mode.
    static bool AwaitDescribedInMode(TestClient& client, uint64_t id, uint8_t mode) {
        ReceivedPacket_t packet;
        for (int i = 0; i < 400 && client.ReceiveType(30, packet, kServerWaitMs) == EReceive::Packet; ++i) {
            const std::vector<uint8_t>& p = packet.payload;
            if (p.size() < 40 || U64At(p, 32) != id)
                continue;
            size_t at = 24 + 24 + 16 + 6;
            for (int text = 0; text < 2 && at < p.size(); ++text)
                while (at < p.size() && p[at++] != 0) {
                }
            at += 16 + 2;
            if (at < p.size() && p[at] == mode)
                return true;
        }
        return false;
    }

    Shipmate_t alma, bram;
};

TEST_F(ShipmatesBlackBox, AShipmateSeesTheGliderTakenOutAndPutAway) {
    ASSERT_TRUE(alma.client.SendPacket(23, Wire().U16(kShipmatesGliderSlot).U8(0).bytes));
    ReceivedPacket_t shown;
    ASSERT_EQ(bram.client.ReceiveType(23, shown, kServerWaitMs), EReceive::Packet) << "the glider is shown";
    ASSERT_GE(shown.payload.size(), 16u);
    EXPECT_EQ(U64At(shown.payload, 0), kShipmatesGlider);
    EXPECT_EQ(U64At(shown.payload, 8), alma.id);

    ASSERT_TRUE(alma.client.SendPacket(23, Wire().U16(kShipmatesGliderSlot).U8(0).bytes));
    ReceivedPacket_t hidden;
    bool putAway = false;
    while (!putAway && bram.client.ReceiveType(43, hidden, kServerWaitMs) == EReceive::Packet)
        putAway = hidden.payload.size() == 9 && hidden.payload[0] == kShipmatesGliderPutAway &&
                  U64At(hidden.payload, 1) == alma.id;
    EXPECT_TRUE(putAway) << "and put away again";
}

TEST_F(ShipmatesBlackBox, AGameModeChangeIsDescribedToThePlayerAndThoseNearIt) {
    ASSERT_TRUE(alma.client.SendPacket(21, ChatLine("/gamemode creative")));
    EXPECT_TRUE(AwaitDescribedInMode(alma.client, alma.id, kShipmatesCreative)) << "Alma is told";
    EXPECT_TRUE(AwaitDescribedInMode(bram.client, alma.id, kShipmatesCreative)) << "so is Bram beside her";
}

TEST_F(ShipmatesBlackBox, AShipmateSeesTheLampSwitched) {
    // Type 72: the first model at the lamp's cell.
    ASSERT_TRUE(alma.client.SendPacket(
        72, Wire().I64(kShipmatesLampX).U32(uint32_t(-1)).U32(uint32_t(kShipmatesLampY)).I64(kShipmatesLampZ).bytes));
    // A model change (type 31): the cell at 32, the model's item at 56, its state at 64.
    ReceivedPacket_t update;
    bool lamp = false;
    while (!lamp && bram.client.ReceiveType(31, update, kServerWaitMs) == EReceive::Packet)
        lamp = update.payload.size() >= 72 && U64At(update.payload, 56) == kShipmatesLampItem &&
               int64_t(U64At(update.payload, 32)) == kShipmatesLampX;
    ASSERT_TRUE(lamp) << "the lamp's change";
    EXPECT_EQ(U64At(update.payload, 64) & 4, 4u) << "switched on";
}

} // namespace

}  // namespace shipmates_black_box
