#pragma once
#include <string_view>

/// White space as the C library's isspace sees it in the "C" locale.
constexpr bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

/// The number at the start of `text` as the C library's strtod/strtof reads it, without its
/// locale: leading white space, an optional sign, decimal or "0x" hexadecimal digits, "inf" and
/// "nan". Too large a value gives infinity, too small one zero; no number at all gives 0.
/// Data files and formulas share this one reader so that "1e60" means the same everywhere.
double ReadLeadingDouble(std::string_view text);
float ReadLeadingFloat(std::string_view text);
