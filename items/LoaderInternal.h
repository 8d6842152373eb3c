#pragma once
// Shared by the item loaders only: value conversions of data-file texts and the reset of the
// weapon and armour registries.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "rules/DataValues.h"

namespace ItemLoader {

/// Decimal or "0x" hexadecimal after leading white space; 0 without digits, saturated when too large.
uint64_t ToU64(std::string_view text);
inline uint32_t ToU32(std::string_view text) {
    uint64_t v = ToU64(text);
    return v > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : uint32_t(v);
}
/// A signed decimal (or "0x" hexadecimal) integer, saturated to 32 bits; 0 without digits.
inline int32_t ToI32(std::string_view text) { return RulesData::ToI32(text); }
double ToDouble(std::string_view text);
float ToFloat(std::string_view text);
bool ToBool(std::string_view text);

inline uint64_t U64(pugi::xml_attribute a, uint64_t fallback) { return a ? ToU64(a.value()) : fallback; }
inline uint32_t U32(pugi::xml_attribute a, uint32_t fallback) { return a ? ToU32(a.value()) : fallback; }
inline double Double(pugi::xml_attribute a, double fallback) { return a ? ToDouble(a.value()) : fallback; }
inline bool Bool(pugi::xml_attribute a, bool fallback) { return a ? ToBool(a.value()) : fallback; }

/// Loads `path` and applies the "data/modify.xml" patches of `fileName`. False when the file
/// is missing (`missing` set) or malformed (`error` holds the parser's description and offset).
bool LoadDataFile(const std::string& path, const std::string& fileName, pugi::xml_document& document,
                  bool& missing, std::string& error);

/// Empties the weapon and armour registries (tests).
void ResetEquipmentTypes();

} // namespace ItemLoader
