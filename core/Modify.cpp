/*
 * Patches parsed XML data files in memory: rules read from one XML file are filed by target file
 * name, then matched against each child of a document's root element. Matching yields two results
 * that drive the change: a record of named nodes, and variables captured from attribute values.
 * Templates are then appended below the recorded nodes, with the variables filled in. Loading has
 * to come first, because applying only reads the process-wide registries and does nothing for a
 * file name they lack. A separate helper at the end reads three-component vectors from text.
 */
#include "core/Modify.h"

#include "core/NumberText.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <pugixml.hpp>

namespace {

using Variables = std::map<std::string, std::string>;
using Record = std::map<std::string, std::vector<pugi::xml_node>>;

// Both maps lead to lists keyed by data file name; `byPlugin` has the plugin id as its outer key.
// Modifications are held by shared pointer because one that names several plugins is filed once
// per name.
struct Registries {
    std::map<std::string, std::vector<std::shared_ptr<const DataFileModification>>> general;
    std::map<uint64_t, std::map<std::string, std::vector<std::shared_ptr<const DataFileModification>>>>
        byPlugin;
};
Registries& ModificationRegistries() {
    static Registries r;
    return r;
}

// "%id" is a capture; "%%id" and a lone "%" are literals.
bool IsCapture(const std::string& text) { return text.size() >= 2 && text[0] == '%' && text[1] != '%'; }

// Drops one "%" of a leading pair, so "%%id" is compared as "%id"; other text comes back as it is.
std::string LiteralOf(const std::string& text) {
    return text.size() >= 2 && text[0] == '%' && text[1] == '%' ? text.substr(1) : text;
}

// A node is listed once per name even if several paths record it, so an addition to that name
// gives it one copy rather than two.
void AddToRecord(Record& record, const std::string& name, pugi::xml_node node) {
    auto& nodes = record[name];
    if (std::find(nodes.begin(), nodes.end(), node) == nodes.end()) nodes.push_back(node);
}

// Names already bound in `into` keep their value: the earliest capture wins.
void Merge(Variables& into, const Variables& from) {
    for (const auto& [k, v] : from) into.try_emplace(k, v);
}

// --- reading "data/modify.xml" ---

std::map<std::string, std::string> FirstOfEachAttribute(pugi::xml_node n) {
    std::map<std::string, std::string> attributes;
    // A repeated attribute keeps its first value. The map sorts by name, so appended elements get
    // their attributes in name order, not in the order written.
    for (pugi::xml_attribute a : n.attributes()) attributes.try_emplace(a.name(), a.value());
    return attributes;
}

// A path that ends up without patterns can never match; as a child path it makes its parent fail
// too.
NodePath ParseNodePath(pugi::xml_node n) {
    NodePath path;
    path.name = n.attribute("Name").value();
    for (pugi::xml_node c : n.children()) {
        std::string_view tag = c.name();
        if (c.type() != pugi::node_element) continue;
        if (tag == "matches") {
            // Each child of "matches" is one alternative; several "matches" blocks add to the same
            // list in document order.
            for (pugi::xml_node p : c.children())
                path.patterns.push_back(ElementPattern{p.name(), FirstOfEachAttribute(p)});
        } else if (tag == "child") {
            path.children.push_back(ParseNodePath(c));
        }
    }
    return path;
}

NodeTemplate ParseTemplate(pugi::xml_node n) {
    NodeTemplate t{n.name(), FirstOfEachAttribute(n), {}};
    for (pugi::xml_node c : n.children()) t.children.push_back(ParseTemplate(c));
    return t;
}

// --- matching ---

bool TestPattern(const ElementPattern& pattern, pugi::xml_node node, Variables& captures) {
    // Attributes of the node that the pattern doesn't mention are ignored. Captures are optional,
    // literals are not: with id="5" and type="%t", `literals` is 1, so a node with only id="5"
    // matches and leaves t unbound, while one with only type="ore" ends with `matched` 0 and
    // fails. A failed test may already have added captures, so callers pass a map they can
    // discard.
    if (std::string_view(node.name()) != pattern.name) return false;
    size_t literals = 0;
    for (const auto& [name, text] : pattern.attributes)
        if (!IsCapture(text)) ++literals;
    size_t matched = 0;
    for (pugi::xml_attribute a : node.attributes()) {
        auto it = pattern.attributes.find(a.name());
        if (it == pattern.attributes.end()) continue;
        if (IsCapture(it->second)) {
            captures.try_emplace(it->second.substr(1), a.value());
        } else {
            if (LiteralOf(it->second) != a.value()) return false;
            ++matched;
        }
    }
    return matched == literals;
}

// Declared ahead because it and MatchNode call each other, one level deeper in the tree each time.
bool CheckSubPath(const NodePath& sub, pugi::xml_node node, Record& record, Variables& captures);

// `node` matches `pattern` and each of `subPaths` is satisfied by some child of it. On success
// `record` holds what the sub-paths recorded and `captures` what they and the pattern captured;
// on failure `record` is unchanged.
bool MatchNode(const ElementPattern& pattern, pugi::xml_node node, const std::vector<NodePath>& subPaths,
               Record& record, Variables& captures) {
    if (!TestPattern(pattern, node, captures)) return false;
    // Sub-paths record into a copy, so a later one that fails discards what earlier ones recorded.
    // Each sub-path searches all children afresh, so two of them may be satisfied by the same
    // child.
    Record copy = record;
    for (const NodePath& sub : subPaths)
        if (!CheckSubPath(sub, node, copy, captures)) return false;
    record = std::move(copy);
    return true;
}

// Satisfied by the first pattern and child (in that order of loops) whose own sub-paths are
// all satisfied; on failure `record` and `captures` are unchanged.
bool CheckSubPath(const NodePath& sub, pugi::xml_node node, Record& record, Variables& captures) {
    for (const ElementPattern& pattern : sub.patterns) {
        for (pugi::xml_node child : node.children()) {
            // Fresh for each attempt, so captures of a rejected child never reach the caller.
            Variables caps;
            if (!MatchNode(pattern, child, sub.children, record, caps)) continue;
            AddToRecord(record, sub.name, child);
            Merge(captures, caps);
            return true;
        }
    }
    return false;
}

void AppendTemplate(pugi::xml_node parent, const NodeTemplate& t, const Variables& vars) {
    // Only elements and the document itself can take child elements.
    if (parent.type() != pugi::node_element && parent.type() != pugi::node_document) return;
    pugi::xml_node e = parent.append_child(pugi::node_element);
    if (!e) return;
    e.set_name(t.name.c_str());
    for (const auto& [name, value] : t.attributes) {
        if (IsCapture(value)) {
            auto it = vars.find(value.substr(1));
            if (it != vars.end()) e.append_attribute(name.c_str()).set_value(it->second.c_str());
        } else {
            e.append_attribute(name.c_str()).set_value(value.c_str());
        }
    }
    for (const NodeTemplate& c : t.children) AppendTemplate(e, c, vars);
}

// Matches all paths before adding anything, so this modification's patterns never see its own
// additions, while later modifications in the list do. Each path stops at its first matching
// pattern, but several paths may match the same entry and share one record.
void ApplyToEntry(const DataFileModification& mod, pugi::xml_node entry, Variables& vars) {
    Record record;
    bool matched = false;
    for (const NodePath& path : mod.paths) {
        for (const ElementPattern& pattern : path.patterns) {
            Variables caps;
            if (!MatchNode(pattern, entry, path.children, record, caps)) continue;
            Merge(vars, caps);
            AddToRecord(record, path.name, entry);
            matched = true;
            break;
        }
    }
    if (!matched) return;
    for (const DataFileModification::Addition& add : mod.additions) {
        auto it = record.find(add.target);
        // The target's name may belong to a path that did not match this entry; that addition is
        // skipped and the others still apply.
        if (it == record.end()) continue;
        for (pugi::xml_node node : it->second) AppendTemplate(node, add.element, vars);
    }
}

} // namespace

bool LoadDataFileModifications(const std::string& path,
                               const std::function<uint64_t(const std::string&)>& pluginIdOf,
                               std::string& error) {
    pugi::xml_document doc;
    pugi::xml_parse_result parsed = doc.load_file(path.c_str());
    if (parsed.status == pugi::status_file_not_found) return true;
    if (!parsed) {
        // A half-read file would apply some patches and not others; refuse it as a whole.
        error = std::string(parsed.description()) + " at offset " + std::to_string(parsed.offset);
        return false;
    }
    // Reached only after a complete parse, so a failure leaves the registries untouched. Entries
    // are appended to what is there: loading the same file twice without clearing would apply each
    // modification twice.
    Registries& r = ModificationRegistries();
    for (pugi::xml_node m : doc.document_element().children("mod")) {
        auto mod = std::make_shared<DataFileModification>();
        const std::string file = m.attribute("File").value();
        std::vector<std::string> plugins;
        for (pugi::xml_node c : m.children()) {
            if (c.type() != pugi::node_element) continue;
            std::string_view tag = c.name();
            if (tag == "plugin") {
                plugins.emplace_back(c.text().get());
            } else if (tag == "node") {
                mod->paths.push_back(ParseNodePath(c));
            } else if (tag == "addChild") {
                const std::string target = c.attribute("Node").value();
                // Every child of "addChild" becomes its own addition with the same target,
                // appended in the order written.
                for (pugi::xml_node t : c.children())
                    mod->additions.push_back({ParseTemplate(t), target});
            }
        }
        if (plugins.empty()) {
            r.general[file].push_back(mod);
        } else {
            for (const std::string& plugin : plugins)
                r.byPlugin[pluginIdOf ? pluginIdOf(plugin) : 0][file].push_back(mod);
        }
    }
    return true;
}

void ApplyModificationList(const std::vector<const DataFileModification*>& list,
                           pugi::xml_document& document) {
    if (list.empty()) return;
    pugi::xml_node root = document.first_child();
    // Additions go below an entry or its descendants, never beside it, so this walk does not meet
    // new entries.
    for (pugi::xml_node entry : root.children()) {
        Variables vars; // shared by every modification of the list for this entry
        for (const DataFileModification* mod : list) ApplyToEntry(*mod, entry, vars);
    }
}

void ApplyDataFileModifications(const std::string& fileName, pugi::xml_document& document) {
    // Borrows raw pointers; the registries keep the modifications alive during the call.
    auto asList = [](const auto& mods) {
        std::vector<const DataFileModification*> list;
        for (const auto& m : mods) list.push_back(m.get());
        return list;
    };
    Registries& r = ModificationRegistries();
    if (auto it = r.general.find(fileName); it != r.general.end())
        ApplyModificationList(asList(it->second), document);
    // A separate pass with new variables: it can match elements the general pass appended, but not
    // use that pass's captures.
    if (auto p = r.byPlugin.find(0); p != r.byPlugin.end())
        if (auto it = p->second.find(fileName); it != p->second.end())
            ApplyModificationList(asList(it->second), document);
}

void ClearDataFileModifications() {
    ModificationRegistries().general.clear();
    ModificationRegistries().byPlugin.clear();
}

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsAsciiSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsAsciiSpace(s.back())) s.remove_suffix(1);
    return s;
}

} // namespace

VECTOR3<float> ParseVector3f(std::string_view text) {
    std::string_view rest = Trim(text);
    float c[3];
    for (float& component : c) {
        component = ReadLeadingFloat(rest);
        size_t comma = rest.find(',');
        // Trimming after each comma lets "1, 2, 3" read like "1,2,3". An empty component still
        // takes its place: "4,,6" leaves ",6" for the second read, giving (4, 0, 6). Text after a
        // third comma is ignored.
        if (comma != std::string_view::npos) rest = Trim(rest.substr(comma + 1));
    }
    return {c[0], c[1], c[2]};
}
