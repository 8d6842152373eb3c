#pragma once
#include <string>

namespace platform {

/// Sets the locale of all categories to `preferred`, or to `fallback` when the system does not
/// have it. Returns the name that was set, empty when neither exists (the locale is unchanged).
std::string SetProcessLocale(const std::string& preferred, const std::string& fallback);

} // namespace platform
