#pragma once
// The attribute conversions the quest file's readers share: the last occurrence of an attribute
// wins, pugixml converts it, and an absent attribute keeps the reader's default.
#include <cstdint>
#include <string_view>

#include <pugixml.hpp>

namespace QuestXml {

inline constexpr uint64_t kNotGiven = ~uint64_t(0);
inline constexpr uint16_t kNotGiven16 = 0xFFFF;

inline bool Named(const pugi::xml_attribute& attribute, std::string_view name) {
    return name == attribute.name();
}
/// Whether the element or attribute has the name.
inline bool Is(const pugi::xml_node& element, std::string_view name) { return name == element.name(); }
inline bool Is(const pugi::xml_attribute& attribute, std::string_view name) { return name == attribute.name(); }
/// The last `name` as unsigned 64 bits, or `fallback` when absent.
inline uint64_t U64(const pugi::xml_node& element, std::string_view name, uint64_t fallback) {
    for (const pugi::xml_attribute attribute : element.attributes())
        if (Named(attribute, name))
            fallback = attribute.as_ullong();
    return fallback;
}
/// The last `name` as unsigned 32 bits kept in 16, or `fallback` when absent.
inline uint16_t U16(const pugi::xml_node& element, std::string_view name, uint16_t fallback) {
    for (const pugi::xml_attribute attribute : element.attributes())
        if (Named(attribute, name))
            fallback = uint16_t(attribute.as_uint());
    return fallback;
}
/// The last `name` as a double, or `fallback` when absent.
inline double Double(const pugi::xml_node& element, std::string_view name, double fallback) {
    for (const pugi::xml_attribute attribute : element.attributes())
        if (Named(attribute, name))
            fallback = attribute.as_double();
    return fallback;
}

} // namespace QuestXml
