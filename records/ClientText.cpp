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

std::size_t Utf16Length(std::string_view text) { return Utf8ToUtf16(text).size(); }

bool IsValidCharacterName(std::string_view name) {
    if (!IsValidClientText(name))
        return false;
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
    const std::string cause = LogText(what, " ", characterId, " ", text.size());
    refusals.Log(LOGFILE_ERROR, LOG_WARNING, cause,
                 LogText("Refused to store the ", what, " of character ", characterId, " (", text.size(),
                         text.size() > maxBytes ? " bytes, too long)." : " bytes, not valid text)."));
    return false;
}

}  // namespace Database
