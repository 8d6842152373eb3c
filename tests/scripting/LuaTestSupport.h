#pragma once
// The logs a script writes to and a runner for script snippets, shared by the scripting tests.
#include <string>

#include <lua.hpp>

#include "core/Log.h"
#include "scripting/LuaContext.h"
#include "tests/support/TempFolder.h"

// The initialization and error logs of the test process, in one folder for the whole run: the
// log table is process-wide.
inline const TempFolder& LogFolder() {
    static TempFolder folder("tessaroth-lua-logs-");
    static bool opened = [] {
        CreateLogFile(LOGFILE_INITIALIZATION, folder.Path("initialization-log.txt"));
        CreateLogFile(LOGFILE_ERROR, folder.Path("error-log.txt"));
        return true;
    }();
    (void)opened;
    return folder;
}

inline std::string PendingLogText(ELogFile number) {
    const TempFolder& folder = LogFolder();
    FlushLogFiles();
    return folder.Get(number == LOGFILE_ERROR ? "error-log.txt" : "initialization-log.txt");
}

// Runs `code` in `state` with `context` current; returns the error text, or "" on success.
inline std::string RunLua(lua_State* state, LuaContext& context, const std::string& code) {
    LuaContext::CurrentScope current(context);
    if (luaL_loadstring(state, code.c_str()) != LUA_OK || lua_pcall(state, 0, 0, 0) != LUA_OK) {
        std::string error = lua_tostring(state, -1) ? lua_tostring(state, -1) : "?";
        lua_pop(state, 1);
        return error;
    }
    return "";
}
