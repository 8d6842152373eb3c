#include "scripting/LuaPluginManager.h"

// Least implementation until the scripting runtime is built: no plugin is loaded, so no name is
// known and there is nothing to initialise.
void LuaPlugin::CallOnInitialization(LuaPlugin&) {}

LuaPluginManagerBase::LuaPluginManagerBase() = default;

uint64_t LuaPluginManager::GetPluginID(const std::string&) { return 0; }
