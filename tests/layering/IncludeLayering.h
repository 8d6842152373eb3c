#pragma once
// The include check: every #include of a file in another folder must reach a library that the
// including target links, directly or through the public dependencies of what it links. The
// targets, their folders, sources and links come from the build (the layer map written at
// configure time), so a new folder with its own library is covered without an edit here.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

/// The targets of the build, as the configure step describes them.
struct LayerMap_t {
    struct Target_t {
        std::string type;                   // STATIC_LIBRARY, EXECUTABLE, UTILITY...
        std::filesystem::path folder;       // the folder whose CMakeLists.txt declares it
        std::set<std::string> links;        // every library it links, public or private
        std::set<std::string> publicLinks;  // the libraries its users get with it
    };
    std::map<std::string, Target_t> targets;
    /// Each compiled file and the targets that compile it.
    std::map<std::filesystem::path, std::set<std::string>> sources;
};

/// Reads the layer map. False, with the reason in `error`, when the file cannot be read or a
/// line is not one of its four kinds.
bool ReadLayerMap(const std::filesystem::path& file, LayerMap_t& map, std::string& error);

struct LayeringReport_t {
    /// One line per include of a library the includer does not depend on: where, the include,
    /// and the missing edge.
    std::vector<std::string> violations;
    /// One line per cycle between top-level folders (a lower folder depending on a higher one),
    /// with the includes or library links that make it. A library belongs to the folder its
    /// sources live in, not to the folder whose CMakeLists.txt declares it.
    std::vector<std::string> cycles;
    /// One line per include of a file under database/ from a file on the game's side: only
    /// database/ itself, server/ (the composition root), the store folders (any folder named
    /// "store") and tests/, bench/ reach the store's tables; the game reaches them through the
    /// store interfaces and reads their values from records/.
    std::vector<std::string> storeReaches;
    /// Source files in the tree that no target compiles (so nothing says what they may include).
    std::vector<std::filesystem::path> unbuilt;
    /// Files read.
    size_t filesChecked = 0;
};

/// Checks the #include lines of every C and C++ file under `root`, and that only the store's
/// side includes database/ (storeReaches); folders holding a build (a CMakeCache.txt) and
/// hidden folders are skipped. A header in a folder without a library
/// of its own (shared test helpers) belongs to whoever includes it: its own includes are
/// checked against the includer's dependencies.
LayeringReport_t CheckIncludeLayering(const LayerMap_t& map, const std::filesystem::path& root);

/// The layer diagram of the tree: one line per library outside tests/, "<folder> -> <the
/// folders of the libraries it links, comma-separated>" (a library lives where its sources are),
/// sorted by folder; a library that links none of the tree's reads "<folder> ->".
std::vector<std::string> LayerDiagram(const LayerMap_t& map, const std::filesystem::path& root);

/// The lines between "<!-- layer diagram -->" and "<!-- end of layer diagram -->" in `text`,
/// without their leading spaces; false when the markers are missing.
bool ReadDiagramBlock(const std::string& text, std::vector<std::string>& lines);

/// The problems of the subsystem table in a README, the lines between "<!-- subsystem table -->"
/// and "<!-- end of subsystem table -->" that start with "| <number>.": one line each for a
/// missing table, a row out of order (rows number 1 to `subsystems`, each once, in order), a row
/// that names no folder, and a folder it names (in backticks, ending in "/") that is not a folder
/// under `root`. Empty when the table holds.
std::vector<std::string> CheckSubsystemTable(const std::string& text, const std::filesystem::path& root,
                                             size_t subsystems);
