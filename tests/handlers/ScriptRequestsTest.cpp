#include "handlers/ScriptRequests.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "core/Host.h"
#include "core/JobManager.h"
#include "core/Log.h"
#include "core/ServerState.h"
#include "net/NetworkPeer.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/QuestPackets.h"
#include "net/packets/SocialPackets.h"
#include "scripting/LuaContext.h"
#include "scripting/LuaPluginManager.h"
#include "tests/support/Eventually.h"
#include "tests/support/HexBytes.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestLogs.h"
#include "world/npcs/NpcDefinitions.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/players/PlayerConversation.h"
#include "world/players/PlayerHandle.h"

namespace {

// An NPC's start values with only its id set.
NpcInit_t NpcWithId(uint64_t id) {
    NpcInit_t init;
    init.id = id;
    return init;
}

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
        TestErrorLogText();

        ai.Reset(new AI_Base);
        ai->dialog["greet"] = {{"", false}, {"Second", false}, {"Encounter", true}};
        ai->dialog["elsewhere"] = {{"Unloaded::Second", false}};
        npc.Reset(new NPC_t(NpcWithId(0x1234)));
        npc->AI = ai;
        ASSERT_TRUE(NPC_t::Register(npc));
        Talk(npc->ID);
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
        Receive<P>(type, payload, PlayerAsPeer(player));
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
        std::string held = std::string(PlayerAsPeer(*gPlayer).GetMutex().IsHeldByCurrentThread() ? "player" : "") +
                           (gNpc->GetMutex().IsHeldByCurrentThread() ? "npc" : "");
        lua_pushstring(L, held.empty() ? "none" : held.c_str());
        return 1;
    }

    // The player talks to NPC `npcId` (none: NPC_t::kNone).
    void Talk(uint64_t npcId) {
        LOCK lock(PlayerAsPeer(*player).GetMutex());
        TalkToNpc(*player, npcId);
    }

    static inline Player_t* gPlayer = nullptr;
    static inline NPC_t* gNpc = nullptr;

    TempFolder folder;
    SharedPointer<Player_t> player = MakeTestPlayer(77);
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
    Talk(NPC_t::kNone);
    Receive<NetworkPacketAIDialog>(111, second);
    Talk(npc->ID);
    npc->AI.Reset();
    Receive<NetworkPacketAIDialog>(111, second);
    npc->AI = ai;
    NPC_t::Unregister(*npc);
    Receive<NetworkPacketAIDialog>(111, second);
    ASSERT_TRUE(NPC_t::Register(npc));
    Receive<NetworkPacketAIDialog>(111, second, SharedPointer<NetworkPeer>(new OtherPeer));
    Receive<NetworkPacketAIDialog>(111, second, SharedPointer<NetworkPeer>());
    EXPECT_EQ(Trail(), "");
    EXPECT_EQ(PlayerAsPeer(*player).GetMutex().GetRecursionCount(), 0u);
    EXPECT_EQ(npc->GetMutex().GetRecursionCount(), 0u);
}

TEST(NpcRegistry, KeepsTheFirstNpcOfAnIdAndForgetsOnlyItself) {
    SharedPointer<NPC_t> first(new NPC_t(NpcWithId(0x9999))), second(new NPC_t(NpcWithId(0x9999)));
    EXPECT_TRUE(NPC_t::Register(first));
    EXPECT_FALSE(NPC_t::Register(second));
    NPC_t::Unregister(*second); // never registered: the first stays
    EXPECT_EQ(NPC_t::GetNPC(0x9999), first);
    NPC_t::Unregister(*first);
    EXPECT_FALSE(NPC_t::GetNPC(0x9999));
    // Ids apart by 128 share a lock stripe; the low seven bits choose it.
    EXPECT_EQ(&NPC_t(NpcWithId(5)).GetMutex(), &NPC_t(NpcWithId(5 + 128)).GetMutex());
    EXPECT_NE(&NPC_t(NpcWithId(5)).GetMutex(), &NPC_t(NpcWithId(6)).GetMutex());
}

// --- script messages (type 77): plugin id, text with its zero byte, stored variable ---

// A stored vector holding a stored vector ... `depth` deep around the boolean true.
Bytes Nested(int depth) {
    Bytes out;
    for (int i = 0; i < depth; ++i)
        out.insert(out.end(), {0x0C, 0, 0, 0, 0, 0, 0, 0, 1});
    out.insert(out.end(), {0x09, 0x01});
    return out;
}

TEST_F(ScriptRequests, AScriptMessageReachesTheNamedPluginWithTheDecodedValue) {
    struct Case {
        Bytes payload;
        std::string trail;
    };
    const Case cases[] = {
        {Hex("00 00 00 00 00 00 00 00  75 69 6E 74 31 36 00  01 01 02"), "uint16=258 "},
        {Cat({Hex("00 00 00 00 00 00 00 00"), Text("text"), Hex("00  0A 61 62 00")}), "text=ab "},
        {Cat({Hex("00 00 00 00 00 00 00 00"), Text("vector"), Hex("00  0C 00 00 00 00 00 00 00 01  09 01")}),
         "vector=nil "},
        {Cat({Hex("00 00 00 00 00 00 00 00"), Text(std::string(1024, 'n')), Hex("00  09 01")}),
         std::string(1024, 'n') + "=true "},
        // What no script could have created is dropped before the plugin sees it: an unknown
        // type, no value, a name beyond 1024 bytes, a value beyond 1 MiB, nesting beyond 32, a
        // count larger than the bytes left, a text without its zero byte, bytes after the value.
        {Cat({Hex("00 00 00 00 00 00 00 00"), Text("invalid"), Hex("00  FF 01")}), ""},
        {Cat({Hex("00 00 00 00 00 00 00 00"), Text("empty"), Hex("00")}), ""},
        {Cat({Hex("00 00 00 00 00 00 00 00"), Text(std::string(1025, 'n')), Hex("00  09 01")}), ""},
        {Cat({Hex("00 00 00 00 00 00 00 00"), Text("big"), Hex("00  0A"), Bytes(size_t(1) << 20, 'v'), Hex("00")}), ""},
        {Cat({Hex("00 00 00 00 00 00 00 00"), Text("deep"), Hex("00"), Nested(33)}), ""},
        {Cat({Hex("00 00 00 00 00 00 00 00"), Text("count"), Hex("00  0C 00 00 00 00 FF FF FF FF  09 01")}), ""},
        {Cat({Hex("00 00 00 00 00 00 00 00"), Text("open"), Hex("00  0A 61 62")}), ""},
        {Cat({Hex("00 00 00 00 00 00 00 00"), Text("tail"), Hex("00  00 01 02")}), ""},
        // The plugin id names the plugin exactly; a plugin this server does not load.
        {Cat({Hex("00 00 00 00 00 00 00 05"), Text("low"), Hex("00  00 01")}), ""},
        {Cat({Hex("00 00 00 03 00 00 00 00"), Text("elsewhere"), Hex("00  00 01")}), ""},
        // Truncated: a plugin id of 5 bytes, a text without its zero byte.
        {Hex("00 00 00 00 00"), ""},
        {Cat({Hex("00 00 00 00 00 00 00 00"), Text("cut")}), ""},
    };
    for (const Case& c : cases) {
        Receive<NetworkPacketLua>(77, c.payload);
        EXPECT_EQ(Trail(), c.trail) << ::testing::PrintToString(Bytes(c.payload.begin(), c.payload.begin() + std::min<size_t>(40, c.payload.size())));
    }
    FlushLogFiles();
    const std::string log = TestErrorLogText();
    // One line for the first drop; the drops that follow within the minute are not logged again.
    EXPECT_NE(log.find("sent a script message whose value is damaged, or nested deeper than 32 levels; it was "
                       "dropped."),
              std::string::npos)
        << log;
}

TEST_F(ScriptRequests, AFailingScriptMessageIsLoggedAndTheServerGoesOn) {
    const Bytes plugin0 = Hex("00 00 00 00 00 00 00 00");
    Receive<NetworkPacketLua>(77, Cat({plugin0, Text("fail"), Hex("00  00 01")}));
    Receive<NetworkPacketLua>(77, Cat({plugin0, Text("after"), Hex("00  00 07")}));
    EXPECT_EQ(Trail(), "after=7 ");
    FlushLogFiles();
    std::string log = TestErrorLogText();
    EXPECT_NE(log.find("[ERROR]: Lua error calling function \"ReceiveNetworkPacket\": refused userdata\r\n"), std::string::npos)
        << log;
}

// --- a flood of script messages to a handler that loops ---

// What the workers' plugin noted, by message text.
struct FloodNotes {
    std::mutex lock;
    std::map<std::string, int> calls;
    int Calls(const std::string& text) {
        std::lock_guard guard(lock);
        return calls[text];
    }
};
FloodNotes g_floodNotes;

int NoteFloodMessage(lua_State* L) {
    std::lock_guard guard(g_floodNotes.lock);
    ++g_floodNotes.calls[luaL_checkstring(L, 1)];
    return 0;
}

// Polls `done` every few ms until it holds or `limit` passed; the answer at the end.
template <class F> bool WithinMs(int limit, F done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Four players flood a plugin whose handler loops until the run limit stops it, on a pool of
// four workers a queue: the other work of the server (a login at normal priority, a tick step
// at time-critical priority, where the players' own queues run) is still taken up at once, a
// fifth player's message still arrives, each flooder's excess is dropped with one log line,
// and every call slot comes back.
TEST_F(ScriptRequests, ALoopingHandlerFloodedByPlayersLeavesLoginsTicksAndOtherPlayersServed) {
    TempFolder workerPlugins("tessaroth-flood-plugins-");
    std::filesystem::create_directories(workerPlugins.Dir() / "looper");
    workerPlugins.Put("looper/main.lua", R"(
        function ReceiveNetworkPacket(character, text, value)
            Note(text)
            if text:sub(1, 4) == 'loop' then while true do end end
        end
    )");
    // Each worker's context gets its own plugin set from the looping plugin's folder.
    struct FloodPluginMemory final : QueueThreadMemoryHost {
        explicit FloodPluginMemory(std::string dir) : folder(std::move(dir)) {}
        void FillQueueThreadMemory(QueueThreadMemory_t& memory, const TerrainObjectGenerator*) override {
            auto* set = new LuaPluginManager(folder);
            for (auto& entry : set->Plugins())
                lua_register(entry.second->state, "Note", NoteFloodMessage);
            memory.pluginManager = ForeignSlot<LuaPluginManager>(set, [](LuaPluginManager* p) { delete p; });
        }
        std::string folder;
    } floodMemory(workerPlugins.Dir().string());
    ScopedHost<QueueThreadMemoryHost> floodMemoryHost(floodMemory);
    const TIME runLimit = LuaContext::GetRunLimit();
    const uint32_t processors = ServerState::usableProcessors.load();
    const ScriptMessageLimits_t limits = GetScriptMessageLimits();
    LuaContext::SetRunLimit(TIME::FromMilliseconds(200));
    SetScriptMessageLimits({.perSecond = 10, .waitingPerPlayer = 8, .workerSharePercent = 50}); // 2 of 4 workers
    ServerState::usableProcessors.store(4);
    ASSERT_TRUE(JobManager::Start(4));

    std::vector<SharedPointer<Player_t>> flooders;
    for (uint64_t id = 1; id <= 4; ++id) {
        flooders.push_back(MakeTestPlayer(id));
    }
    auto send = [](const SharedPointer<Player_t>& from, const std::string& text) {
        const Bytes payload = Cat({Bytes(8, 0), Text(text), Bytes{0, 9, 1}}); // the value true
        SharedPointer<NetworkPacketLua> packet(
            new NetworkPacketLua(PlayerAsPeer(from), ReceivedHeader(77, payload.size())));
        ASSERT_TRUE(packet->FillReceived(0, payload));
        JobManager::AddNewJob(EQueuePriority::Normal, packet); // as the network thread queues it
    };
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i)
        for (const SharedPointer<Player_t>& flooder : flooders)
            send(flooder, "loop" + std::to_string(PlayerAsPeer(*flooder).GetPlayerId()));

    std::atomic<bool> login{false}, tick{false};
    JobManager::AddNewJob(EQueuePriority::Normal, SharedPointer<QueueJob>(new QueueJobLambda([&] { login = true; })));
    JobManager::AddNewJob(EQueuePriority::TimeCritical, SharedPointer<QueueJob>(new QueueJobLambda([&] { tick = true; })));
    EXPECT_TRUE(WithinMs(3000, [&] { return login.load(); })) << "a login waits for the flood";
    EXPECT_TRUE(WithinMs(3000, [&] { return tick.load(); })) << "a tick step waits for the flood";
    send(player, "hello");
    EXPECT_TRUE(WithinMs(15000, [] { return g_floodNotes.Calls("hello") == 1; })) << "another player's message";

    // Every message has been taken or dropped once the slots are all back.
    EXPECT_TRUE(Eventually([] { return GetWaitingScriptMessages() == 0 && GetRunningScriptMessageCalls() == 0; }));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const SharedPointer<Player_t>& flooder : flooders) {
        const uint64_t id = PlayerAsPeer(*flooder).GetPlayerId();
        const int calls = g_floodNotes.Calls("loop" + std::to_string(id));
        EXPECT_GE(calls, 1) << id;
        EXPECT_LE(calls, 10 + int(10 * seconds) + 1) << id << " after " << seconds << " s";
    }
    JobManager::Stop();
    LuaContext::SetRunLimit(runLimit);
    SetScriptMessageLimits(limits);
    ServerState::usableProcessors.store(processors);

    FlushLogFiles();
    const std::string log = TestErrorLogText();
    // One line per flooder, whichever limit it reached first.
    std::map<std::string, int> droppedLines;
    for (size_t at = log.find("Player "); at != std::string::npos; at = log.find("Player ", at + 1)) {
        const std::string line = log.substr(at, log.find('\n', at) - at);
        if (line.find("; its further script messages are dropped.") != std::string::npos)
            ++droppedLines[line.substr(0, line.find(' ', 7))];
    }
    EXPECT_EQ(droppedLines, (std::map<std::string, int>{{"Player 1", 1}, {"Player 2", 1}, {"Player 3", 1}, {"Player 4", 1}}))
        << log.substr(0, 2000);
    EXPECT_NE(log.find("[ERROR]: Plugin \"looper\" was stopped after running 200 ms calling function "
                       "\"ReceiveNetworkPacket\"; further stops of this plugin's calls are not logged."),
              std::string::npos)
        << log.substr(0, 2000);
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
        EXPECT_EQ(TestClientSettings(*player), c.kept ? settings : before) << c.size;
        before = TestClientSettings(*player);
    }
    // A sender that is not a player, or none, changes nothing.
    Receive<NetworkPacketSettings>(121, Hex("01 02"), SharedPointer<NetworkPeer>(new OtherPeer));
    Receive<NetworkPacketSettings>(121, Hex("01 02"), SharedPointer<NetworkPeer>());
    EXPECT_EQ(TestClientSettings(*player), before);
    EXPECT_EQ(PlayerAsPeer(*player).GetMutex().GetRecursionCount(), 0u);
}

} // namespace
