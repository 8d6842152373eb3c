#pragma once
// The names one game data file gives of what another file, or a plugin, defines: items, terrain
// objects and their structure files, terrain effects, dungeon encounters and script handlers. A
// loader that meets a name that names nothing mostly goes on without it (an objective that never
// progresses, a structure that never places, a hook that never runs), so these are checked
// together at start-up and named with the file and line where they stand.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class LuaPluginManagerBase;

/// One name of a data file that names nothing. `file` is as the check was given it plus the
/// file's name ("data/quests.xml"); `line` counts from 1.
struct DanglingName_t {
    std::string file;
    uint32_t line = 0;
    std::string text;
};

/// What the loaded game knows beyond the data files themselves.
struct KnownNames_t {
    /// Whether an item of this id was loaded.
    std::function<bool(uint64_t)> item;
    /// Whether a script handler reference ("plugin::function", or a function name alone for the
    /// plugin of id 0) names a function a loaded plugin defines.
    std::function<bool(const std::string&)> handler;
};

/// Reads the XML files directly in `dataFolder` (ending in '/'; "data/" for the server) and
/// returns every dangling name in file order, then line order. Structure file names are read as
/// the terrain object loader reads them: relative to the folder that holds `dataFolder`. A file
/// that is missing or does not parse is passed over (its loader reports it).
std::vector<DanglingName_t> FindDanglingDataNames(const std::string& dataFolder, const KnownNames_t& known);

/// The start-up check: the items of ItemManager and the functions of `plugins`, one WARNING line
/// in the start-up log for each dangling name ("data/quests.xml:167: ..."). Returns the lines.
std::vector<std::string> WarnOfDanglingDataNames(const std::string& dataFolder, const LuaPluginManagerBase& plugins);
