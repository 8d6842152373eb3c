#include "handlers/ScriptRequests.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "core/JobManager.h"
#include "core/Log.h"
#include "net/NetworkHeader.h"
#include "net/NetworkPeer.h"
#include "net/packets/SocialPackets.h"
#include "scripting/LuaPluginManager.h"
#include "tests/support/HexBytes.h"
#include "tests/support/TempFolder.h"

namespace {

class Peer final : public NetworkPeer {
public:
    PlayerNetworkData_t* GetNetworkData() const override { return nullptr; }
    bool IsRemovedFromWorld() const override { return false; }
    bool IsLinkConnection() const override { return false; }
    uint64_t GetRecipientId() const override { return ~uint64_t(0); }
    void AddPlayerJob(const SharedPointer<QueueJob>&) override {}
};

// A plugin set for this thread from one plugin whose handler records what it received.
class ScriptMessages : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(folder.Dir() / "receiver");
        folder.Put("receiver/main.lua", R"(
            function ReceiveNetworkPacket(character, text, value)
                if text == 'fail' then error('refused ' .. type(character), 0) end
                local v = GetValue(value)
                trail = (trail or '') .. text .. '=' .. tostring(v) .. ' '
            end
        )");
        GetQueueThreadMemory().pluginManager = ForeignSlot<LuaPluginManager>(
            new LuaPluginManager(folder.Dir().string()), [](LuaPluginManager* p) { delete p; });
        RegisterScriptRequestHandlers();
        CreateLogFile(LOGFILE_ERROR, Logs().Path("error-log.txt"));
    }
    void TearDown() override { GetQueueThreadMemory().pluginManager.reset(); }

    void Receive(uint64_t pluginId, const std::string& text, const std::vector<uint8_t>& value) {
        NetworkPacketLua packet(SharedPointer<NetworkPeer>(new Peer), NetworkHeader_t(77, -1, -1, NetworkHeader_t::kNoPlayerId, nullptr));
        packet.pluginId = pluginId;
        packet.name = text;
        packet.value = value;
        packet.DoNetworkJob();
    }
    std::string Trail() {
        lua_State* L = LuaPluginManager::ForThisThread().FindPlugin(0)->state;
        lua_getglobal(L, "trail");
        std::string trail = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
        lua_pop(L, 1);
        return trail;
    }

    // The log table is process-wide: one log folder for the whole run.
    static const TempFolder& Logs() {
        static TempFolder logs("tessaroth-handler-logs-");
        return logs;
    }

    TempFolder folder;
};

TEST_F(ScriptMessages, ReachTheNamedPluginWithTheDecodedValue) {
    Receive(0, "uint16", Hex("01 01 02"));
    Receive(0, "text", Hex("0A 61 62 00"));
    Receive(0, "invalid", Hex("FF 01"));
    Receive(0, "empty", {});
    // A plugin this server does not load: nothing runs.
    Receive(uint64_t(3) << 32, "elsewhere", Hex("00 01"));
    EXPECT_EQ(Trail(), "uint16=258 text=ab invalid=nil empty=nil ");
}

TEST_F(ScriptMessages, AFailingHandlerIsLoggedAndTheServerGoesOn) {
    Receive(0, "fail", Hex("00 01"));
    Receive(0, "after", Hex("00 07"));
    EXPECT_EQ(Trail(), "after=7 ");
    FlushLogFiles();
    std::string log = Logs().Get("error-log.txt");
    EXPECT_NE(log.find("[ERROR]: Lua error calling function \"ReceiveNetworkPacket\": refused userdata\r\n"), std::string::npos)
        << log;
}

} // namespace
