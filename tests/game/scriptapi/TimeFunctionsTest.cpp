#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <string>

#include "game/scriptapi/TickEventLua.h"
#include "net/packets/MovementPackets.h"
#include "net/packets/SocialPackets.h"
#include "terrain/instances/EncounterData.h"
#include "terrain/instances/TerrainInstance.h"
#include "tests/game/scriptapi/ScriptWorld.h"
#include "tests/support/Eventually.h"
#include "tests/world/players/support/TestPlayers.h"
#include "universe/Universe.h"
#include "world/players/OnlinePlayers.h"
#include "world/players/PlayerNames.h"

namespace {

// The plugin's interval functions run on the fast scheduler's threads, each with plugin states
// of its own: Ping adds a second to the universe clock, which all threads share, so the test
// counts the seconds added.
class TimeFunctions : public ScriptWorld_f {
protected:
    void SetUp() override {
        std::filesystem::create_directories(rules.Dir() / "plugins" / "world");
        rules.Put("plugins/world/time.lua", R"(
            function Ping() AddTime(1) end
            NotAFunction = 1)");
        ScriptWorld_f::SetUp();
        const std::string folder = (rules.Dir() / "plugins").string();
        TickEventScheduler::CreateSchedulers([folder] {
            GetQueueThreadMemory().pluginManager = ForeignSlot<LuaPluginManager>(
                new LuaPluginManager(folder), [](LuaPluginManager* p) { delete p; });
        });
        base = TIME::Now();
        Universe::SetClockForTests(base, 0);
    }
    void TearDown() override {
        ScriptWorld_f::TearDown(); // the schedulers go, with every event still filed
        Universe::ResetForTests();
    }
    // Whole seconds the pings added to the universe clock so far (an addition counts once its
    // 250-ms lead is over).
    int64_t Ticks() {
        const int64_t clock = int64_t(Universe::GetUniverseTimeMs());
        return (clock - (TIME::Now() - base).GetMilliseconds() + 100) / 1000;
    }

    TIME base;
};

TEST_F(TimeFunctions, DoInIntervalRefusesBadArguments) {
    for (const char* call : {"DoInInterval(0, 1, 'Ping')", "DoInInterval(-50, 1, 'Ping')", "DoInInterval(100, 0, 'Ping')",
                             "DoInInterval(100, -2, 'Ping')", "DoInInterval(100, 1)", "DoInInterval(100, 1, 'Ping', 4)",
                             "DoInInterval('x', 1, 'Ping')", "DoInInterval(100, 1, {})", "DoInInterval(0.9, 1, 'Ping')"})
        EXPECT_EQ(Call(std::string("return ") + call), "false") << call;
    EXPECT_EQ(TickEventLua::LiveCount(kPluginId), 0u);
}

TEST_F(TimeFunctions, DoInIntervalCallsItsFunctionCountTimesThenEnds) {
    EXPECT_EQ(Call("return DoInInterval('60', 3, 'Ping')"), "true");
    EXPECT_TRUE(Eventually([&] { return Ticks() >= 3 && TickEventLua::LiveCount(kPluginId) == 0; }));
    EXPECT_EQ(Ticks(), 3);
}

// A plugin this thread does not have, or a global that is no function, ends the event at its
// first run without calling anything.
TEST_F(TimeFunctions, DoInIntervalEndsWhenItsFunctionIsMissing) {
    for (const char* reference : {"nowhere::Ping", "NotAFunction", "Missing", "world::Missing"})
        EXPECT_EQ(Call(std::string("return DoInInterval(50, -1, '") + reference + "')"), "true") << reference;
    EXPECT_TRUE(Eventually([&] { return TickEventLua::LiveCount(kPluginId) == 0; }));
    EXPECT_EQ(Ticks(), 0);
}

// Nothing cancels an event of count -1, so a plugin holds at most the cap; an ended event frees
// its place.
TEST_F(TimeFunctions, DoInIntervalCapsTheLiveEventsOfAPlugin) {
    EXPECT_EQ(Call("local n = 0 for i = 1, 1100 do if DoInInterval(100000000, -1, 'Ping') then n = n + 1 end end "
                   "return n"),
              "1024");
    EXPECT_EQ(TickEventLua::LiveCount(kPluginId), TickEventLua::kMaxLivePerPlugin);
    EXPECT_EQ(Call("return DoInInterval(50, 1, 'Ping')"), "false");
    TickEventScheduler::DestroySchedulers();
    EXPECT_EQ(TickEventLua::LiveCount(kPluginId), 0u) << "released with the scheduler";
    EXPECT_EQ(Call("return DoInInterval(50, 1, 'Ping')"), "true") << "no scheduler: dropped, still true";
    EXPECT_EQ(TickEventLua::LiveCount(kPluginId), 0u);
}

TEST_F(TimeFunctions, AddTimeMovesTheUniverseClockAndTellsThePlayers) {
    Universe::SetClockForTests(base, 1000000);
    RegisterPlayerName(player);
    for (const char* call : {"AddTime(0)", "AddTime(-5)", "AddTime(0.9)", "AddTime('x')", "AddTime()",
                             "AddTime(1, 2, 3)", "AddTime(60, -1)", "AddTime(3000000001)", "AddTime(1e300)"})
        EXPECT_EQ(Call(std::string("return ") + call), "false") << call;
    EXPECT_TRUE(InventoryTest::TakeSent(*player)[2].empty());

    EXPECT_EQ(Call("return AddTime('3600', 60000)"), "true");
    std::vector<SharedPointer<NetworkPacket>> sent = InventoryTest::TakeSent(*player)[2];
    UnregisterPlayerName(*player);
    ASSERT_EQ(sent.size(), 1u);
    const auto& packet = static_cast<const NetworkPacketAddUniverseTime&>(*sent[0]);
    EXPECT_EQ(packet.values[0], 3600000u);
    EXPECT_EQ(packet.values[2], 60000u);
    const uint64_t start = packet.values[1];
    EXPECT_GE(start, 1000250u) << "250 ms after the call";
    // Half way through the blend half the hour counts.
    const TIME half = base + TIME::FromMilliseconds(int64_t(start - 1000000) + 30000);
    EXPECT_NEAR(Universe::GetUniverseTimeAt(half) - (double(start) + 30000) / 1000, 1800, 1);
}

TEST_F(TimeFunctions, GetTimeReadsAnEngagedEncounter) {
    SharedPointer<TerrainInstance> instance(new TerrainInstance);
    instance->id = 43;
    instance->encounters.emplace_back(43, std::make_shared<TerrainInstance::Encounter_t>(0, "Den"));
    Name("den", SharedPointer<LuaContext::Object_t>(new Lua::EncounterObject(std::any(instance), 0)));
    Name("nowhere", SharedPointer<LuaContext::Object_t>(new Lua::EncounterObject(std::any(instance), 1)));
    NameCharacter("me", Self());
    {
        LOCK lock(TerrainInstance::GetMutex(43));
        instance->encounters[0].elapsedMs = 3000;
    }
    EXPECT_EQ(Call("return GetTime(den)"), "0 50") << "not engaged";
    {
        LOCK lock(TerrainInstance::GetMutex(43));
        instance->encounters[0].engaged = true;
    }
    EXPECT_EQ(Call("return GetTime(den)"), "3000 50");
    for (const char* call : {"GetTime(nowhere)", "GetTime(me)", "GetTime()", "GetTime(den, den)"})
        EXPECT_EQ(Call(std::string("return ") + call), "") << call;
}

} // namespace
