#include "rules/DataValues.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <pugixml.hpp>

#include "core/Modify.h"
#include "core/NumberText.h"
#include "formulas/LoaderHelpers.h"

namespace RulesData {

namespace {

std::string_view SkipLeadingSpace(std::string_view text) {
    while (!text.empty() && IsAsciiSpace(text.front()))
        text.remove_prefix(1);
    return text;
}

template <class Integer> Integer ClampTo(double value) {
    if (std::isnan(value))
        return 0;
    if (value <= double(std::numeric_limits<Integer>::min()))
        return std::numeric_limits<Integer>::min();
    // The largest value of a 64-bit type is not a double: compare against 2^bits instead.
    if (value >= std::ldexp(1.0, std::numeric_limits<Integer>::digits))
        return std::numeric_limits<Integer>::max();
    return Integer(value);
}

} // namespace

uint64_t ToU64(std::string_view text) {
    text = SkipLeadingSpace(text);
    bool negative = !text.empty() && text.front() == '-';
    if (negative)
        text.remove_prefix(1);
    uint64_t value = ReadLoaderUnsigned(text);
    return negative ? uint64_t(0) - value : value;
}

uint64_t HexToU64(std::string_view text) {
    text = SkipLeadingSpace(text);
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    uint64_t value = 0;
    auto [ptr, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error == std::errc::result_out_of_range)
        return std::numeric_limits<uint64_t>::max();
    return error == std::errc() ? value : 0;
}

int32_t ToI32(std::string_view text) {
    text = SkipLeadingSpace(text);
    bool negative = !text.empty() && text.front() == '-';
    if (negative || (!text.empty() && text.front() == '+'))
        text.remove_prefix(1);
    uint64_t magnitude = ReadLoaderUnsigned(text);
    if (negative)
        return magnitude >= uint64_t(INT32_MAX) + 1 ? INT32_MIN : -int32_t(magnitude);
    return magnitude > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(magnitude);
}

double ToDouble(std::string_view text) { return ReadLeadingDouble(text); }
bool ToBool(std::string_view text) { return ReadLoaderBool(text); }

uint64_t U64(const pugi::xml_attribute& a, uint64_t fallback) { return a ? ToU64(a.value()) : fallback; }
uint32_t U32(const pugi::xml_attribute& a, uint32_t fallback) { return a ? ToU32(a.value()) : fallback; }
int32_t I32(const pugi::xml_attribute& a, int32_t fallback) { return a ? ToI32(a.value()) : fallback; }
double Double(const pugi::xml_attribute& a, double fallback) { return a ? ToDouble(a.value()) : fallback; }
bool Bool(const pugi::xml_attribute& a, bool fallback) { return a ? ToBool(a.value()) : fallback; }

bool LoadDocument(const std::string& dataFolder, const std::string& fileName, pugi::xml_document& document) {
    const std::string path = dataFolder + fileName;
    if (!document.load_file(path.c_str())) {
        document.reset();
        return false;
    }
    ApplyDataFileModifications(fileName, document);
    return true;
}

TickRange_t ParseTickRange(std::string_view text) {
    auto readDecimal = [](std::string_view part) {
        part = SkipLeadingSpace(part);
        uint32_t value = 0;
        auto [ptr, error] = std::from_chars(part.data(), part.data() + part.size(), value, 10);
        if (error == std::errc::result_out_of_range)
            return std::numeric_limits<uint32_t>::max();
        return error == std::errc() ? value : 0u;
    };
    TickRange_t range;
    size_t dash = text.find('-');
    if (dash == std::string_view::npos) {
        range.first = range.last = readDecimal(text);
        return range;
    }
    range.first = readDecimal(text.substr(0, dash));
    range.last = std::max(range.first, readDecimal(text.substr(dash + 1)));
    return range;
}

int32_t ClampToI32(double value) { return ClampTo<int32_t>(value); }
uint32_t ClampToU32(double value) { return ClampTo<uint32_t>(value); }
uint64_t ClampToU64(double value) { return ClampTo<uint64_t>(value); }

} // namespace RulesData
