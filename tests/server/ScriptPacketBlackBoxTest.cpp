// A player on the real server over TLS sends script packets (type 77) to an operator's plugin whose
// handler answers with a system line (type 21): a packet whose value nests deeper than the server
// accepts, one that is cut short and one for a plugin the server does not load are dropped with a
// WARNING, and the server goes on answering the next good one.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/Eventually.h"
#include "tests/support/RunningServerTest.h"

namespace {

class ScriptPacketBlackBox : public RunningServerTest {
protected:
    ScriptPacketBlackBox() : RunningServerTest("tessaroth-script-packet-") {}

    // A script packet of plugin `plugin` named `name` carrying `value` (a stored value's bytes).
    static std::vector<uint8_t> ScriptPacket(uint64_t plugin, const std::string& name, const std::vector<uint8_t>& value) {
        return Wire().U64(plugin).Zero(name).Raw(value).bytes;
    }
    // A stored vector holding a stored vector ... `depth` deep around the boolean true.
    static std::vector<uint8_t> Nested(int depth) {
        Wire w;
        for (int i = 0; i < depth; ++i)
            w.U8(12).U64(1);
        return w.U8(9).U8(1).bytes;
    }
};

TEST_F(ScriptPacketBlackBox, ABadScriptPacketIsDroppedAndTheServerGoesOn) {
    fs::create_directories(dir / "plugins" / "server" / "echo");
    std::ofstream(dir / "plugins" / "server" / "echo" / "main.lua")
        << "function ReceiveNetworkPacket(character, name, value)\n"
           "  SendSystemMessage(character, 'got ' .. name .. ' ' .. GetType(value))\n"
           "end\n";
    ASSERT_NO_FATAL_FAILURE(Start());
    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    const uint64_t id = LogInAndCreate(client, "Sender", "Sender");
    ReceivedPacket_t movement;
    EnterUntilPlaced(client, id, movement);

    ASSERT_TRUE(client.SendPacket(77, ScriptPacket(0, "deep", Nested(33))));
    ASSERT_TRUE(client.SendPacket(77, ScriptPacket(0, "cut", Wire().U8(3).U32(1).bytes)));
    ASSERT_TRUE(client.SendPacket(77, ScriptPacket(uint64_t(77) << 32, "stranger", Nested(1))));
    ASSERT_TRUE(client.SendPacket(77, ScriptPacket(0, "fine", Nested(32))));
    // The packets run in the order they came: the first answer of the plugin is the good one's.
    const std::string text = "got fine stored_vector";
    const std::vector<uint8_t> want = Wire().U64(0).U32(0).U8(3).Raw(std::vector<uint8_t>(text.begin(), text.end())).bytes;
    ReceivedPacket_t line;
    bool answered = false;
    for (int i = 0; i < 20 && !answered; ++i) {
        ASSERT_EQ(client.ReceiveType(21, line, kServerWaitMs), EReceive::Packet);
        const std::string seen(line.payload.begin() + std::min<size_t>(13, line.payload.size()), line.payload.end());
        if (seen.rfind("got ", 0) == 0) {
            EXPECT_EQ(line.payload, want) << seen;
            answered = true;
        }
    }
    EXPECT_TRUE(answered);

    const fs::path errorLog = dir / "saves" / "default" / "error-log.txt";
    EXPECT_TRUE(Eventually([&] {
        return ReadText(errorLog).find("sent a script message whose value is damaged, or nested deeper than 32 "
                                       "levels; it was dropped.") != std::string::npos;
    })) << ReadText(errorLog);
    Stop();
}

// A handler whose pattern search backtracks for ages (inside one library call, where the
// interpreter's instruction check never comes) is stopped at its run limit like any other, and
// the shutdown that follows is not held by it.
TEST_F(ScriptPacketBlackBox, APatternSearchForAgesEndsAtTheRunLimitAndTheServerStops) {
    fs::create_directories(dir / "plugins" / "server" / "slow");
    std::ofstream(dir / "plugins" / "server" / "slow" / "main.lua")
        << "function ReceiveNetworkPacket(character, name, value)\n"
           "  SendSystemMessage(character, 'searching')\n"
           "  string.find(string.rep('a', 80), string.rep('a-', 40) .. 'b')\n"
           "end\n";
    ASSERT_NO_FATAL_FAILURE(Start());
    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    const uint64_t id = LogInAndCreate(client, "Slow", "Slow");
    ReceivedPacket_t movement;
    EnterUntilPlaced(client, id, movement);

    ASSERT_TRUE(client.SendPacket(77, ScriptPacket(0, "go", Nested(1))));
    bool searching = false;
    ReceivedPacket_t line;
    for (int i = 0; i < 20 && !searching; ++i) {
        ASSERT_EQ(client.ReceiveType(21, line, kServerWaitMs), EReceive::Packet);
        const std::string seen(line.payload.begin() + std::min<size_t>(13, line.payload.size()), line.payload.end());
        searching = seen == "searching";
    }
    ASSERT_TRUE(searching);
    const fs::path errorLog = dir / "saves" / "default" / "error-log.txt";
    EXPECT_TRUE(Eventually([&] {
        return ReadText(errorLog).find("Plugin \"slow\" was stopped after running 2000 ms calling function "
                                       "\"ReceiveNetworkPacket\"") != std::string::npos;
    })) << ReadText(errorLog);
    Stop();
}

} // namespace
