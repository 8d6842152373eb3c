/*
 * Runs Lua snippets that call the player functions and compares their results as text. The
 * snippets run in the base fixture's plugin state, while callbacks named to ForPlayersDo run in a
 * second state, loaded from a main.lua that SetUp writes to a temporary folder. The callbacks
 * append to a Lua global, which Visits() reads and clears. The online list, the plugin names and
 * the thread's plugin manager outlive the fixture, so TearDown has to undo what SetUp put there.
 */
#include <filesystem>
#include <string>
#include <vector>

#include "core/JobManager.h"
#include "game/scriptapi/ScriptFrame.h"
#include "tests/game/scriptapi/ScriptCallFixture.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/support/TempFolder.h"
#include "tests/world/characters/TestCharacters.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/players/OnlinePlayers.h"
#include "world/players/PlayerHandle.h"

namespace {

// Three players online (character ids 301 < 302 < 303), the middle one carrying buff 7.
class OnlinePlayersCall : public ScriptCallFixture {
protected:
    void SetUp() override {
        // The ids go in out of order, so a walk in id order cannot come from insertion order. The
        // vector keeps this order: players[0] is 303, players[1] is 301 and players[2], who gets
        // the buff, is 302.
        for (uint64_t id : {303, 301, 302}) {
            SharedPointer<Player_t> p = MakeTestPlayer(id, SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t));
            OnlinePlayers::AddOnlinePlayer(p);
            players.push_back(p);
        }
        buff = MakeDefinition(7);
        SharedPointer<Entity> carrier(PlayerAsCharacter(players[2]));
        {
            LOCK lock(carrier->GetMutex());
            Entity::AddBuffFromCaster(carrier, {}, MakeBuff(buff, carrier, 60000, TIME::Now()));
        }
        Give("buff", SharedPointer<LuaContext::Object_t>(new LuaContext::BuffObject(buff)));
        Give("otherBuff", SharedPointer<LuaContext::Object_t>(new LuaContext::BuffObject(MakeDefinition(8))));
        GiveCharacter("someone", PlayerAsCharacter(players[0]));
        GiveCharacter("npc", MakeCharacter(BUFFCAUSER_NPC, 41));
        // The callbacks live in this thread's plugin set: plugin "test" (id 0).
        std::filesystem::create_directories(folder.Dir() / "test");
        folder.Put("test/main.lua", R"(
            visits = ''
            function Visit(player, ...)
                local parts = {GetIDString(player)}
                for i = 1, select('#', ...) do
                    local v = select(i, ...)
                    if type(v) == 'table' then
                        local t = {}
                        for k = 1, #v do t[#t + 1] = tostring(v[k]) end
                        parts[#parts + 1] = '{' .. table.concat(t, ',') .. '}'
                    else
                        parts[#parts + 1] = tostring(v)
                    end
                end
                visits = visits .. table.concat(parts, ' ') .. ';'
            end
            function Fails(player) error('callback failed') end
        )");
        // Only "test" gets a script in the folder; "elsewhere" is a name with an id and no script
        // there, for the 'elsewhere::Visit' case.
        LuaPluginManager::SetPluginNames({{"test", 0}, {"elsewhere", uint64_t(9) << 32}});
        GetQueueThreadMemory().pluginManager = ForeignSlot<LuaPluginManager>(
            new LuaPluginManager(folder.Dir().string()), [](LuaPluginManager* p) { delete p; });
        // The fixture's calling context has plugin id 0 too, so a callback named without a plugin
        // is looked up in this state.
        callee = LuaPluginManager::ForThisThread().FindPlugin(0);
        ASSERT_NE(callee, nullptr);
    }
    void TearDown() override {
        GetQueueThreadMemory().pluginManager.reset();
        LuaPluginManager::SetPluginNames({});
        for (const auto& p : players) {
            SharedPointer<Entity> carrier(PlayerAsCharacter(p));
            LOCK lock(carrier->GetMutex());
            Entity::RemoveBuff(carrier, Entity::GetCauserKey({}, *buff), buff->id);
            // A player left in the list would be counted by the next test as well.
            OnlinePlayers::RemoveOnlinePlayer(*p);
        }
    }
    std::string Visits() {
        lua_State* L = callee->state;
        lua_getglobal(L, "visits");
        // lua_tostring gives null for a value that is neither text nor number, hence the "?". The
        // text is copied before the pop, since its pointer is only good while the value is on the
        // stack.
        std::string out = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
        lua_pop(L, 1);
        lua_pushliteral(L, "");
        lua_setglobal(L, "visits");
        return out;
    }

    CoreTestHosts coreHosts;
    TempFolder folder;
    LuaPlugin* callee = nullptr;
    std::vector<SharedPointer<Player_t>> players;
    SharedPointer<Buff> buff;
};

TEST_F(OnlinePlayersCall, CountingTheOnlinePlayers) {
    struct Case {
        const char* call;
        const char* want;
    };
    // Scope names are matched with their case, so 'global' finds nobody. The 'Buff' filter needs a
    // buff handle: with none, or with the npc's, the count is 0, not 3.
    for (const Case& c : std::initializer_list<Case>{
             {"GetNumPlayers('Global', 'All')", "3"},
             {"GetNumPlayers('global', 'All')", "0"},
             {"GetNumPlayers('Global', 'Buff', buff)", "1"},
             {"GetNumPlayers('Global', 'Buff', otherBuff)", "0"},
             {"GetNumPlayers('Global', 'Buff')", "0"},
             {"GetNumPlayers('Global', 'Buff', npc)", "0"},
             {"GetNumPlayers('Global', 'Anyone')", "3"}, // every player, each locked in turn
             {"GetNumPlayers('Global')", "0"},
             {"GetNumPlayers('Global', {})", "0"},
             {"GetPlayers()", ""},
             {"GetPlayers('Global', 'All')", ""},
         })
        EXPECT_EQ(Eval(c.call), c.want) << c.call;
    // The cases share one context, so a character lock kept by any of them would still be listed
    // here.
    EXPECT_TRUE(context.Locks().empty() || !context.Locks().contains(kLockLevelCharacter))
        << "each player is let go before the next one";
}

TEST_F(OnlinePlayersCall, VisitingTheOnlinePlayersInIdOrder) {
    // In the table '2' arrives as 2 and true as 0. Visit writes every further argument it gets, so
    // a passed-on print would show as one more part.
    EXPECT_EQ(Eval("ForPlayersDo('Global', 'All', 'Visit', 5, 'text', {1, '2', true}, print)"), "");
    // The table keeps only its values as numbers; the function is left out.
    EXPECT_EQ(Visits(), "Player:301 5 text {1,2,0};Player:302 5 text {1,2,0};Player:303 5 text {1,2,0};");
    // The 'Buff' filter takes its buff first, which moves the callback name from third to fourth
    // place.
    EXPECT_EQ(Eval("ForPlayersDo('Global', 'Buff', buff, 'Visit', 1)"), "");
    EXPECT_EQ(Visits(), "Player:302 1;");
    EXPECT_EQ(Eval("ForPlayersDo('Global', 'All', 'test::Visit')"), "");
    EXPECT_EQ(Visits(), "Player:301;Player:302;Player:303;") << "a plugin named before '::'";
    // A failing callback does not stop the walk; a missing one or another plugin calls nothing.
    EXPECT_EQ(Eval("ForPlayersDo('Global', 'All', 'Fails')"), "");
    EXPECT_EQ(Eval("ForPlayersDo('Global', 'All', 'Missing')"), "");
    EXPECT_EQ(Eval("ForPlayersDo('Global', 'All', 'elsewhere::Visit')"), "");
    EXPECT_EQ(Eval("ForPlayersDo('Global', 'All')"), "");
    EXPECT_EQ(Eval("ForPlayersDo('GLOBAL', 'All', 'Visit')"), "");
    // Nothing reads the global between the five calls above, so this one check covers them all;
    // Fails itself writes nothing to it.
    EXPECT_EQ(Visits(), "");
}

// A player without loaded vehicles or ships, and arguments that name no player.
TEST_F(OnlinePlayersCall, APlayersVehiclesAndShipsWhenThereAreNone) {
    struct Case {
        const char* call;
        const char* want;
    };
    // Valid and wrong calls end alike here, in exactly one nil; a call that returned nothing would
    // be written as "" and not match.
    for (const Case& c : std::initializer_list<Case>{
             {"GetPlayerVehicle(someone, 'Glider')", "nil"},
             {"GetPlayerVehicle(npc, 'Glider')", "nil"},
             {"GetPlayerVehicle(someone)", "nil"},
             {"GetPlayerVehicle(someone, {})", "nil"},
             {"GetPlayerSpaceship(someone)", "nil"},
             {"GetPlayerSpaceship(someone, 0)", "nil"},
             {"GetPlayerSpaceship(someone, 'nearest')", "nil"},
             {"GetPlayerSpaceship(npc)", "nil"},
             {"GetPlayerSpaceship(someone, 0, 0)", "nil"},
         })
        EXPECT_EQ(Eval(c.call), c.want) << c.call;
}

} // namespace
