#include "platform/Locale.h"

#include <clocale>

namespace platform {

std::string SetProcessLocale(const std::string& preferred, const std::string& fallback) {
    if (std::setlocale(LC_ALL, preferred.c_str()) != nullptr) return preferred;
    if (std::setlocale(LC_ALL, fallback.c_str()) != nullptr) return fallback;
    return {};
}

} // namespace platform
