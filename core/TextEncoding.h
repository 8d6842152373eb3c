#pragma once
#include <compare>
#include <string>
#include <string_view>

/// UTF-8 to UTF-16. Malformed, overlong, surrogate and out-of-range sequences are skipped
/// (a bad continuation byte is dropped with its sequence); never fails, but gives an empty
/// string when memory runs out.
std::u16string Utf8ToUtf16(std::string_view text);

/// UTF-16 to UTF-8. Unpaired surrogates are skipped (a high surrogate followed by anything but
/// a low one is dropped together with that unit); an empty string when memory runs out.
std::string Utf16ToUtf8(std::u16string_view text);

/// Space, tab, line feed, vertical tab, form feed or carriage return: the white space of the
/// classic character classification. Bytes of multi-byte UTF-8 characters never are.
constexpr bool IsAsciiWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/// True when the two texts are equal once A-Z are lowered (other bytes compare as they are):
/// protocol words and names of other systems.
constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
        const char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] - 'A' + 'a') : b[i];
        if (x != y)
            return false;
    }
    return true;
}

/// True for a Unicode format character (general category Cf, as of Unicode 15.1): the soft
/// hyphen, the invisible joiners and separators, the text-direction marks, embeddings,
/// overrides and isolates (U+200E, U+202A to U+202E, U+2066 to U+2069), the byte-order mark,
/// the tags and the other invisible controls of layout. They change how the text around them
/// is shown without showing themselves.
bool IsFormatCharacter(char32_t codePoint);

/// The lower-case form of one UTF-16 unit under the full Unicode simple lower-case mapping of
/// the Basic Multilingual Plane. Independent of the process locale.
char16_t ToLowerUtf16(char16_t unit);

/// A text together with its folded key (lower case, leading and trailing ASCII white space
/// removed). Comparisons and ordering use the key only, so "Rover " equals "rover".
class CaseInsensitiveString {
public:
    CaseInsensitiveString() = default;
    CaseInsensitiveString(std::string text);
    CaseInsensitiveString(const char* text) : CaseInsensitiveString(std::string(text)) {}

    CaseInsensitiveString& operator=(std::string text);
    CaseInsensitiveString& operator=(const char* text) { return *this = std::string(text); }

    /// The text exactly as given.
    const std::string& GetText() const { return text_; }
    /// The folded form that comparisons use.
    const std::string& GetKey() const { return key_; }

    /// The folded form of any text: invalid UTF-8 is dropped, every UTF-16 unit lowered,
    /// outer space, tab, line feed, vertical tab, form feed and carriage return removed.
    static std::string Fold(std::string_view text);

    friend bool operator==(const CaseInsensitiveString& a, const CaseInsensitiveString& b) {
        return a.key_ == b.key_;
    }
    friend std::strong_ordering operator<=>(const CaseInsensitiveString& a,
                                            const CaseInsensitiveString& b) {
        return a.key_ <=> b.key_;
    }

private:
    std::string text_;
    std::string key_;
};
