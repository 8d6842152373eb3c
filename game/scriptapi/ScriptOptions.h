#pragma once
// The option text some script functions take as their last argument: pieces joined by ";", each
// a key, ":" and a value ("LevelOffset:3;CheckAI:true").
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace Lua {

/// The options of `text`: split at every ";", each piece at its first ":" into key and value,
/// both trimmed of white space. A piece without ":" is a key with an empty value and is skipped
/// when that key is empty; the first occurrence of a key wins.
std::map<std::string, std::string> ParseOptionText(std::string_view text);

/// True when the value starts with "t", "T" or "1"; false otherwise (also when empty).
bool ParseOptionBool(std::string_view value);

/// The unsigned decimal number the text starts with; 0 without digits; saturates at the largest
/// 64-bit value.
uint64_t LeadingUnsigned(std::string_view text);

} // namespace Lua
