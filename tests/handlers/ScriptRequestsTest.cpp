#include "handlers/ScriptRequests.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "core/JobManager.h"
#include "core/Log.h"
#include "net/NetworkPeer.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/QuestPackets.h"
#include "net/packets/SocialPackets.h"
#include "scripting/LuaPluginManager.h"
#include "tests/support/HexBytes.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/support/TempFolder.h"
#include "world/npcs/NpcDefinitions.h"
#include "world/players/Player.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The bytes of a text without its terminating zero.
Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A peer that is not a player (a connection whose player object is of another kind).
class OtherPeer final : public NetworkPeer {
public:
    PlayerNetworkData_t* GetNetworkData() const override { return nullptr; }
    bool IsRemovedFromWorld() const override { return false; }
    bool IsLinkConnection() const override { return false; }
    uint64_t GetRecipientId() const override { return ~uint64_t(0); }
    uint64_t GetPlayerId() const override { return ~uint64_t(0); }
    void AddPlayerJob(const SharedPointer<QueueJob>&) override {}
    void DropPlayerJobs() override {}
    SharedMutex& GetMutex() const override { return lock; }
    void Disconnect(LOCK&) override {}

    mutable SharedMutex lock;
};

// One plugin ("receiver", id 0) on this thread whose handlers record what they received in the
// global "trail", and a player who talks to one NPC.
class ScriptRequests : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(folder.Dir() / "receiver");
        folder.Put("receiver/main.lua", R"(
            local function note(text) trail = (trail or '') .. text .. ' ' end
            function ReceiveNetworkPacket(character, text, value)
                if text == 'fail' then error('refused ' .. type(character), 0) end
                local v = GetValue(value)
                note(text .. '=' .. tostring(v))
            end
            function Second(character, npc) note('second:' .. type(character) .. ',' .. type(npc) .. ',' .. Held()) end
            function Encounter(character, npc) note('encounter') end
        )");
        LuaPluginManager::SetPluginNames({{"receiver", 0}, {"unloaded", uint64_t(9) << 32}});
        GetQueueThreadMemory().pluginManager = ForeignSlot<LuaPluginManager>(
            new LuaPluginManager(folder.Dir().string()), [](LuaPluginManager* p) { delete p; });
        lua_State* L = LuaPluginManager::ForThisThread().FindPlugin(0)->state;
        lua_register(L, "Held", HeldLocks);
        RegisterScriptRequestHandlers();
        CreateLogFile(LOGFILE_ERROR, Logs().Path("error-log.txt"));

        ai.Reset(new AI_Base);
        ai->dialog["greet"] = {{"", false}, {"Second", false}, {"Encounter", true}};
        ai->dialog["elsewhere"] = {{"Unloaded::Second", false}};
        npc.Reset(new NPC_t(0x1234));
        npc->AI = ai;
        ASSERT_TRUE(NPC_t::Register(npc));
        player->npcPartnerId = npc->id;
        gPlayer = player.get();
        gNpc = npc.get();
    }
    void TearDown() override {
        NPC_t::Unregister(*npc);
        GetQueueThreadMemory().pluginManager.reset();
        LuaPluginManager::SetPluginNames({});
        gPlayer = nullptr;
        gNpc = nullptr;
    }

    // The wire bytes of a request received from `from` and run as its job.
    template <class P> void Receive(int32_t type, const Bytes& payload, SharedPointer<NetworkPeer> from) {
        SharedPointer<P> packet(new P(std::move(from), ReceivedHeader(type, payload.size())));
        ASSERT_TRUE(packet->FillReceived(0, payload));
        packet->DoJob();
    }
    template <class P> void Receive(int32_t type, const Bytes& payload) {
        Receive<P>(type, payload, SharedPointer<NetworkPeer>(player));
    }

    std::string Trail() {
        lua_State* L = LuaPluginManager::ForThisThread().FindPlugin(0)->state;
        lua_getglobal(L, "trail");
        std::string trail = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
        lua_pop(L, 1);
        lua_pushnil(L);
        lua_setglobal(L, "trail");
        return trail;
    }

    // Which of the player's and the NPC's locks the calling thread holds while a script runs.
    static int HeldLocks(lua_State* L) {
        std::string held = std::string(gPlayer->GetMutex().IsHeldByCurrentThread() ? "player" : "") +
                           (gNpc->GetMutex().IsHeldByCurrentThread() ? "npc" : "");
        lua_pushstring(L, held.empty() ? "none" : held.c_str());
        return 1;
    }

    // The log table is process-wide: one log folder for the whole run.
    static const TempFolder& Logs() {
        static TempFolder logs("tessaroth-handler-logs-");
        return logs;
    }

    static inline Player_t* gPlayer = nullptr;
    static inline NPC_t* gNpc = nullptr;

    TempFolder folder;
    SharedPointer<Player_t> player = [] {
        SharedPointer<Player_t> p(new Player_t(SharedPointer<PlayerNetworkData_t>()));
        p->characterId = 77;
        return p;
    }();
    SharedPointer<AI_Base> ai;
    SharedPointer<NPC_t> npc;
};

// --- dialog choices (type 111): the text id with its zero byte, then the option index ---

TEST_F(ScriptRequests, ADialogChoiceRunsItsOptionWithThePlayerAndTheNpcUnlocked) {
    struct Case {
        Bytes payload;
        std::string trail;
    };
    const Case cases[] = {
        {Hex("67 72 65 65 74 00  00 00 00 00 00 00 00 01"), "second:userdata,userdata,none "},
        // "StartEncounter" on an NPC outside any terrain instance: the handler runs all the same.
        {Cat({Text("greet"), Hex("00  00 00 00 00 00 00 00 02")}), "encounter "},
        // The option list ends at index 2; an index equal to its length, or beyond, does nothing.
        {Cat({Text("greet"), Hex("00  00 00 00 00 00 00 00 03")}), ""},
        {Cat({Text("greet"), Hex("00  80 00 00 00 00 00 00 01")}), ""},
        // An option without a script reference, an unknown text id, a plugin not loaded.
        {Cat({Text("greet"), Hex("00  00 00 00 00 00 00 00 00")}), ""},
        {Cat({Text("Greet"), Hex("00  00 00 00 00 00 00 00 01")}), ""},
        {Cat({Text("elsewhere"), Hex("00  00 00 00 00 00 00 00 00")}), ""},
        // Bytes after the index are not the request's.
        {Cat({Text("greet"), Hex("00  00 00 00 00 00 00 00 01  FF FF")}), "second:userdata,userdata,none "},
        // Truncated: an index of 7 bytes, no index, no zero byte after the text: never option 0 or 1.
        {Cat({Text("greet"), Hex("00  00 00 00 00 00 00 01")}), ""},
        {Cat({Text("greet"), Hex("00")}), ""},
        {Cat({Text("greet"), Hex("01 00 00 00 00 00 00 00 01")}), ""},
        {Bytes(), ""},
    };
    for (const Case& c : cases) {
        Receive<NetworkPacketAIDialog>(111, c.payload);
        EXPECT_EQ(Trail(), c.trail) << ::testing::PrintToString(c.payload);
    }
}

TEST_F(ScriptRequests, ADialogChoiceWithoutItsNpcOrDefinitionDoesNothing) {
    const Bytes second = Cat({Text("greet"), Hex("00  00 00 00 00 00 00 00 01")});
    // The AI id names the plugin of the handler: the high 32 bits of another plugin's id.
    ai->id = (uint64_t(3) << 32) | 7;
    Receive<NetworkPacketAIDialog>(111, second);
    EXPECT_EQ(Trail(), "");
    ai->id = 7; // plugin 0: the low 32 bits do not count
    Receive<NetworkPacketAIDialog>(111, second);
    EXPECT_EQ(Trail(), "second:userdata,userdata,none ");

    // Not talking to an NPC; an NPC without an AI definition; an NPC that left the world; a
    // sender that is not a player.
    player->npcPartnerId = NPC_t::kNone;
    Receive<NetworkPacketAIDialog>(111, second);
    player->npcPartnerId = npc->id;
    npc->AI.Reset();
    Receive<NetworkPacketAIDialog>(111, second);
    npc->AI = ai;
    NPC_t::Unregister(*npc);
    Receive<NetworkPacketAIDialog>(111, second);
    ASSERT_TRUE(NPC_t::Register(npc));
    Receive<NetworkPacketAIDialog>(111, second, SharedPointer<NetworkPeer>(new OtherPeer));
    Receive<NetworkPacketAIDialog>(111, second, SharedPointer<NetworkPeer>());
    EXPECT_EQ(Trail(), "");
    EXPECT_EQ(player->GetMutex().GetRecursionCount(), 0u);
    EXPECT_EQ(npc->GetMutex().GetRecursionCount(), 0u);
}

TEST(NpcRegistry, KeepsTheFirstNpcOfAnIdAndForgetsOnlyItself) {
    SharedPointer<NPC_t> first(new NPC_t(0x9999)), second(new NPC_t(0x9999));
    EXPECT_TRUE(NPC_t::Register(first));
    EXPECT_FALSE(NPC_t::Register(second));
    NPC_t::Unregister(*second); // never registered: the first stays
    EXPECT_EQ(NPC_t::GetNPC(0x9999), first);
    NPC_t::Unregister(*first);
    EXPECT_FALSE(NPC_t::GetNPC(0x9999));
    // Ids apart by 128 share a lock stripe; the low seven bits choose it.
    EXPECT_EQ(&NPC_t(5).GetMutex(), &NPC_t(5 + 128).GetMutex());
    EXPECT_NE(&NPC_t(5).GetMutex(), &NPC_t(6).GetMutex());
}

// --- script messages (type 77): plugin id, text with its zero byte, stored variable ---

TEST_F(ScriptRequests, AScriptMessageReachesTheNamedPluginWithTheDecodedValue) {
    struct Case {
        Bytes payload;
        std::string trail;
    };
    const Case cases[] = {
        {Hex("00 00 00 00 00 00 00 00  75 69 6E 74 31 36 00  01 01 02"), "uint16=258 "},
        {Cat({Hex("00 00 00 00 00 00 00 00"), Text("text"), Hex("00  0A 61 62 00")}), "text=ab "},
        {Cat({Hex("00 00 00 00 00 00 00 00"), Text("invalid"), Hex("00  FF 01")}), "invalid=nil "},
        {Cat({Hex("00 00 00 00 00 00 00 00"), Text("empty"), Hex("00")}), "empty=nil "},
        // The plugin id names the plugin exactly; a plugin this server does not load.
        {Cat({Hex("00 00 00 00 00 00 00 05"), Text("low"), Hex("00  00 01")}), ""},
        {Cat({Hex("00 00 00 03 00 00 00 00"), Text("elsewhere"), Hex("00  00 01")}), ""},
        // Truncated: a plugin id of 5 bytes, a text without its zero byte.
        {Hex("00 00 00 00 00"), ""},
        {Cat({Hex("00 00 00 00 00 00 00 00"), Text("cut")}), ""},
    };
    for (const Case& c : cases) {
        Receive<NetworkPacketLua>(77, c.payload);
        EXPECT_EQ(Trail(), c.trail) << ::testing::PrintToString(c.payload);
    }
}

TEST_F(ScriptRequests, AFailingScriptMessageIsLoggedAndTheServerGoesOn) {
    const Bytes plugin0 = Hex("00 00 00 00 00 00 00 00");
    Receive<NetworkPacketLua>(77, Cat({plugin0, Text("fail"), Hex("00  00 01")}));
    Receive<NetworkPacketLua>(77, Cat({plugin0, Text("after"), Hex("00  00 07")}));
    EXPECT_EQ(Trail(), "after=7 ");
    FlushLogFiles();
    std::string log = Logs().Get("error-log.txt");
    EXPECT_NE(log.find("[ERROR]: Lua error calling function \"ReceiveNetworkPacket\": refused userdata\r\n"), std::string::npos)
        << log;
}

// --- client settings (type 121): the whole payload ---

TEST_F(ScriptRequests, SettingsUpTo64KiBAreKeptWithTheCharacter) {
    struct Case {
        size_t size;
        bool kept;
    };
    const Case cases[] = {{3, true}, {65536, true}, {65537, false}, {0, true}, {1 << 20, false}};
    Bytes before;
    for (const Case& c : cases) {
        Bytes settings(c.size);
        for (size_t i = 0; i < c.size; ++i)
            settings[i] = uint8_t(i * 7 + c.size);
        Receive<NetworkPacketSettings>(121, settings);
        EXPECT_EQ(player->save.clientSettings, c.kept ? settings : before) << c.size;
        before = player->save.clientSettings;
    }
    // A sender that is not a player, or none, changes nothing.
    Receive<NetworkPacketSettings>(121, Hex("01 02"), SharedPointer<NetworkPeer>(new OtherPeer));
    Receive<NetworkPacketSettings>(121, Hex("01 02"), SharedPointer<NetworkPeer>());
    EXPECT_EQ(player->save.clientSettings, before);
    EXPECT_EQ(player->GetMutex().GetRecursionCount(), 0u);
}

} // namespace
