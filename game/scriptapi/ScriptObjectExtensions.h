#pragma once
// The script data and model types of the wrappers the script API makes, as the generic script
// functions below reach them.
namespace Lua {
struct ObjectExtensions_t;
}

/// The answers InstallScriptApi installs (Lua::InstallObjectExtensions); lives for the process.
const Lua::ObjectExtensions_t& ScriptApiObjectExtensions();
