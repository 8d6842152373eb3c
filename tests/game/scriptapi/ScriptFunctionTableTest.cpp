#include "game/scriptapi/ScriptFunctionTable.h"

#include <cmath>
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
    const char* failure;
};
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
    for (int i = base + 1; i <= lua_gettop(L); ++i) {
        if (!out.empty())
            out += ' ';
        switch (lua_type(L, i)) {
        case LUA_TNIL: out += "nil"; break;
        case LUA_TBOOLEAN: out += lua_toboolean(L, i) ? "true" : "false"; break;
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
        default: out += lua_typename(L, lua_type(L, i));
        }
    }
    return out;
}

class GameFunctions : public ::testing::Test {
protected:
    void SetUp() override {
        LogFolder();
        Lua::InstallGameFunctions(GameScriptFunctions());
    }
};

TEST_F(GameFunctions, EveryPluginStateHasThe92FunctionsInTheirOrder) {
    ASSERT_EQ(GameScriptFunctions().size(), std::size(kExpected));
    for (size_t i = 0; i < std::size(kExpected); ++i)
        EXPECT_STREQ(GameScriptFunctions()[i].name, kExpected[i].name) << i;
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
    ASSERT_EQ(LuaContext::GetCurrent(), nullptr);
    for (bool inCall : {false, true}) {
        LuaContext context(1, TIME::Now(), 0);
        std::optional<LuaContext::CurrentScope> current;
        if (inCall)
            current.emplace(context);
        for (const Expected_t& e : kExpected) {
            const int base = lua_gettop(L);
            lua_getglobal(L, e.name);
            ASSERT_EQ(lua_pcall(L, 0, LUA_MULTRET, 0), LUA_OK) << e.name << ": " << lua_tostring(L, -1);
            EXPECT_EQ(Describe(L, base), e.failure) << e.name << (inCall ? " in a call" : " outside a call");
            lua_settop(L, base);
        }
    }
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
