#include "database/schema/ClientText.h"

#include <string>

#include "core/TextEncoding.h"
#include "database/engine/ColumnCodec.h"

namespace Database {

bool IsValidClientText(std::string_view text) {
    if (!IsStorableText(text))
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

}  // namespace Database
