#pragma once
// Checks of the texts a client sends before they reach a stored row. A row's text is written
// with a terminating zero byte, so a zero byte inside would cut it short (the commit refuses
// such a row and the table is lost for the run); text that is not UTF-8 cannot be shown or
// folded for name lookups.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace Database {

/// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates) without a zero byte.
bool IsValidClientText(std::string_view text);

/// The number of UTF-16 code units of `text` (well-formed UTF-8 assumed).
std::size_t Utf16Length(std::string_view text);

/// The longest character name, in UTF-16 code units, and the shortest.
inline constexpr std::size_t kMaxCharacterNameUnits = 16;
inline constexpr std::size_t kMinCharacterNameUnits = 2;

/// True when `name` could be the name of a stored character: valid client text, 1 to 16 UTF-16 units.
/// Used for names that arrive from elsewhere than character creation (friend entries).
bool IsValidCharacterName(std::string_view name);

/// True when `text` holds a control character: a C0 control (the zero byte too), DEL, a C1
/// control, or the line and paragraph separators U+2028 and U+2029; text without them is always
/// one line when another player is shown it.
bool HasControlCharacters(std::string_view text);

/// True when `text` (well-formed UTF-8 assumed) holds a Unicode format character
/// (IsFormatCharacter): invisible, they can turn a name's text direction round (U+202E) or
/// make two names look the same.
bool HasFormatCharacters(std::string_view text);

/// True when `text` (well-formed UTF-8 assumed) is empty or made only of spaces (U+0020, the
/// no-break spaces, the spaces U+2000 to U+200B, the ideographic space).
bool IsBlankText(std::string_view text);

/// The longest name a player may give its ship at character creation, in bytes: every world
/// entry and party join sends it again.
inline constexpr std::size_t kMaxShipNameBytes = 64;

/// The longest text a player may give a favourite planet, in bytes.
inline constexpr std::size_t kMaxFavoritePlanetTextBytes = 500;

/// True when `text`, which a player chose for a stored row (a marker text, a favourite planet's
/// name, a ship's name), may be stored: valid client text of at most `maxBytes` bytes.
bool IsAcceptablePlayerText(std::string_view text, std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

/// IsAcceptablePlayerText, and when it is false logs the refusal at WARNING in the error log,
/// naming `what` and the character (once until a refusal of another text or character takes
/// its place). Takes the log's lock: never called while a transaction holds the database lock.
bool AcceptPlayerText(std::string_view what, uint64_t characterId, std::string_view text,
                      std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

}  // namespace Database
