#pragma once
#include "core/Vector.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pugi {
class xml_document;
}

/// One element of a pattern: the element name and, per attribute name, a pattern text:
/// "%name" captures the value into a variable, "%%text" matches "%text", anything else matches
/// itself.
struct ElementPattern {
    std::string name;
    std::map<std::string, std::string> attributes;
};

/// A pattern over an entry of a data file and, through `children`, over its descendants; the
/// node it matches is recorded under `name`.
struct NodePath {
    std::string name;
    std::vector<ElementPattern> patterns; ///< alternatives, tried in order
    std::vector<NodePath> children;       ///< each must be satisfied by some child
};

/// An element to append: name, attributes ("%name" is replaced by a captured variable, or
/// left out when unbound) and child elements.
struct NodeTemplate {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::vector<NodeTemplate> children;
};

/// One "mod" of "data/modify.xml": patterns over a data file's entries and the elements to
/// append below the nodes they record.
struct DataFileModification {
    struct Addition {
        NodeTemplate element;
        std::string target; ///< the recorded name whose nodes receive a copy
    };
    std::vector<NodePath> paths;
    std::vector<Addition> additions;
};

/// Reads "data/modify.xml" into the process-wide registries; `pluginIdOf` gives the id of a
/// plugin name (0 when unknown). A missing file means no modifications. A malformed file is
/// ignored as a whole: the registries stay empty, false is returned and `error` holds the
/// parser's message. Runs once at start-up, before any loader applies modifications.
bool LoadDataFileModifications(const std::string& path,
                               const std::function<uint64_t(const std::string&)>& pluginIdOf,
                               std::string& error);

/// Applies to `document`, in place, the modifications registered for `fileName` ("items.xml"):
/// first the general ones, then those filed under plugin id 0.
void ApplyDataFileModifications(const std::string& fileName, pugi::xml_document& document);

/// Applies one list of modifications to `document` (exposed for tests and tools).
void ApplyModificationList(const std::vector<const DataFileModification*>& list,
                           pugi::xml_document& document);

/// Empties the registries (tests).
void ClearDataFileModifications();

/// Reads a vector written as "x, y, z" in a data file. Each component is the number at the start
/// of the remaining text (0 when there is none, read without the locale); the text then moves
/// past the next ",". Without a further "," the remaining components repeat the last number:
/// "5" gives (5, 5, 5), "1,2" gives (1, 2, 2).
VECTOR3<float> ParseVector3f(std::string_view text);
