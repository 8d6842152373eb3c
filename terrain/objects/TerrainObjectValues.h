#pragma once
// How the terrain-object readers turn attribute and element texts into values: integers with
// "0x" detection, doubles by standard conversion, booleans by their first character, and the
// last of several attributes of one name. Shared by the readers of this folder only.
#include <cstdint>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "rules/DataValues.h"

namespace ObjectValues {

// The conversions are the rules data's own: every loader reads numbers and flags alike.
using RulesData::Bool;
using RulesData::Double;
using RulesData::ToBool;
using RulesData::ToDouble;
using RulesData::ToU64;
using RulesData::U32;
using RulesData::U64;

/// The last attribute named `name` of `node` (a later one replaces an earlier one); empty when none.
inline pugi::xml_attribute Last(const pugi::xml_node& node, std::string_view name) {
    pugi::xml_attribute found;
    for (pugi::xml_attribute a : node.attributes())
        if (name == a.name()) found = a;
    return found;
}

inline std::string String(const pugi::xml_attribute& a) { return a ? a.value() : std::string(); }

/// The value of the node's first text child (its own value when it is text); empty when none.
inline std::string Text(const pugi::xml_node& node) {
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) return node.value();
    return node.child_value();
}

} // namespace ObjectValues
