/*
 * Reads the option text of a script call leniently: malformed text never fails but ends up as an
 * empty value, false or 0.
 */
#include "game/scriptapi/ScriptOptions.h"

namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

std::string_view Trim(std::string_view text) {
    const size_t first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

} // namespace

std::map<std::string, std::string> Lua::ParseOptionText(std::string_view text) {
    std::map<std::string, std::string> options;
    size_t start = 0;
    // Equality is allowed so that "A:1;" gives one last empty piece, which is skipped, and an
    // empty text ends after one round.
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view piece = text.substr(start, end - start);
        const size_t colon = piece.find(':');
        if (colon == std::string_view::npos) {
            const std::string_view key = Trim(piece);
            if (!key.empty())
                options.try_emplace(std::string(key));
        } else {
            // Only the first colon splits, so "A:1:2" gives key "A" with value "1:2". An empty key
            // is kept here.
            options.try_emplace(std::string(Trim(piece.substr(0, colon))), std::string(Trim(piece.substr(colon + 1))));
        }
        start = end + 1;
    }
    return options;
}

bool Lua::ParseOptionBool(std::string_view value) {
    return !value.empty() && (value[0] == 't' || value[0] == 'T' || value[0] == '1');
}

uint64_t Lua::LeadingUnsigned(std::string_view text) {
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        const uint64_t digit = uint64_t(c - '0');
        // Tested before multiplying, so the next step cannot wrap: after 1844674407370955161 a
        // digit 5 still fits, a 6 saturates.
        if (value > (UINT64_MAX - digit) / 10)
            return UINT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}
