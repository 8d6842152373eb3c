#pragma once
// The logs a script writes to and a runner for script snippets, shared by the scripting tests.
#include <string>

#include <lua.hpp>

#include "core/Log.h"
#include "scripting/LuaContext.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestLogs.h"

// The initialization and error logs of the test process: the shared test log folder's, since the
// log table is process-wide and the first path a log gets is its path for the whole run (a folder
// of its own here would stay empty whenever a test of another kind opened the logs first).
inline const TempFolder& LogFolder() {
    (void)TestErrorLogText(); // opens the error log there
    return TestLogFolder();
}

inline std::string PendingLogText(ELogFile number) {
    if (number == LOGFILE_ERROR)
        return TestErrorLogText();
    FlushLogFiles();
    return LogFolder().Get("initialization-log.txt");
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
