#pragma once
// A text kept with its lower-case form, for lookups that ignore letter case.
#include <string>
#include <utility>

#include "core/TextEncoding.h"

/// A text and its lower-case form (each UTF-16 unit lowered, locale-free), which is always
/// derived from the text. A plain value without a lock.
struct NameKey_t {
    std::string text;
    std::string lower;

    NameKey_t() = default;
    explicit NameKey_t(std::string value) : text(std::move(value)) { lower = Lower(text); }
    /// Takes over `value` and derives the lower-case form again.
    NameKey_t& Assign(std::string&& value) {
        text = std::move(value);
        lower = Lower(text);
        return *this;
    }
    /// `value` with every UTF-16 unit lower-cased (nothing trimmed, unlike a folded key).
    static std::string Lower(const std::string& value) {
        std::u16string units = Utf8ToUtf16(value);
        for (char16_t& unit : units)
            unit = ToLowerUtf16(unit);
        return Utf16ToUtf8(units);
    }
};
