#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/Vector.h"

namespace pugi {
class xml_node;
}

/// Copies every attribute of `element` into `map` (name to unchanged text) unless the map
/// already holds that name. An empty handle changes nothing.
void ReadAttributeMap(pugi::xml_node element, std::unordered_map<std::string, std::string>& map);

/// A boolean attribute of a data file: true when the text begins with '1', 't', 'T', 'y' or 'Y'.
bool ReadLoaderBool(std::string_view text);

/// An unsigned attribute of a data file: leading white space skipped, "0x" selects hexadecimal,
/// else decimal; 0 when no digits follow, the largest value when it does not fit. Locale-free.
uint64_t ReadLoaderUnsigned(std::string_view text);

/// When `element` is a "followerLimit" element, sets limits["Name"] to its "Count" (unsigned,
/// default 1; a later element of a name overwrites); any other element changes nothing.
void ParseFollowerLimit(pugi::xml_node element, std::map<std::string, uint64_t>& limits);
