/*
 * Turns the number at the start of a text into a double or a float through one template, which
 * strips what std::from_chars does not accept (leading space, a plus sign, a 0x prefix) and then
 * settles the sign, overflow and underflow itself.
 */
#include "core/NumberText.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace {

template <class T> T ReadLeading(std::string_view s) {
    while (!s.empty() && IsAsciiSpace(s.front())) s.remove_prefix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // from_chars takes a minus of its own, so without this check "+-5" would read as -5.
    if (s.empty() || s.front() == '+' || s.front() == '-') return T(0);
    std::chars_format format = std::chars_format::general;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        format = std::chars_format::hex;
        s.remove_prefix(2);
        // "0x" without hexadecimal digits is the number 0 followed by text.
        if (s.front() == '+' || s.front() == '-') return negative ? -T(0) : T(0);
    }
    T value = 0;
    const auto result = std::from_chars(s.data(), s.data() + s.size(), value, format);
    // from_chars leaves value untouched here, so the sign of the exponent picks the result:
    // "1e-400" gives 0 and "-1e400" minus infinity.
    if (result.ec == std::errc::result_out_of_range) {
        const std::string_view number = s.substr(0, size_t(result.ptr - s.data()));
        const size_t exponent = number.find_first_of(format == std::chars_format::hex ? "pP" : "eE");
        const bool tiny = exponent != std::string_view::npos && exponent + 1 < number.size() && number[exponent + 1] == '-';
        value = tiny ? T(0) : std::numeric_limits<T>::infinity();
    } else if (result.ec != std::errc()) {
        return T(0); // no number at all: no sign either
    }
    return negative ? -value : value;
}

} // namespace

double ReadLeadingDouble(std::string_view text) { return ReadLeading<double>(text); }
float ReadLeadingFloat(std::string_view text) { return ReadLeading<float>(text); }
