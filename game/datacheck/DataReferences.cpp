/*
 * Finds names in the XML data files that nothing defines: items, script handlers, terrain objects,
 * terrain effects, structure files and encounters. A scan loads the folder's XML files, gathers
 * the ids and encounter names that the terrain files define, then checks the references and sorts
 * its findings by file and line. Items and handlers are looked up through callbacks supplied by
 * the caller, so the scan itself needs neither the item manager nor the plugins. The outer
 * function supplies those callbacks, logs each finding as a startup warning and returns the lines.
 */
#include "game/datacheck/DataReferences.h"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <set>

#include "core/AtomicFile.h"
#include "core/File.h"
#include "core/Log.h"
#include "items/ItemDefinitions.h"
#include "items/ItemHandle.h"
#include "scripting/LuaPluginManager.h"
#include "terrain/objects/TerrainObjectStructure.h"

namespace {

// The exit type every server defines before the effect file is read.
constexpr uint64_t kExitEffectTypeId = 0xFFFFFFFFull;

// The raw text stays beside the parsed document because Report counts its newlines to turn a
// node's offset into a line number.
struct DataFile_t {
    std::string name; // e.g. "quests.xml"
    std::string text;
    pugi::xml_document document;
};

// Changes only A to Z and leaves other bytes alone, so the result does not depend on the locale.
std::string LowerCaseAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

// Accepts a string only if it is a decimal number from end to end: "12" gives 12, while "", "12a",
// " 12", "-1" and values beyond 64 bits give nothing. A missing attribute reads as "" in pugixml
// and so gives nothing too; callers then skip the reference without a report.
std::optional<uint64_t> Number(const char* text) {
    const std::string_view view(text);
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (error != std::errc() || end != view.data() + view.size() || view.empty())
        return std::nullopt;
    return value;
}

class Scan {
public:
    // The folder must end in a slash, since file names are appended to it directly. `known` is
    // kept by reference and has to outlive the scan.
    Scan(const std::string& folder, const KnownNames_t& known) : folder_(folder), known_(known) {}

    void Run() {
        for (const FileList_t::FileDesc_t& entry : FileList_t(folder_).files) {
            // The test is case-sensitive, and subfolders are not entered.
            if (entry.isDirectory || entry.name.size() < 4 || !entry.name.ends_with(".xml"))
                continue;
            auto file = std::make_unique<DataFile_t>();
            file->name = entry.name;
            std::vector<uint8_t> bytes;
            // A file that cannot be read or parsed is left out without a report, and File() later
            // answers null for it.
            if (!ReadWholeFile(folder_ + entry.name, bytes))
                continue;
            file->text.assign(bytes.begin(), bytes.end());
            if (!file->document.load_buffer(file->text.data(), file->text.size()))
                continue;
            files_.emplace(entry.name, std::move(file));
        }
        // Has to run before the checks, which look names up in the sets it fills.
        CollectDefinitions();
        for (const auto& [name, file] : files_) {
            // CheckHandlers receives only the document, so this is how it learns which file to
            // report.
            current_ = file.get();
            CheckItems(*file);
            CheckHandlers(file->document);
        }
        CheckTerrainObjects();
        CheckEncounters();
        // The checks visit the same file at different times, so their findings are not in line
        // order. The stable sort keeps findings on the same line in the order they were made.
        std::stable_sort(found_.begin(), found_.end(), [](const DanglingName_t& a, const DanglingName_t& b) {
            return a.file != b.file ? a.file < b.file : a.line < b.line;
        });
    }

    std::vector<DanglingName_t> found_;

private:
    const DataFile_t* File(const char* name) const {
        auto found = files_.find(name);
        return found == files_.end() ? nullptr : found->second.get();
    }

    void Report(const DataFile_t& file, const pugi::xml_node& node, std::string text) {
        const size_t offset = std::min(size_t(std::max<ptrdiff_t>(node.offset_debug(), 0)), file.text.size());
        const uint32_t line = 1 + uint32_t(std::count(file.text.begin(), file.text.begin() + offset, '\n'));
        found_.push_back({folder_ + file.name, line, std::move(text)});
    }

    void CollectDefinitions() {
        if (const DataFile_t* objects = File("terrainobjects.xml")) {
            // Only direct children of the root define objects; CheckTerrainObjects reads the
            // deeper `object` elements as references to them.
            for (pugi::xml_node object : objects->document.document_element().children("object")) {
                if (const std::optional<uint64_t> id = Number(object.attribute("ID").value()))
                    objects_.insert(*id);
                if (std::string_view(object.attribute("Type").value()) != "dungeon")
                    continue;
                const std::string dungeon = object.attribute("Name").value();
                // Encounter names are unique only together with their dungeon, so they are stored
                // joined: "Warden" in "Crypt" becomes "Crypt:Warden".
                for (pugi::xml_node encounter : object.children("encounter"))
                    encounters_.insert(dungeon + ":" + encounter.attribute("Name").value());
            }
        }
        // Known even when terraineffects.xml is absent, so a reference to the exit is not
        // reported.
        effects_.insert(kExitEffectTypeId);
        if (const DataFile_t* effects = File("terraineffects.xml"))
            for (pugi::xml_node effect : effects->document.document_element().children("effect"))
                if (const std::optional<uint64_t> id = Number(effect.attribute("ID").value()))
                    effects_.insert(*id);
    }

    // Item ids: the attributes that name one, and the `item` elements of every file but the
    // definitions of items.xml itself.
    void CheckItems(const DataFile_t& file) {
        const bool definitions = file.name == "items.xml";
        const pugi::xml_node root = file.document.document_element();
        for (pugi::xml_node node = root; node; node = Next(node, root)) {
            if (node.type() != pugi::node_element)
                continue;
            // An element without one of these attributes yields an empty attribute, which
            // CheckItem ignores.
            for (const char* attribute : {"ItemID", "DefaultItemID", "InteractionItem"})
                CheckItem(file, node, node.attribute(attribute));
            const std::string_view name = node.name();
            // In items.xml an `item` directly below the root is a definition, while one nested
            // deeper refers to another item and is checked.
            if ((name == "item" || name == "Item") && !(definitions && node.parent() == root))
                CheckItem(file, node, node.attribute("ID"));
        }
    }

    void CheckItem(const DataFile_t& file, const pugi::xml_node& node, const pugi::xml_attribute& attribute) {
        if (!attribute)
            return;
        const std::optional<uint64_t> id = Number(attribute.value());
        // With no item callback the check is off, and a value that is not a number is passed over.
        if (id && known_.item && !known_.item(*id))
            Report(file, node, "<" + std::string(node.name()) + "> names item " + attribute.value() +
                                   ", which data/items.xml does not define.");
    }

    // Script handlers: "Lua" and the attributes that end in it, and a `lua` element's "Server".
    void CheckHandlers(const pugi::xml_document& document) {
        const pugi::xml_node root = document.document_element();
        for (pugi::xml_node node = root; node; node = Next(node, root)) {
            if (node.type() != pugi::node_element)
                continue;
            for (pugi::xml_attribute attribute : node.attributes()) {
                const std::string_view name = attribute.name();
                const bool handler = name.ends_with("Lua") || (name == "Server" && std::string_view(node.name()) == "lua");
                // An empty value means that no handler is named. As with items, a missing callback
                // switches the check off.
                if (!handler || *attribute.value() == '\0' || !known_.handler || known_.handler(attribute.value()))
                    continue;
                Report(*current_, node, "<" + std::string(node.name()) + "> names the script handler \"" +
                                            attribute.value() + "\", which no plugin defines.");
            }
        }
    }

    // The terrain objects other definitions place, the structure files structures read and the
    // effects terrain objects place.
    void CheckTerrainObjects() {
        // Shared by the files listed below and by the nested objects of terrainobjects.xml.
        const auto object = [&](const DataFile_t& file, const pugi::xml_node& node) {
            const std::optional<uint64_t> id = Number(node.attribute("ID").value());
            if (id && !objects_.contains(*id))
                Report(file, node, "<" + std::string(node.name()) + "> names terrain object " +
                                       node.attribute("ID").value() + ", which data/terrainobjects.xml does not define.");
        };
        const std::pair<const char*, std::vector<const char*>> kUses[] = {
            {"biomes.xml", {"entry", "object"}},
            {"quests.xml", {"object", "terrainObjectFromQuest"}},
            {"terraineffects.xml", {"spawnObject"}},
        };
        // The walk covers any depth and includes the root element itself.
        for (const auto& [name, elements] : kUses)
            if (const DataFile_t* file = File(name))
                for (pugi::xml_node node = file->document.document_element(); node;
                     node = Next(node, file->document.document_element()))
                    if (std::find_if(elements.begin(), elements.end(),
                                     [&](const char* e) { return std::string_view(node.name()) == e; }) != elements.end())
                        object(*file, node);

        // The remaining checks read only this file, so they end here without it; the references in
        // the other files have been checked by then.
        const DataFile_t* objects = File("terrainobjects.xml");
        if (!objects)
            return;
        const pugi::xml_node root = objects->document.document_element();
        const std::string base = ParentFolder();
        for (pugi::xml_node node = root; node; node = Next(node, root)) {
            const std::string_view name = node.name();
            // An `object` below the top level places another object and must name a defined one.
            if (name == "object" && node.parent() != root)
                object(*objects, node);
            if ((name == "effect" || name == "terrainEffect") && node.parent() != root) {
                const std::optional<uint64_t> id = Number(node.attribute("ID").value());
                if (id && !effects_.contains(*id))
                    Report(*objects, node, "<" + std::string(name) + "> names terrain effect " +
                                               node.attribute("ID").value() +
                                               ", which data/terraineffects.xml does not define.");
            }
            // Matches only a `filename` directly inside a top-level object of type "structure".
            if (name == "filename" && node.parent().parent() == root &&
                std::string_view(node.parent().attribute("Type").value()) == "structure") {
                std::vector<uint8_t> bytes;
                // The file is read in full just to learn whether that works; the bytes are thrown
                // away.
                if (!ReadStructureFileBytes(base + node.text().get(), bytes))
                    Report(*objects, node, "Terrain object " + std::string(node.parent().attribute("ID").value()) +
                                               " names the structure file \"" + node.text().get() +
                                               "\", which cannot be read; the structure never places.");
            }
        }
    }

    // Encounter names: "dungeon:encounter" in quests and achievements, an encounter alone in the
    // parts of its dungeon.
    void CheckEncounters() {
        if (const DataFile_t* quests = File("quests.xml"))
            for (pugi::xpath_node found : quests->document.select_nodes("//encounter[@Name]"))
                CheckEncounter(*quests, found.node(), found.node().attribute("Name").value());
        if (const DataFile_t* achievements = File("achievements.xml"))
            for (pugi::xpath_node found : achievements->document.select_nodes("//event[@Name]")) {
                // What follows the prefix is already in joined form:
                // "DefeatEncounter:Crypt:Warden" is looked up as "Crypt:Warden". Events with other
                // prefixes are ignored.
                const std::string_view name = found.node().attribute("Name").value();
                for (std::string_view prefix : {"DefeatEncounter:", "EncounterUpdate:"})
                    if (name.starts_with(prefix))
                        CheckEncounter(*achievements, found.node(), std::string(name.substr(prefix.size())));
            }
        if (const DataFile_t* objects = File("terrainobjects.xml"))
            for (pugi::xml_node dungeon : objects->document.document_element().children("object")) {
                if (std::string_view(dungeon.attribute("Type").value()) != "dungeon")
                    continue;
                for (pugi::xml_node part : dungeon.children("object"))
                    if (part.attribute("Encounter"))
                        CheckEncounter(*objects, part,
                                       std::string(dungeon.attribute("Name").value()) + ":" +
                                           part.attribute("Encounter").value());
            }
    }

    void CheckEncounter(const DataFile_t& file, const pugi::xml_node& node, const std::string& name) {
        if (!encounters_.contains(name))
            Report(file, node, "<" + std::string(node.name()) + "> names the encounter \"" + name +
                                   "\", which no dungeon of data/terrainobjects.xml defines.");
    }

    // The folder that holds the data folder, as the terrain object loader resolves its files.
    std::string ParentFolder() const {
        // Trailing slashes go first, otherwise the last slash found would be the one that ends the
        // folder's own name. "/srv/game/data/" gives "/srv/game/", and "data/" gives an empty
        // string, so paths are then relative to the working directory.
        std::string folder = folder_;
        while (!folder.empty() && folder.back() == '/')
            folder.pop_back();
        const size_t slash = folder.rfind('/');
        return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
    }

    // Document order below `root`.
    static pugi::xml_node Next(pugi::xml_node node, const pugi::xml_node& root) {
        if (node.first_child())
            return node.first_child();
        while (node && node != root) {
            if (node.next_sibling())
                return node.next_sibling();
            node = node.parent();
        }
        return {};
    }

    const std::string folder_;
    const KnownNames_t& known_;
    // Ordered by file name, which fixes the order in which Run checks the files.
    std::map<std::string, std::unique_ptr<DataFile_t>> files_;
    // Points into files_ and is set anew for each file in Run.
    const DataFile_t* current_ = nullptr;
    std::set<uint64_t> objects_, effects_;
    std::set<std::string> encounters_;
};

} // namespace

std::vector<DanglingName_t> FindDanglingDataNames(const std::string& dataFolder, const KnownNames_t& known) {
    Scan scan(dataFolder, known);
    scan.Run();
    // A member is not moved implicitly on return, so without the explicit move the list would be
    // copied.
    return std::move(scan.found_);
}

std::vector<std::string> WarnOfDanglingDataNames(const std::string& dataFolder, const LuaPluginManagerBase& plugins) {
    KnownNames_t known;
    known.item = [](uint64_t id) { return bool(ItemManager::GetItem(id)); };
    // Captures the plugin manager by reference, which is enough because the callback is used only
    // during this call.
    known.handler = [&plugins](const std::string& reference) {
        const auto [id, function] = LuaPluginManager::ParseFunctionName(reference, 0);
        // An unknown plugin name reads as id 0, which is a plugin of its own.
        const size_t separator = reference.find("::");
        // Compares the plugin name as written, in lower case, with the name of the id it was
        // parsed to. "Foo::Bar" passes only if that id's plugin is called "foo"; otherwise a
        // misspelt plugin would be looked up in plugin 0.
        if (separator != std::string::npos &&
            LuaPluginManager::GetPluginName(id) != LowerCaseAscii(reference.substr(0, separator)))
            return false;
        const LuaPlugin* plugin = plugins.FindPlugin(id);
        // The plugin must exist and define the function; either one missing makes the reference
        // dangling.
        return plugin != nullptr && plugin->DefinesFunction(function);
    };
    std::vector<std::string> lines;
    for (const DanglingName_t& name : FindDanglingDataNames(dataFolder, known)) {
        std::string line = name.file + ":" + std::to_string(name.line) + ": " + name.text;
        Log(LOGFILE_STARTUP, LOG_WARNING, line);
        lines.push_back(std::move(line));
    }
    return lines;
}
