#pragma once
// The world of the tests of the character, combat and NPC script functions: the NPC tests' flat
// terrain with one NPC (id 0x6100) filed in a loaded chunk, living players, the real combat
// rules, the fast scheduler that drives buffs, a few buffs and abilities of our own, and a plugin
// state that has the game script functions. Scripts run in a call context of their own; the
// objects a test hands them are globals holding their handles.
#include <any>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "core/JobManager.h"
#include "core/ServerState.h"
#include "core/TickEvent.h"
#include "game/combat/CharacterCombat.h"
#include "game/combat/CombatInstall.h"
#include "game/scriptapi/ScriptFunctionTable.h"
#include "rules/Ability.h"
#include "rules/Buff.h"
#include "rules/Talent.h"
#include "scripting/LuaGameFunctions.h"
#include "scripting/LuaPluginManager.h"
#include "tests/scripting/LuaTestSupport.h"
#include "tests/support/SubsystemHosts.h"
#include "tests/world/npcs/ai/NpcAiTestSupport.h"
#include "world/players/PlayerPeers.h"

class ScriptWorld_f : public NpcAiTick_f {
protected:
    static constexpr uint64_t kPluginId = 0x1200000000ull;

    void SetUp() override {
        NpcAiTick_f::SetUp();
        LogFolder();
        Lua::InstallGameFunctions(GameScriptFunctions());
        rules.Put("buffs.xml", R"(<buffs>
            <buff ID="601" Name="Fur" Type="Default" DistinctCausers="0"/>
            <buff ID="602" Name="Rage" Type="Default" DistinctCausers="1"/>
            <buff ID="700" Name="Focus" Type="Stackable" MaxStacks="3" Duration="60000" DistinctCausers="0"/>
            <buff ID="701" Name="Mark" Type="Stackable" MaxStacks="3" Duration="60000" DistinctCausers="1"/>
            <buff ID="702" Name="Ward" Type="Default" Duration="60000" MaxStoredValue="1000"/></buffs>)");
        rules.Put("abilities.xml", R"(<abilities>
            <ability ID="801" Name="Strike" Cooldown="4000"><target Type="Hostile"/><damage>
              <damage Type="Single" Attitude="Hostile" Time="Instant" Amount="60"/></damage></ability>
            <ability ID="802" Name="Last Rites"><target Type="Hostile" Dead="1"/><damage>
              <damage Type="Single" Attitude="Hostile" Time="Instant" Amount="60"/></damage></ability></abilities>)");
        rules.Put("talents.xml", R"(<talents><talent ID="901" Name="Edge" NumRanks="3">
            <rank Number="1"><value Name="Bonus">1.5</value></rank>
            <rank Number="2"><value Name="Bonus">2.5</value></rank></talent></talents>)");
        ASSERT_TRUE(Buff::Initialize(rules.Dir().string() + "/"));
        ASSERT_TRUE(AbilityLoader::Initialize(rules.Dir().string() + "/"));
        ASSERT_TRUE(Talent::Initialize(rules.Dir().string() + "/"));
        ServerState::stopFlag.store(0);
        TickEventScheduler::CreateSchedulers([] {});
        // The calling plugin is one of this thread's set: spawn callbacks are found there.
        std::filesystem::create_directories(rules.Dir() / "plugins" / "world");
        rules.Put("plugins/world/main.lua", R"(
            function Spawned(npc, text, character)
                spawned = (spawned or '') .. text .. ':' .. type(npc) .. ':' .. type(character) .. ' '
            end
            NotAFunction = 5)");
        LuaPluginManager::SetPluginNames({{"world", kPluginId}});
        GetQueueThreadMemory().pluginManager = ForeignSlot<LuaPluginManager>(
            new LuaPluginManager((rules.Dir() / "plugins").string()), [](LuaPluginManager* p) { delete p; });
        plugin = LuaPluginManager::ForThisThread().FindPlugin(kPluginId);
        ASSERT_NE(plugin, nullptr);
        ASSERT_NE(plugin->state, nullptr);
        {
            LOCK lock(npc->GetMutex());
            npc->VisibleFlags = (npc->VisibleFlags & ~NPC_t::FlagBits::attitudeMask) | 2; // hostile to all
        }
        player = Player(77, {11, 0, 10});
    }
    void TearDown() override {
        GetQueueThreadMemory().pluginManager.reset();
        LuaPluginManager::SetPluginNames({});
        TickEventScheduler::DestroySchedulers();
        for (const SharedPointer<Player_t>& p : players) {
            LOCK lock(PlayerAsPeer(*p).GetMutex());
            PlayerAsCharacter(*p).threat.clear();
        }
        NpcAiTick_f::TearDown();
        Buff::ClearAll();
        AbilityLoader::ClearAll();
        Talent::ClearAll();
    }

    SharedPointer<CharacterBase> Self() const { return SharedPointer<CharacterBase>(PlayerAsCharacter(player)); }

    /// Names an object for the next scripts: a global holding its handle in each new call.
    void Name(const std::string& name, SharedPointer<LuaContext::Object_t> object) {
        named.emplace_back(name, std::move(object));
    }
    void NameCharacter(const std::string& name, const SharedPointer<CharacterBase>& character) {
        Name(name, SharedPointer<LuaContext::Object_t>(new Lua::CharacterObject(character)));
    }
    void NameBuff(const std::string& name, uint64_t id) {
        Name(name, SharedPointer<LuaContext::Object_t>(new LuaContext::BuffObject(Buff::GetBuff(id))));
    }
    void NameAbility(const std::string& name, uint64_t id) {
        Name(name, SharedPointer<LuaContext::Object_t>(new LuaContext::AbilityObject(AbilityLoader::GetAbility(id))));
    }

    /// How a call ends: committed with its after-actions run, or dropped (a commit that failed).
    enum class EEnd { Commit, Drop };
    /// Runs `code` as one script call and describes what it returned ("true", "false", "nil",
    /// numbers as %g, several joined by blanks); an error gives "error: " and its text.
    std::string Call(const std::string& code, EEnd end = EEnd::Commit) {
        lua_State* L = plugin->state;
        // The clock's own time: the buffs' events run on the real scheduler.
        LuaContext context(7, TIME::Now(), kPluginId);
        for (const auto& [name, object] : named) {
            lua_pushlightuserdata(L, reinterpret_cast<void*>(uintptr_t(context.AddObject(object))));
            lua_setglobal(L, name.c_str());
        }
        std::string out;
        {
            LuaContext::CurrentScope current(context);
            const int base = lua_gettop(L);
            if (luaL_loadstring(L, code.c_str()) != LUA_OK || lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) {
                out = std::string("error: ") + (lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
            } else {
                for (int i = base + 1; i <= lua_gettop(L); ++i) {
                    if (!out.empty())
                        out += ' ';
                    switch (lua_type(L, i)) {
                    case LUA_TNIL: out += "nil"; break;
                    case LUA_TBOOLEAN: out += lua_toboolean(L, i) ? "true" : "false"; break;
                    case LUA_TNUMBER: {
                        char text[64];
                        std::snprintf(text, sizeof text, "%g", lua_tonumber(L, i));
                        out += text;
                        break;
                    }
                    case LUA_TSTRING: out += std::string("'") + lua_tostring(L, i) + "'"; break;
                    default: out += lua_typename(L, lua_type(L, i));
                    }
                }
            }
            lua_settop(L, base);
        }
        if (end == EEnd::Commit) {
            context.Commit();
            context.RunAfterActions();
        }
        return out;
    }

    TempFolder rules{"tessaroth-script-rules-"};
    SubsystemHosts<InstallCombat> combat;
    PlayerEntities entities; // what is said about a player reaches the player
    ScopedHost<PlayerEntityHost> entityHost{entities};
    LuaPlugin* plugin = nullptr;
    SharedPointer<Player_t> player;
    std::vector<std::pair<std::string, SharedPointer<LuaContext::Object_t>>> named;
};
