/*
 * Turns attribute text of pugixml elements into maps, flags and numbers for the loaders. Malformed
 * text is not reported here; a default value takes its place.
 */
#include "formulas/LoaderHelpers.h"

#include <charconv>
#include <cmath>
#include <pugixml.hpp>

#include "core/NumberText.h"

namespace {

void SkipSpace(std::string_view& text) {
    while (!text.empty() && IsAsciiSpace(text[0]))
        text.remove_prefix(1);
}

} // namespace

void ReadAttributeMap(pugi::xml_node element, std::unordered_map<std::string, std::string>& map) {
    for (pugi::xml_attribute attribute : element.attributes())
        map.try_emplace(attribute.name(), attribute.value());
}

bool ReadLoaderBool(std::string_view text) {
    return !text.empty() && std::string_view("1tTyY").find(text[0]) != std::string_view::npos;
}

uint64_t ReadLoaderUnsigned(std::string_view text) {
    SkipSpace(text);
    int base = 10;
    // The size test asks for a character after the prefix: "0x1F" gives 31, while "0x" alone stays
    // decimal and reads as 0.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    uint64_t value = 0;
    // No sign is accepted, and reading stops at the first foreign character: "12abc" gives 12,
    // "-5" gives 0.
    auto [ptr, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error == std::errc::result_out_of_range)
        return UINT64_MAX;
    return error == std::errc() ? value : 0;
}

void ParseFollowerLimit(pugi::xml_node element, std::map<std::string, uint64_t>& limits) {
    if (std::string_view(element.name()) != "followerLimit")
        return;
    pugi::xml_attribute count = element.attribute("Count");
    limits[element.attribute("Name").value()] = count ? ReadLoaderUnsigned(count.value()) : 1;
}
