#pragma once
// One script call of a plugin state that has the game script functions: objects handed to the
// script become globals holding their handles, snippets run with the call's context current, and
// results are written as text ("nil", "true", "3", "'Npc'", "{0,0,0}", "handle", nothing "").
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "game/scriptapi/ScriptFunctionTable.h"
#include "scripting/LuaContext.h"
#include "scripting/LuaPluginManager.h"
#include "tests/scripting/LuaTestSupport.h"

/// The values on the stack above `base`, space-separated.
inline std::string DescribeLuaValues(lua_State* L, int base) {
    std::string out;
    for (int i = base + 1; i <= lua_gettop(L); ++i) {
        if (!out.empty())
            out += ' ';
        switch (lua_type(L, i)) {
        case LUA_TNIL: out += "nil"; break;
        case LUA_TBOOLEAN: out += lua_toboolean(L, i) ? "true" : "false"; break;
        case LUA_TNUMBER: {
            const double x = lua_tonumber(L, i);
            out += x == double(int64_t(x)) ? std::to_string(int64_t(x)) : std::to_string(x);
            break;
        }
        case LUA_TSTRING: out += "'" + std::string(lua_tostring(L, i), lua_rawlen(L, i)) + "'"; break;
        case LUA_TLIGHTUSERDATA: out += "handle"; break;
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

class ScriptCallFixture : public ::testing::Test {
protected:
    // The functions are installed before the plugin state below is made.
    static bool InstallFunctions() {
        LogFolder();
        Lua::InstallGameFunctions(GameScriptFunctions());
        return true;
    }

    /// Hands the object to the script as the global `name`; returns its handle.
    uint64_t Give(const std::string& name, const SharedPointer<LuaContext::Object_t>& object) {
        const uint64_t handle = context.AddObject(object);
        lua_pushlightuserdata(plugin.state, reinterpret_cast<void*>(uintptr_t(handle)));
        lua_setglobal(plugin.state, name.c_str());
        return handle;
    }
    uint64_t GiveCharacter(const std::string& name, const SharedPointer<CharacterBase>& character) {
        return Give(name, SharedPointer<LuaContext::Object_t>(new Lua::CharacterObject(character)));
    }
    /// A light userdata global whose value is `handle` (for handles that name nothing).
    void GiveRawHandle(const std::string& name, uint64_t handle) {
        lua_pushlightuserdata(plugin.state, reinterpret_cast<void*>(uintptr_t(handle)));
        lua_setglobal(plugin.state, name.c_str());
    }

    /// The object a global of the script holds a handle of; empty for anything else.
    SharedPointer<LuaContext::Object_t> ObjectOf(const std::string& global) {
        lua_getglobal(plugin.state, global.c_str());
        SharedPointer<LuaContext::Object_t> object;
        if (lua_type(plugin.state, -1) == LUA_TLIGHTUSERDATA)
            object = context.GetObject(lua_touserdata(plugin.state, -1));
        lua_pop(plugin.state, 1);
        return object;
    }

    /// Runs statements in the call; "" on success, else the error text.
    std::string Run(const std::string& code) { return RunLua(plugin.state, context, code); }
    /// The results of `expression` (a call), written as text; "error: ..." when it raised.
    std::string Eval(const std::string& expression) {
        lua_State* L = plugin.state;
        LuaContext::CurrentScope current(context);
        const int base = lua_gettop(L);
        const std::string code = "return " + expression;
        if (luaL_loadstring(L, code.c_str()) != LUA_OK || lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) {
            std::string error = "error: " + std::string(lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
            lua_settop(L, base);
            return error;
        }
        std::string out = DescribeLuaValues(L, base);
        lua_settop(L, base);
        return out;
    }

    bool installed_ = InstallFunctions();
    LuaPlugin plugin{"test", 0};
    LuaContext context{1, TIME(1000), 0};
};
