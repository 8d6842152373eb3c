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

inline uint64_t ToU64(std::string_view text) { return RulesData::ToU64(text); }
inline double ToDouble(std::string_view text) { return RulesData::ToDouble(text); }
inline bool ToBool(std::string_view text) { return RulesData::ToBool(text); }

/// The last attribute named `name` of `node` (a later one replaces an earlier one); empty when none.
inline pugi::xml_attribute Last(const pugi::xml_node& node, std::string_view name) {
    pugi::xml_attribute found;
    for (pugi::xml_attribute a : node.attributes())
        if (name == a.name()) found = a;
    return found;
}

inline uint64_t U64(const pugi::xml_attribute& a, uint64_t fallback) { return a ? ToU64(a.value()) : fallback; }
inline uint32_t U32(const pugi::xml_attribute& a, uint32_t fallback) {
    return a ? uint32_t(ToU64(a.value())) : fallback;
}
inline double Double(const pugi::xml_attribute& a, double fallback) { return a ? ToDouble(a.value()) : fallback; }
inline bool Bool(const pugi::xml_attribute& a, bool fallback) { return a ? ToBool(a.value()) : fallback; }
inline std::string String(const pugi::xml_attribute& a) { return a ? a.value() : std::string(); }

/// The value of the node's first text child (its own value when it is text); empty when none.
inline std::string Text(const pugi::xml_node& node) {
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) return node.value();
    return node.child_value();
}

} // namespace ObjectValues
