// A generated dungeon's record in a terrain's ".globals" file reaches the player who comes onto
// that terrain on the real server over TLS: packet 116 carrying the record's bytes unchanged.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/ByteWriter.h"
#include "terrain/planet/GeneratedDungeon.h"
#include "tests/support/RunningServerTest.h"

namespace poi_globals_black_box {
namespace {

class PoIGlobalsBlackBox : public RunningServerTest {
protected:
    PoIGlobalsBlackBox() : RunningServerTest("tessaroth-poi-globals-") {}
};

TEST_F(PoIGlobalsBlackBox, AStoredDungeonRecordReachesThePlayerEnteringItsTerrain) {
    ASSERT_NO_FATAL_FAILURE(Start());
    uint64_t characterId = 0, shipIndex = 0;
    {
        TestClient client;
        ASSERT_TRUE(client.Connect(port));
        characterId = LogInAndCreate(client, "Delver", "Delver");
        ASSERT_NE(characterId, 0u);
        ReceivedPacket_t movement;
        ASSERT_NO_FATAL_FAILURE(EnterUntilPlaced(client, characterId, movement));
        shipIndex = U64At(movement.payload, 24); // the new character stands in its ship
    }
    Stop();

    // The ship's terrain keeps a dungeon's record, written as the terrain's globals file writes
    // it: the type byte and the key, then the record's own body.
    const fs::path globals = dir / "saves" / "default" / "SpaceShips" / std::to_string(shipIndex) / ".globals";
    ASSERT_TRUE(fs::exists(globals.parent_path())) << globals;
    const std::vector<uint8_t> data{'C', 'r', 'y', 'p', 't', 0, 1, 2, 3, 0xFF};
    GeneratedDungeon::Globals record(0x1234, data);
    std::vector<uint8_t> file;
    Network::ByteWriter(file).Put(uint8_t(record.type)).Put(uint64_t(record.key));
    record.Write(file);
    std::ofstream(globals, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(file.data()),
                                                                     std::streamsize(file.size()));

    ASSERT_NO_FATAL_FAILURE(Start());
    TestClient again;
    ASSERT_TRUE(again.Connect(port));
    LogIn(again, "Delver");
    ASSERT_TRUE(again.SendPacket(16, EnterWorld(characterId)));
    ReceivedPacket_t packet;
    ASSERT_EQ(again.ReceiveType(116, packet, kServerWaitMs), EReceive::Packet);
    EXPECT_EQ(packet.payload, data);
}

} // namespace

}  // namespace poi_globals_black_box
