/*
 * Holds the script function table against a fixed list of names and failure results, then against
 * what the functions do when called in a real plugin state. The list is compared with the table's
 * own rows first, and the same failure texts are then compared with the results left on the Lua
 * stack. Further tests compare the reference page on disk with the page generated from the table,
 * read the error log for the messages about wrong calls, and check how doubles become integers.
 * Tests that call script functions use the fixture, which installs them before a plugin state is
 * made.
 */
#include "game/scriptapi/ScriptFunctionTable.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "game/scriptapi/ScriptFrame.h"
#include "scripting/LuaPluginManager.h"
#include "tests/scripting/LuaTestSupport.h"

namespace {

// The names every plugin sees, in their registration order, each with what it gives back on bad
// input: "nil", "" (nothing), "false", "0", "{0,0,0}", "nil {0,0,0}", "false ''", "nil nil".
struct Expected_t {
    const char* name;
    // Compared both with the table row's failure text and with what Describe writes, so spacing
    // counts: values are parted by one space and array elements by a bare comma.
    const char* failure;
};
// Compared index by index with the function table, so a function added, removed or moved there
// needs the same change at the same place here.
constexpr Expected_t kExpected[] = {
    {"AddBuffStack", "false"}, {"AddBuffDamage", "false"}, {"ApplyAbilityDamage", "false"},
    {"SpawnFollower", "false"}, {"SetPosition", "false"}, {"RemoveBuff", "false"},
    {"GetPlayerVehicle", "nil"}, {"GetPlayerSpaceship", "nil"}, {"GetPosition", "{0,0,0}"},
    {"GetSizeInBlocks", "{0,0,0}"}, {"GetTerrain", "nil"}, {"GetPhases", "nil"}, {"GetSpawnpoint", ""},
    {"GetTalentValue", "0"}, {"GetBuffStacks", "0"}, {"GetNumPlayers", "0"}, {"AddTime", "false"},
    {"GetPlayers", ""}, {"ForPlayersDo", ""}, {"DoInInterval", "false"}, {"GetInteractedModel", "nil nil"},
    {"EndModelInteraction", ""}, {"GetUniversePosition", "nil"}, {"Length", ""},
    {"GetSpaceshipSpawnpoint", "nil {0,0,0}"}, {"MoveToEffect", "false"}, {"CancelMoveToEffect", "false"},
    {"GetEncounterNPC", "nil"}, {"GetEncounterNPCs", "nil"}, {"GetEncounterActiveNPC", "nil"},
    {"GetEncounterActiveNPCs", "nil"}, {"IsCompleted", "nil"}, {"GetShortestPath", "nil"},
    {"SetMovement", "false"}, {"GetViewVector", "{0,0,0}"}, {"GetViewVectorHorizontal", "{0,0,0}"},
    {"IsDead", "nil"}, {"IsInCombat", "nil"}, {"GetCurrentTarget", "nil"}, {"GetScenarioActionProgress", ""},
    {"AddEffect", "false"}, {"GetCastProgress", ""}, {"SetRotation", ""}, {"GetCombatObject", "nil"},
    {"GetCombatEffect", "nil"}, {"Remove", ""}, {"GetItem", "nil"}, {"GetItemType", ""}, {"GetItemLevel", ""},
    {"GetItemCount", ""}, {"GetMinLevel", ""}, {"GetQuality", ""}, {"GetLoot", "nil"}, {"RemoveItem", "nil"},
    {"StoreItem", "false"}, {"StartInventoryChanges", "nil"}, {"CommitInventoryChanges", "false"},
    {"UndoInventoryChanges", "false"}, {"GetProfessionSkill", ""}, {"SpawnNPC", "false"}, {"GetEncounter", "nil"},
    {"AddThreat", "false"}, {"GetHealth", ""}, {"GetLevel", ""}, {"AddMovement", "false"},
    {"SomethingAbove", "nil"}, {"IsPlanet", "nil"}, {"IsSpaceship", "nil"}, {"StartTeleport", "false ''"},
    {"GetOrbittedObject", "nil"}, {"GetPlanetTerrainPosition", "nil"}, {"GetSpaceship", "nil"},
    {"GetSpaceObjectID", "nil"}, {"SendError", "false"}, {"SendSystemMessage", "false"}, {"AllowShuttle", "nil"},
    {"GetCooldown", "0"}, {"SetCooldown", "false"}, {"GetAbilityCooldown", "0"}, {"GetTime", ""},
    {"GetCombat", "nil"}, {"GetAttribute", "nil"}, {"CreatePacket", "nil"}, {"AttachPacket", "false"},
    {"IsEligibleForLoot", ""}, {"Despawn", "false"}, {"IsInInstance", ""}, {"GetContainedOre", ""},
    {"SendChatMessage", "false"}, {"GetCharacterType", ""}, {"Flee", "false"}, {"GetRelatedQuest", "nil"},
};

// The values on the stack from `base` up, written the way kExpected writes them.
std::string Describe(lua_State* L, int base) {
    std::string out;
    // `base` is the stack height before the call, so the first result is at base + 1. With base 2,
    // a nil at 3 and an array at 4 give "nil {0,0,0}"; a stack still at height 2 gives "", which
    // is how no result differs from one nil.
    for (int i = base + 1; i <= lua_gettop(L); ++i) {
        if (!out.empty())
            out += ' ';
        switch (lua_type(L, i)) {
        case LUA_TNIL: out += "nil"; break;
        case LUA_TBOOLEAN: out += lua_toboolean(L, i) ? "true" : "false"; break;
        // The fraction is dropped, so a zero is written "0" whether Lua holds it as an integer or
        // a float.
        case LUA_TNUMBER: out += std::to_string(int64_t(lua_tonumber(L, i))); break;
        case LUA_TSTRING: out += "'" + std::string(lua_tostring(L, i)) + "'"; break;
        case LUA_TTABLE: {
            std::vector<double> values = LuaContext::ReadArray(L, i);
            out += "{";
            for (size_t k = 0; k < values.size(); ++k)
                out += (k ? "," : "") + std::to_string(int64_t(values[k]));
            out += "}";
            break;
        }
        // Other kinds are written as their type name, such as "function", which no row of
        // kExpected holds; the comparison then fails with a readable text.
        default: out += lua_typename(L, lua_type(L, i));
        }
    }
    return out;
}

class GameFunctions : public ::testing::Test {
protected:
    void SetUp() override {
        LogFolder();
        // Comes before the test bodies make their LuaPlugin, because a state gets the functions
        // that are installed when it is created.
        Lua::InstallGameFunctions(GameScriptFunctions());
    }
};

TEST_F(GameFunctions, EveryPluginStateHasThe92FunctionsInTheirOrder) {
    // Fatal on a mismatch, since the loop indexes both lists with the same i.
    ASSERT_EQ(GameScriptFunctions().size(), std::size(kExpected));
    for (size_t i = 0; i < std::size(kExpected); ++i) {
        EXPECT_STREQ(GameScriptFunctions()[i].name, kExpected[i].name) << i;
        // The reference page tells plugin authors this answer: the row must hold what the call gives.
        EXPECT_STREQ(GameScriptFunctions()[i].failure, kExpected[i].failure) << kExpected[i].name;
    }
    LuaPlugin plugin("table", 0);
    ASSERT_NE(plugin.state, nullptr);
    for (const Expected_t& e : kExpected) {
        lua_getglobal(plugin.state, e.name);
        EXPECT_TRUE(lua_iscfunction(plugin.state, -1)) << e.name;
        lua_pop(plugin.state, 1);
    }
}

// Outside a script call (a plugin's top-level code at load time) there is no context: every
// function gives its failure result instead of reaching for one. Inside a call, no arguments at all
// is bad input for every function.
TEST_F(GameFunctions, OutsideACallAndWithoutArgumentsEachGivesItsFailureResult) {
    LuaPlugin plugin("table", 0);
    lua_State* L = plugin.state;
    ASSERT_NE(L, nullptr);
    // A context left current by earlier code would turn the first pass into a second "in a call"
    // pass.
    ASSERT_EQ(LuaContext::GetCurrent(), nullptr);
    for (bool inCall : {false, true}) {
        LuaContext context(1, TIME::Now(), 0);
        // Declared after the context, so at the end of each pass the scope ends before the context
        // it points to. In the first pass it stays empty: a context exists but is not current.
        std::optional<LuaContext::CurrentScope> current;
        if (inCall)
            current.emplace(context);
        for (const Expected_t& e : kExpected) {
            const int base = lua_gettop(L);
            lua_getglobal(L, e.name);
            // Bad input must show in the return values, not as a Lua error, so the call itself has
            // to succeed. LUA_MULTRET keeps every result, whether none, one or two.
            ASSERT_EQ(lua_pcall(L, 0, LUA_MULTRET, 0), LUA_OK) << e.name << ": " << lua_tostring(L, -1);
            EXPECT_EQ(Describe(L, base), e.failure) << e.name << (inCall ? " in a call" : " outside a call");
            // Drops however many results there were, so each function starts at the same stack
            // height.
            lua_settop(L, base);
        }
    }
}

// A plugin author reads the page, not the table: the page must be what the table says. With
// TESSAROTH_WRITE_SCRIPT_REFERENCE set (the build target script_reference) the test writes it.
TEST(ScriptFunctionReference, PageIsTheFunctionTable) {
    const std::string path = std::string(TESSAROTH_SOURCE_DIR) + "/" + kScriptFunctionReferencePath;
    const std::string page = ScriptFunctionReference();
    if (std::getenv("TESSAROTH_WRITE_SCRIPT_REFERENCE") != nullptr) {
        // The temporary stream is closed at the end of this statement, so the read below sees the
        // whole page. Binary mode on both sides keeps line ends from being translated before the
        // comparison.
        std::ofstream(path, std::ios::binary) << page;
    }
    std::ifstream file(path, std::ios::binary);
    // A file that cannot be opened reads as empty text and fails the comparison. The extra
    // parentheses keep this from being parsed as a function declaration.
    const std::string stored((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stored, page) << path << " differs from the function table: build the target script_reference";
    for (const Lua::GameFunction_t& row : GameScriptFunctions()) {
        // The closing backtick makes the name match whole: without it, GetItem would also be found
        // in the row of GetItemType.
        EXPECT_NE(page.find("| `" + std::string(row.name) + "` | "), std::string::npos) << row.name;
        EXPECT_NE(*row.arguments, 0) << row.name << " says what it takes";
        EXPECT_NE(*row.results, 0) << row.name << " says what it gives back";
    }
}

// A wrong call is said once per call site, with the function, the kinds of arguments it got, the
// argument that is wrong (or why the call failed when none is) and what it takes; the script goes
// on with the failure result.
TEST_F(GameFunctions, AWrongCallIsLoggedOncePerCallSiteNamingTheWrongArgumentOrTheOtherReason) {
    LuaPlugin plugin("table", 0);
    ASSERT_NE(plugin.state, nullptr);
    // A handle no object of the call stands behind, as one kept from an earlier call is.
    lua_pushcfunction(plugin.state, [](lua_State* L) {
        // Lua code has no literal for a light userdata, so the script gets its handle from this
        // function. The context below is given no objects, so 999 names nothing in it.
        lua_pushlightuserdata(L, reinterpret_cast<void*>(uintptr_t(999)));
        return 1;
    });
    lua_setglobal(plugin.state, "StaleHandle");
    LuaContext context(1, TIME::Now(), 0);
    ASSERT_EQ(RunLua(plugin.state, context,
                     "-- wrong calls\n"
                     "for i = 1, 3 do assert(GetNumPlayers() == 0) end\n"
                     "assert(GetNumPlayers('Global', nil) == 0)\n"
                     "assert(GetPosition('me')[1] == 0)\n"
                     "assert(GetPosition(StaleHandle())[1] == 0)\n"
                     "assert(AddTime('soon') == false)\n"
                     "assert(GetNumPlayers('Nowhere', 'All') == 0)\n"
                     "assert(GetPosition(1, 2) [1] == 0)\n"),
              "");
    const std::string log = PendingLogText(LOGFILE_ERROR);
    const auto count = [&log](const std::string& text) {
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    // Lua names a chunk loaded from a string by its first line, with "..." for the rest. The line
    // number follows the colon, and this text also keeps messages from other tests out of the
    // counts.
    const std::string site = " at [string \"-- wrong calls...\"]:";
    const std::string wrong = "its answer to a wrong call: ";
    struct Case {
        const char* line;
        std::string said;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"2", "GetNumPlayers{} got () and gave 0, " + wrong + "it does not take 0 arguments. It takes at least 2: "
                   "scope (text or number), filter (text or number)"},
             {"3", "GetNumPlayers{} got (text, nil) and gave 0, " + wrong + "argument 2 is nil, where it reads a text. "
                   "It takes at least 2"},
             {"4", "GetPosition{} got (text) and gave {0,0,0}, " + wrong +
                       "argument 1 is a text, where it reads a character handle. It takes exactly 1: character handle."},
             {"5", "GetPosition{} got (handle) and gave {0,0,0}, not a wrong call: argument 1 is a handle whose game "
                   "object is gone"},
             {"6", "AddTime{} got (text) and gave false, " + wrong + "argument 1 is a text, where it reads a number."},
             {"7", "GetNumPlayers{} got (text, text) and gave 0, its answer when an argument's value or the game's "
                   "state refuses the call"},
             {"8", "GetPosition{} got (number, number) and gave {0,0,0}, " + wrong + "it does not take 2 arguments."},
         }) {
        std::string said = "[WARNING]: Script function " + c.said;
        said.replace(said.find("{}"), 2, site + c.line);
        EXPECT_EQ(count(said), 1u) << said << "\n" << log;
    }
    EXPECT_EQ(count("Script function GetNumPlayers" + site), 3u) << "once per call site\n" << log;
    EXPECT_NE(log.find("(Said once per plugin and call site.)"), std::string::npos) << log;

    // Another plugin's text of the same name is another plugin's call site: it is said for it too.
    LuaContext other(1, TIME::Now(), 7);
    // The state is the same as before and only the context's plugin id differs, 7 instead of 0.
    // The text is loaded anew on each run, yet both runs count as one call site, because chunk
    // name and line are equal.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(RunLua(plugin.state, other, "-- wrong calls\nassert(GetNumPlayers() == 0)\n"), "");
    const std::string after = PendingLogText(LOGFILE_ERROR);
    const std::string line2 = "Script function GetNumPlayers" + site + "2 got ()";
    size_t n = 0;
    for (size_t at = after.find(line2); at != std::string::npos; at = after.find(line2, at + 1)) ++n;
    // The log still holds the message from plugin 0, so the total is that one plus one for plugin
    // 7, not two for its two runs.
    EXPECT_EQ(n, 2u) << "once for each of the two plugins\n" << after;
}

TEST(ScriptNumbers, IntegersAreTruncatedTowardZeroAndSaturated) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double in;
        int64_t i64;
        int32_t i32;
        uint64_t u64;
        uint32_t u32;
    };
    // Converting a double outside the target's range is undefined in C++, so the edges matter.
    // 9223372036854775808.0 is 2^63, one past INT64_MAX but still within uint64_t; its negative is
    // exactly INT64_MIN. 4294967296.0 is one past UINT32_MAX, and -2147483649.0 is one below
    // INT32_MIN. Negative input gives 0 in the unsigned types, and NaN gives 0 in all four.
    for (const Case& c : std::initializer_list<Case>{
             {2.9, 2, 2, 2, 2},
             {-2.9, -2, -2, 0, 0},
             {nan, 0, 0, 0, 0},
             {inf, INT64_MAX, INT32_MAX, UINT64_MAX, UINT32_MAX},
             {-inf, INT64_MIN, INT32_MIN, 0, 0},
             {1e300, INT64_MAX, INT32_MAX, UINT64_MAX, UINT32_MAX},
             {9223372036854775808.0, INT64_MAX, INT32_MAX, 9223372036854775808ull, UINT32_MAX},
             {-9223372036854775808.0, INT64_MIN, INT32_MIN, 0, 0},
             {4294967296.0, 4294967296, INT32_MAX, 4294967296ull, UINT32_MAX},
             {-2147483649.0, -2147483649, INT32_MIN, 0, 0},
         }) {
        EXPECT_EQ(SaturateToInt64(c.in), c.i64) << c.in;
        EXPECT_EQ(SaturateToInt32(c.in), c.i32) << c.in;
        EXPECT_EQ(SaturateToUInt64(c.in), c.u64) << c.in;
        EXPECT_EQ(SaturateToUInt32(c.in), c.u32) << c.in;
    }
}

} // namespace
