/*
 * Judges player-written text before it is stored or shown. Validity, length, format characters and
 * blankness are worked out on a UTF-16 conversion, while control characters are found in the raw
 * bytes. The conversion drops malformed input, so the other converting checks give a full answer
 * only for text that IsValidClientText has passed.
 */
#include "records/ClientText.h"

#include <string>

#include "core/Log.h"
#include "core/TextEncoding.h"

namespace Database {

bool IsValidClientText(std::string_view text) {
    if (text.find('\0') != std::string_view::npos)
        return false;
    // The converters drop every malformed sequence, so only well-formed text survives the round trip.
    return Utf16ToUtf8(Utf8ToUtf16(text)) == text;
}

bool HasControlCharacters(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = uint8_t(text[i]);
        const auto next = i + 1 < text.size() ? uint8_t(text[i + 1]) : 0;
        if (byte < 0x20 || byte == 0x7F)
            return true;
        if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) // U+0080 to U+009F
            return true;
        // U+2028 and U+2029 are three bytes, E2 80 A8 and E2 80 A9, so the length test has to come
        // before the third byte is read.
        if (byte == 0xE2 && next == 0x80 && i + 2 < text.size() &&
            (uint8_t(text[i + 2]) == 0xA8 || uint8_t(text[i + 2]) == 0xA9)) // U+2028, U+2029
            return true;
    }
    return false;
}

bool HasFormatCharacters(std::string_view text) {
    const std::u16string units = Utf8ToUtf16(text);
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t cp = units[i];
        // Joins a surrogate pair into one code point, and `++i` steps over its second half. DB40
        // DC01 gives 0x10000 + (0x340 << 10) + 1 = 0xE0001. An unpaired unit is tested as it
        // stands.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
        if (IsFormatCharacter(cp))
            return true;
    }
    return false;
}

bool IsBlankText(std::string_view text) {
    for (const char16_t unit : Utf8ToUtf16(text)) {
        const bool space = unit == u' ' || unit == u'\u00A0' || unit == u'\u202F' || unit == u'\u3000' ||
                           (unit >= u'\u2000' && unit <= u'\u200B');
        if (!space)
            return false;
    }
    return true;
}

std::size_t Utf16Length(std::string_view text) { return Utf8ToUtf16(text).size(); }

bool IsValidCharacterName(std::string_view name) {
    if (!IsValidClientText(name))
        return false;
    // Characters beyond U+FFFF count as two units, so eight of them already fill a name.
    const std::size_t units = Utf16Length(name);
    return units >= 1 && units <= kMaxCharacterNameUnits;
}

bool IsAcceptablePlayerText(std::string_view text, std::size_t maxBytes) {
    return text.size() <= maxBytes && IsValidClientText(text);
}

bool AcceptPlayerText(std::string_view what, uint64_t characterId, std::string_view text, std::size_t maxBytes) {
    if (IsAcceptablePlayerText(text, maxBytes))
        return true;
    // A saved text is written again at every save of its owner; one line per refused text.
    static LogOncePerCause refusals;
    // The cause holds the text's length, not its content, so another refused text of equal length
    // counts as the same cause.
    const std::string cause = LogText(what, " ", characterId, " ", text.size());
    refusals.Log(LOGFILE_ERROR, LOG_WARNING, cause,
                 LogText("Refused to store the ", what, " of character ", characterId, " (", text.size(),
                         text.size() > maxBytes ? " bytes, too long)." : " bytes, not valid text)."));
    return false;
}

}  // namespace Database
