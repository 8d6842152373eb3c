/*
 * Reads a map of build targets and the #include lines of a source tree, and reports where the
 * includes go beyond the declared links. ReadLayerMap fills the map; CheckIncludeLayering hands it
 * to a Checker, whose constructor works out which library owns which folder and whose Run walks
 * the files, then searches the folder edges gathered on the way for cycles. Paths serve as map
 * keys, so they go through Normal before a lookup. LayerDiagram draws on the same map without
 * opening sources, while ReadDiagramBlock and CheckSubsystemTable parse marked blocks of a text.
 */
#include "IncludeLayering.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Other types are false, including the empty type of a target that only a link line mentioned, so
// such targets own no folder and make no link edge.
bool IsLibrary(const std::string& type) {
    return type == "STATIC_LIBRARY" || type == "SHARED_LIBRARY" || type == "MODULE_LIBRARY" ||
           type == "OBJECT_LIBRARY" || type == "INTERFACE_LIBRARY";
}

// The match is exact and case-sensitive: a .cxx or .CPP file is neither collected nor listed as
// unbuilt.
bool IsSourceFile(const fs::path& file) {
    const std::string ext = file.extension().string();
    return ext == ".cpp" || ext == ".cc" || ext == ".c";
}

bool IsCodeFile(const fs::path& file) {
    const std::string ext = file.extension().string();
    return IsSourceFile(file) || ext == ".h" || ext == ".hpp";
}

// Gives each file one spelling, so that low/../mid/Mid.h and mid/Mid.h are the same map key.
// weakly_canonical accepts a path whose tail does not exist, and the error_code overload returns
// an empty path on failure instead of throwing.
fs::path Normal(const fs::path& path) {
    std::error_code ignored;
    return fs::weakly_canonical(path, ignored).lexically_normal();
}

// Compares text only, so both paths must be normalized first. /t/low/Low.h against /t gives
// low/Low.h, which is inside; /u/a.h against /t gives ../u/a.h, which is not. An empty result
// means the two paths cannot be related.
bool IsInside(const fs::path& file, const fs::path& root) {
    const fs::path relative = file.lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
}

struct Include_t {
    int line = 0;
    std::string text; // as written, with its quotes or brackets
    fs::path file;    // resolved inside the tree
};

// `#include "name"` or `#include <name>`, spaces allowed around the '#'.
bool ParseInclude(std::string_view line, bool& quoted, std::string& name) {
    // Shortens the by-value view from the front; the caller's string is left alone.
    auto skipSpace = [&line] {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
    };
    skipSpace();
    if (!line.starts_with('#'))
        return false;
    line.remove_prefix(1);
    skipSpace();
    if (!line.starts_with("include"))
        return false;
    // Drops the 7 letters of "include". No space has to follow, so `#include<vector>` parses,
    // while `#include_next <x>` fails the next test at its underscore.
    line.remove_prefix(7);
    skipSpace();
    if (line.empty() || (line.front() != '"' && line.front() != '<'))
        return false;
    quoted = line.front() == '"';
    line.remove_prefix(1);
    const size_t end = line.find(quoted ? '"' : '>');
    // An unclosed or empty name is refused. `quoted` has been written by then, so a caller may use
    // the outputs only after a true result.
    if (end == std::string_view::npos || end == 0)
        return false;
    name = std::string(line.substr(0, end));
    return true;
}

// The includes of `file` that name a file of the tree. A quoted name is looked up beside the
// includer first, then from the root (the include path every target has); a bracketed name only
// from the root.
std::vector<Include_t> ReadIncludes(const fs::path& file, const fs::path& root) {
    std::vector<Include_t> includes;
    std::ifstream in(file);
    std::string line;
    int number = 0;
    // Lines are taken as text without preprocessing, so an include in an inactive #if branch
    // counts too. A file that cannot be opened yields no lines and so no includes.
    while (std::getline(in, line)) {
        ++number;
        bool quoted = false;
        std::string name;
        if (!ParseInclude(line, quoted, name))
            continue;
        std::vector<fs::path> candidates;
        if (quoted)
            candidates.push_back(file.parent_path() / name);
        candidates.push_back(root / name);
        for (const fs::path& candidate : candidates) {
            std::error_code ignored;
            if (!fs::is_regular_file(candidate, ignored))
                continue;
            const fs::path resolved = Normal(candidate);
            if (IsInside(resolved, root))
                includes.push_back({number, quoted ? "\"" + name + "\"" : "<" + name + ">", resolved});
            // The first candidate that exists settles the include, even if it lies outside the
            // root and is dropped. Going on would list a quoted name twice when it is found both
            // beside the includer and from the root.
            break;
        }
    }
    return includes;
}

// Whether a file (relative to the root) is on the store's side: database/, server/, tests/,
// bench/, or inside a folder named "store".
bool MayReachTables(const fs::path& relative) {
    auto part = relative.begin();
    if (part == relative.end())
        return false;
    const std::string top = part->string();
    if (top == "database" || top == "server" || top == "tests" || top == "bench")
        return true;
    // Whole path parts are compared, so game/storefront/ does not match. The std::next test leaves
    // out the last part, which is the file's own name: only a folder counts.
    for (; part != relative.end(); ++part)
        if (*part == "store" && std::next(part) != relative.end())
            return true;
    return false;
}

// Answers which targets a file belongs to and what those may include. The constructor fills
// sources_, then homes_, then folderOwner_, each from the one before, and they stay fixed
// afterwards; Run only adds to edges_.
class Checker {
public:
    // Each target named by a source line must exist in map.targets, since at() throws otherwise.
    Checker(const LayerMap_t& map, const fs::path& root) : map_(map), root_(Normal(root)) {
        for (const auto& [file, targets] : map.sources)
            sources_[Normal(file)] = targets;
        // A library lives where its sources are, whichever CMakeLists.txt declares it; one
        // without sources of its own (an interface library) lives where it is declared.
        for (const auto& [file, targets] : sources_)
            for (const std::string& name : targets)
                if (IsLibrary(map.targets.at(name).type))
                    homes_[name].insert(file.parent_path());
        for (const auto& [name, target] : map.targets)
            if (IsLibrary(target.type) && !homes_.count(name))
                homes_[name].insert(Normal(target.folder));
        // Claims wait until homes_ is complete, because ownership of a folder depends on every
        // library that lives in it. With low/Low.cpp in `low` and low/upper/Upper.cpp in `lowtop`,
        // low/ goes to `low` and low/upper/ to `lowtop`.
        for (const auto& [name, folders] : homes_)
            for (const fs::path& folder : folders)
                Claim(folder, name);
    }

    LayeringReport_t Run() {
        LayeringReport_t report;
        std::vector<fs::path> files;
        CollectFiles(root_, files);
        for (const fs::path& file : files) {
            ++report.filesChecked;
            // Comes before the owner test, so headers without a library and uncompiled sources are
            // held to the database/ rule as well.
            CheckStoreReach(file, report);
            const std::set<std::string> owners = IncluderTargets(file);
            if (owners.empty()) {
                if (IsSourceFile(file))
                    report.unbuilt.push_back(file.lexically_relative(root_));
                continue; // a header of a folder without a library: checked where it is included
            }
            // A file compiled by two targets must satisfy both, so each gets its own allowed set.
            // `visited` starts afresh too, or a shared header followed for the first target would
            // be skipped for the second.
            for (const std::string& target : owners) {
                std::set<fs::path> visited{file};
                Check(file, target, Allowed(target), file, visited, report);
            }
            // Only files with a library behind them make folder edges; an executable's main file
            // may include from any folder without closing a cycle.
            if (!OwnerLibrary(file).empty())
                AddIncludeEdges(file);
        }
        FindFolderCycles(report);
        return report;
    }

private:
    // The top-level folder of a folder of the tree ("net" for net/packets; "." for the root).
    std::string TopFolder(const fs::path& folder) const {
        const fs::path relative = folder.lexically_relative(root_);
        return relative.empty() || relative == "." ? std::string(".") : relative.begin()->string();
    }

    // The top-level folders a library's sources live in.
    std::set<std::string> TopFolders(const std::string& library) const {
        std::set<std::string> tops;
        if (auto it = homes_.find(library); it != homes_.end())
            for (const fs::path& folder : it->second)
                tops.insert(TopFolder(folder));
        return tops;
    }

    // Folder edges come from where the code lives: an include from a file of a library in one
    // top-level folder of a file in another, and a library link between libraries whose sources
    // live in different top-level folders. The first reason found for an edge is kept, the
    // includes first since they name the file to change.
    void FindFolderCycles(LayeringReport_t& report) {
        for (const auto& [name, target] : map_.targets) {
            if (!IsLibrary(target.type))
                continue;
            for (const std::string& dep : target.links) {
                auto it = map_.targets.find(dep);
                if (it == map_.targets.end() || !IsLibrary(it->second.type))
                    continue;
                // A library with sources in several top-level folders counts in each, so one link
                // can make several edges. Links within one folder make none, which also keeps
                // self-loops out of the search below.
                for (const std::string& from : TopFolders(name))
                    for (const std::string& to : TopFolders(dep))
                        if (from != to)
                            edges_[from].emplace(to, name + " links " + dep);
            }
        }
        const auto& edges = edges_;
        // Holds the folder set of each reported cycle. A cycle is met once for each of its edges,
        // so low -> mid -> low turns up again as mid -> low -> mid; the set {low, mid} is the same
        // and the repeat is dropped.
        std::set<std::set<std::string>> reported;
        for (const auto& [from, targets] : edges) {
            for (const auto& [to, why] : targets) {
                // Shortest way back from `to` to `from`, if any.
                std::map<std::string, std::string> cameFrom{{to, ""}};
                // Breadth-first search that records for each folder the one it was reached from.
                // It goes by index because push_back may move the elements, and it stops once
                // `from` is reached.
                std::vector<std::string> queue{to};
                for (size_t i = 0; i < queue.size() && !cameFrom.count(from); ++i)
                    if (auto it = edges.find(queue[i]); it != edges.end())
                        for (const auto& [next, unused] : it->second)
                            if (cameFrom.emplace(next, queue[i]).second)
                                queue.push_back(next);
                if (!cameFrom.count(from))
                    continue;
                // Walks cameFrom from `from` back to `to`, so the folders arrive in reverse. For a
                // -> b -> c -> a, starting at the edge a -> b, the path is a, c, b, and reversing
                // all but the first gives a, b, c.
                std::vector<std::string> path{from};
                for (std::string at = from; at != to;) {
                    at = cameFrom.at(at);
                    path.push_back(at);
                }
                std::reverse(path.begin() + 1, path.end()); // from, to, ..., back before from
                if (!reported.insert(std::set<std::string>(path.begin(), path.end())).second)
                    continue;
                std::string line = "folder cycle: ", reasons;
                // The modulus pairs the last folder with the first, which adds the closing edge's
                // reason. Each pair is an edge the search followed, so both at() calls find their
                // entry.
                for (size_t i = 0; i < path.size(); ++i) {
                    const std::string& next = path[(i + 1) % path.size()];
                    line += path[i] + "/ -> ";
                    reasons += (i ? "; " : "") + edges.at(path[i]).at(next);
                }
                report.cycles.push_back(line + path[0] + "/ (" + reasons + ")");
            }
        }
    }

    void CheckStoreReach(const fs::path& file, LayeringReport_t& report) const {
        const fs::path relative = file.lexically_relative(root_);
        if (MayReachTables(relative))
            return;
        for (const Include_t& include : ReadIncludes(file, root_)) {
            // Judged by where the include resolves, so the spelling and the kind of quotes do not
            // matter. Only direct includes are looked at; one that resolves to no file of the tree
            // is not reported.
            if (TopFolder(include.file.parent_path()) != "database")
                continue;
            report.storeReaches.push_back(relative.string() + ":" + std::to_string(include.line) + ": #include " +
                                          include.text + ": only database/, server/ and the store folders include "
                                          "database/ (call a store interface; read its values from records/)");
        }
    }

    // The folder edges of a library's file: each include of a file a library owns in another
    // top-level folder.
    void AddIncludeEdges(const fs::path& file) {
        const std::string from = TopFolder(file.parent_path());
        for (const Include_t& include : ReadIncludes(file, root_)) {
            const std::string to = TopFolder(include.file.parent_path());
            // A file without an owning library makes no edge, so shared helper headers do not tie
            // folders together.
            if (from == to || OwnerLibrary(include.file).empty())
                continue;
            edges_[from].emplace(to, file.lexically_relative(root_).string() + " includes " +
                                         include.file.lexically_relative(root_).string());
        }
    }

    // Gives a folder to the first library that claims it. A second library blanks the entry
    // instead of erasing it: after an erase, a third claimant would find the folder free and
    // become its owner. Callers of OwnerLibrary treat the blank name like a folder nobody owns.
    void Claim(const fs::path& folder, const std::string& library) {
        auto [it, inserted] = folderOwner_.emplace(folder, library);
        if (!inserted && it->second != library)
            it->second.clear(); // two libraries in one folder: its headers belong to neither
    }

    // Gathers code files depth first. A CMakeCache.txt drops the whole folder with its subfolders,
    // and a folder that cannot be opened counts as empty.
    void CollectFiles(const fs::path& folder, std::vector<fs::path>& files) const {
        std::error_code ignored;
        if (fs::exists(folder / "CMakeCache.txt", ignored))
            return;
        std::vector<fs::path> entries;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder, ignored))
            entries.push_back(entry.path());
        // Directory order is unspecified. Sorting keeps the report stable, and with it the choice
        // of which include is kept as an edge's reason.
        std::sort(entries.begin(), entries.end());
        for (const fs::path& entry : entries) {
            if (entry.filename().string().starts_with("."))
                continue;
            if (fs::is_directory(entry, ignored))
                CollectFiles(entry, files);
            else if (IsCodeFile(entry))
                files.push_back(Normal(entry));
        }
    }

    // The library a file belongs to: the one compiling it, else the one owning its folder.
    std::string OwnerLibrary(const fs::path& file) const {
        // If several libraries compile the file, the first by name is returned. A file that only
        // executables compile falls through to its folder's owner.
        if (auto it = sources_.find(file); it != sources_.end())
            for (const std::string& name : it->second)
                if (IsLibrary(map_.targets.at(name).type))
                    return name;
        // Only the file's own folder is looked up, not its parents: a header in low/detail/ does
        // not belong to the library of low/ unless that library also has a source there.
        auto it = folderOwner_.find(file.parent_path());
        return it == folderOwner_.end() ? std::string() : it->second;
    }

    std::set<std::string> IncluderTargets(const fs::path& file) const {
        if (auto it = sources_.find(file); it != sources_.end())
            return it->second;
        // A source that no target compiles must not fall back to its folder's library, or Run
        // would never list it as unbuilt.
        if (IsSourceFile(file))
            return {};
        const std::string owner = OwnerLibrary(file);
        return owner.empty() ? std::set<std::string>{} : std::set<std::string>{owner};
    }

    // The target itself, what it links, and the public dependencies of those, transitively.
    std::set<std::string> Allowed(const std::string& target) const {
        // Starts from all links of the target, private ones included, but goes on through
        // publicLinks only. If app links mid and mid links low publicly, the result is {app, mid,
        // low}; if mid linked low privately, it would be {app, mid}.
        std::set<std::string> allowed{target};
        std::vector<std::string> pending(map_.targets.at(target).links.begin(), map_.targets.at(target).links.end());
        while (!pending.empty()) {
            const std::string name = pending.back();
            pending.pop_back();
            auto it = map_.targets.find(name);
            // The insert test also ends the walk when libraries link each other in a circle.
            if (it == map_.targets.end() || !allowed.insert(name).second)
                continue; // not a target of the tree (a system library), or seen already
            pending.insert(pending.end(), it->second.publicLinks.begin(), it->second.publicLinks.end());
        }
        return allowed;
    }

    // Tests the includes of `file` against what `target` may use. A header without an owning
    // library is entered recursively and judged as part of `origin`, the file the walk began with.
    // A header of a library is not entered, because Run checks it under its own library.
    void Check(const fs::path& file, const std::string& target, const std::set<std::string>& allowed,
               const fs::path& origin, std::set<fs::path>& visited, LayeringReport_t& report) const {
        for (const Include_t& include : ReadIncludes(file, root_)) {
            const std::string library = OwnerLibrary(include.file);
            if (library.empty()) {
                // Each ownerless header is entered once, which stops headers that include each
                // other from recursing forever and keeps their violations from repeating.
                if (visited.insert(include.file).second)
                    Check(include.file, target, allowed, origin, visited, report);
                continue;
            }
            if (allowed.count(library))
                continue;
            std::ostringstream line;
            line << file.lexically_relative(root_).string() << ":" << include.line;
            if (file != origin)
                line << " (included by " << origin.lexically_relative(root_).string() << ")";
            line << ": #include " << include.text << ": " << target << " does not depend on " << library
                 << " (missing edge " << target << " -> " << library << ")";
            report.violations.push_back(line.str());
        }
    }

    // A reference, so the caller's map must outlive the checker.
    const LayerMap_t& map_;
    fs::path root_;
    // The map's sources under normalized paths; look files up here, not in map_.sources.
    std::map<fs::path, std::set<std::string>> sources_;
    // An empty name marks a folder that two or more libraries share.
    std::map<fs::path, std::string> folderOwner_;
    std::map<std::string, std::set<fs::path>> homes_; // library -> the folders of its sources
    // folder -> folder it depends on -> why (the first include or library link found)
    std::map<std::string, std::map<std::string, std::string>> edges_;
};

} // namespace

// Each line reads "kind name rest". Entries are added to whatever `map` already holds, and the
// lines before a bad one stay in it when the result is false.
bool ReadLayerMap(const fs::path& file, LayerMap_t& map, std::string& error) {
    std::ifstream in(file);
    if (!in) {
        error = "cannot read " + file.string();
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty())
            continue;
        std::istringstream fields(line);
        std::string kind, name;
        fields >> kind >> name;
        std::string rest;
        // Takes the remainder of the line whole, so a path with spaces survives. "link core"
        // leaves `rest` empty and is refused below.
        std::getline(fields >> std::ws, rest);
        if (name.empty() || rest.empty()) {
            error = file.string() + ":" + std::to_string(number) + ": incomplete line";
            return false;
        }
        if (kind == "target") {
            std::istringstream parts(rest);
            // operator[] finds or creates the entry, so link lines may come before or after their
            // target line.
            LayerMap_t::Target_t& target = map.targets[name];
            parts >> target.type;
            std::string folder;
            std::getline(parts >> std::ws, folder);
            target.folder = folder;
        } else if (kind == "source") {
            // Here the name is the target and the rest is the file, turned round so that the map
            // is keyed by file.
            map.sources[rest].insert(name);
        } else if (kind == "link") {
            map.targets[name].links.insert(rest);
        } else if (kind == "public") {
            // Kept as written. An entry such as $<LINK_ONLY:secret> equals no target name, so
            // Allowed drops it and the private library stays out of reach.
            map.targets[name].publicLinks.insert(rest);
        } else {
            error = file.string() + ":" + std::to_string(number) + ": unknown kind \"" + kind + "\"";
            return false;
        }
    }
    return true;
}

LayeringReport_t CheckIncludeLayering(const LayerMap_t& map, const fs::path& root) {
    return Checker(map, root).Run();
}

namespace {

// The folder a library's sources live in (the declaring folder for one without sources),
// relative to `root`.
std::map<std::string, std::string> LibraryFolders(const LayerMap_t& map, const fs::path& root) {
    // emplace keeps the first folder found, so a library with sources in several folders is listed
    // under one. `root` must be normalized already, since files are made relative to it as text.
    std::map<std::string, std::string> folders;
    for (const auto& [file, targets] : map.sources)
        for (const std::string& name : targets)
            if (IsLibrary(map.targets.at(name).type))
                folders.emplace(name, Normal(file).parent_path().lexically_relative(root).generic_string());
    for (const auto& [name, target] : map.targets)
        if (IsLibrary(target.type) && !folders.count(name))
            folders.emplace(name, Normal(target.folder).lexically_relative(root).generic_string());
    return folders;
}

} // namespace

std::vector<std::string> LayerDiagram(const LayerMap_t& map, const fs::path& root) {
    const std::map<std::string, std::string> folders = LibraryFolders(map, Normal(root));
    // The slash in "tests/" keeps a folder such as testsuite/ from matching.
    auto inTests = [](const std::string& folder) { return folder == "tests" || folder.starts_with("tests/"); };
    std::map<std::string, std::set<std::string>> edges;
    for (const auto& [name, folder] : folders) {
        if (inTests(folder))
            continue;
        // Creates the entry even if nothing is added, which is how a library without links gets
        // its "low ->" line. Libraries sharing a folder merge into one entry.
        std::set<std::string>& deps = edges[folder];
        for (const std::string& link : map.targets.at(name).links)
            if (auto it = folders.find(link); it != folders.end() && it->second != folder && !inTests(it->second))
                deps.insert(it->second);
    }
    std::vector<std::string> lines;
    for (const auto& [folder, deps] : edges) {
        std::string line = folder + " ->";
        for (const std::string& dep : deps)
            line += (dep == *deps.begin() ? " " : ", ") + dep;
        lines.push_back(line);
    }
    return lines;
}

bool ReadDiagramBlock(const std::string& text, std::vector<std::string>& lines) {
    constexpr std::string_view kBegin = "<!-- layer diagram -->", kEnd = "<!-- end of layer diagram -->";
    const size_t begin = text.find(kBegin);
    // Searching from the begin marker ignores an end marker that stands before it. If either is
    // missing, `lines` keeps its old content.
    const size_t end = begin == std::string::npos ? std::string::npos : text.find(kEnd, begin);
    if (end == std::string::npos)
        return false;
    std::istringstream block(text.substr(begin + kBegin.size(), end - begin - kBegin.size()));
    std::string line;
    lines.clear();
    while (std::getline(block, line)) {
        const size_t first = line.find_first_not_of(' ');
        if (first != std::string::npos)
            lines.push_back(line.substr(first));
    }
    return true;
}

std::vector<std::string> CheckSubsystemTable(const std::string& text, const fs::path& root, size_t subsystems) {
    constexpr std::string_view kBegin = "<!-- subsystem table -->", kEnd = "<!-- end of subsystem table -->";
    const size_t begin = text.find(kBegin);
    const size_t end = begin == std::string::npos ? std::string::npos : text.find(kEnd, begin);
    if (end == std::string::npos)
        return {"no subsystem table between \"" + std::string(kBegin) + "\" and \"" + std::string(kEnd) + "\""};
    std::vector<std::string> problems;
    std::istringstream block(text.substr(begin + kBegin.size(), end - begin - kBegin.size()));
    std::string line;
    size_t rows = 0;
    while (std::getline(block, line)) {
        size_t number = 0;
        // The number should start after "| ". The min keeps the pointer inside a line shorter than
        // two characters.
        const char* first = line.data() + std::min<size_t>(2, line.size());
        const auto [next, ec] = std::from_chars(first, line.data() + line.size(), number);
        // Passes over lines that are not numbered rows, such as the header and the dashes. For "|
        // 1. Low" the parse stops at the '.', which accepts the row; the end of the line is tested
        // before *next is read.
        if (!line.starts_with("| ") || ec != std::errc() || next == line.data() + line.size() || *next != '.')
            continue;
        // Counts the row whatever its number, so rows numbered 2, 1 give two messages here and
        // none about the row count.
        if (number != ++rows)
            problems.push_back("subsystem " + std::to_string(number) + " where " + std::to_string(rows) +
                               " belongs: " + line);
        size_t folders = 0;
        for (size_t open = line.find('`'); open != std::string::npos; open = line.find('`', open + 1)) {
            const size_t close = line.find('`', open + 1);
            if (close == std::string::npos)
                break;
            const std::string folder = line.substr(open + 1, close - open - 1);
            // Moving to the closing backtick makes the loop resume after it, so backticks are
            // taken in pairs and the text between two names is not read as a name.
            open = close;
            if (!folder.ends_with("/"))
                continue;
            // Counted before the folder is looked for, so a row naming only a missing folder gets
            // one message, not two.
            ++folders;
            std::error_code error;
            if (!fs::is_directory(root / folder, error))
                problems.push_back("subsystem " + std::to_string(number) + ": no folder " + folder);
        }
        if (folders == 0)
            problems.push_back("subsystem " + std::to_string(number) + " names no folder: " + line);
    }
    if (rows != subsystems)
        problems.push_back("the subsystem table has " + std::to_string(rows) + " rows, not " +
                           std::to_string(subsystems));
    return problems;
}
