#pragma once
// Value conversions and file loading shared by the loaders of buffs, talents and abilities.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pugi {
class xml_attribute;
class xml_document;
} // namespace pugi

namespace RulesData {

/// A table of definitions by name that is searched with a std::string_view, without a copy.
struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>()(text); }
};
template <class Value> using NameTable = std::unordered_map<std::string, Value, NameHash, std::equal_to<>>;

/// An unsigned number of a data file: leading white space and one '-' are skipped (the '-'
/// negates modulo 2^64), then "0x"/"0X" selects hexadecimal, else decimal. 0 without digits;
/// the largest value when it does not fit.
uint64_t ToU64(std::string_view text);
/// As ToU64, keeping the low 32 bits (the fields are 32 bits wide in the definitions).
inline uint32_t ToU32(std::string_view text) { return uint32_t(ToU64(text)); }
/// Always hexadecimal, with or without the "0x" prefix ("TriggerMask", "TriggerFlags").
uint64_t HexToU64(std::string_view text);
/// A signed 32-bit number, decimal or "0x" hexadecimal, saturated; 0 without digits.
int32_t ToI32(std::string_view text);
/// A decimal floating-point number read without the locale; 0 without digits.
double ToDouble(std::string_view text);
/// True when the text begins with '1', 't', 'T', 'y' or 'Y'.
bool ToBool(std::string_view text);

/// Value of `a` when the attribute exists, else `fallback`.
uint64_t U64(const pugi::xml_attribute& a, uint64_t fallback);
uint32_t U32(const pugi::xml_attribute& a, uint32_t fallback);
int32_t I32(const pugi::xml_attribute& a, int32_t fallback);
double Double(const pugi::xml_attribute& a, double fallback);
bool Bool(const pugi::xml_attribute& a, bool fallback);

/// Loads `dataFolder` + `fileName` and applies the "data/modify.xml" patches of that file.
/// False when the file is missing, unreadable or not well-formed XML (nothing is logged: each
/// loader reports in its own words).
bool LoadDocument(const std::string& dataFolder, const std::string& fileName, pugi::xml_document& document);

/// A "Ticks" text: "n" or "first-last" (the range first..max(first, last)); 0..0 when empty.
struct TickRange_t {
    uint32_t first = 0;
    uint32_t last = 0;
};
TickRange_t ParseTickRange(std::string_view text);
/// The most ticks one "Ticks" range may name; a longer range is refused with a WARNING.
constexpr uint32_t kMaxTicksInRange = 10000;

/// Converts a formula result to an integer without undefined behaviour: NaN gives 0, values
/// beyond the type's range saturate, others are truncated toward zero.
int32_t ClampToI32(double value);
uint32_t ClampToU32(double value);
uint64_t ClampToU64(double value);

} // namespace RulesData
