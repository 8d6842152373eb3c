#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>

class LuaPlugin {
public:
    /// Calls the plugin's global function "OnInitialization" once.
    static void CallOnInitialization(LuaPlugin& plugin);
};

/// The script plugins of one thread: one plugin per sub-folder of "plugins/server", by id.
class LuaPluginManagerBase {
public:
    LuaPluginManagerBase();
    /// The plugins in the manager's order.
    std::map<uint64_t, std::unique_ptr<LuaPlugin>>& Plugins() { return plugins_; }

private:
    std::map<uint64_t, std::unique_ptr<LuaPlugin>> plugins_;
};

class LuaPluginManager {
public:
    /// The id under which a plugin of this name (any letter case) is known; 0 when none is.
    static uint64_t GetPluginID(const std::string& name);
};
