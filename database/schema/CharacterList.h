#pragma once
// The character list of an account and the creation of a character: the selection elements a
// client chooses from, and the "players.db" row (with its starter ship and start items) of a
// new character.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Vector.h"
#include "records/Characters.h"

class DatabaseWriteTransaction;

namespace Database {

class WorldTables_t;

/// Copies `text` (UTF-8) into a fixed field of UTF-16 units: its first N units, the rest 0.
template <std::size_t N>
std::array<uint16_t, N> ToSelectionUnits(const std::string& text);

/// Sends the characters of account `accountId` (every character of the world to a rank of 2
/// or 4) as one selection packet, empty when there is none, then error code 2. Reads in one
/// read transaction and sends after it ended.
void GetCharacterList(WorldTables_t& tables, uint64_t accountId, AccountConnection& connection);

/// The refusal code of the name of a new character, or 0 when it may be stored: 24 for a text
/// that is not UTF-8, holds a control character (HasControlCharacters), a format character
/// (HasFormatCharacters) or one of "[]<>#", or is
/// blank (these tested first), 25 under 2 UTF-16
/// units. `tooLong` is set for a name over 16 units, which is refused without a code.
uint32_t CheckNewCharacterName(std::string_view name, bool& tooLong);

/// Inserts, inside the caller's write `transaction`, the "spaceships.db" row of a ship that
/// character `ownerId` owns, placed at the space object `place` as `ship` says, with the
/// columns of a starter ship; column 18 is `homeRowId` (the ship's row id on the home server
/// of a handed-over character; all ones for a ship of this server). Returns the row id, 0 when
/// nothing was inserted.
uint64_t InsertCharacterShipRow(WorldTables_t& tables, DatabaseWriteTransaction& transaction, uint64_t ownerId,
                                uint64_t shipType, const StartPlace_t& place, StarterShip_t ship,
                                const std::string& name, uint64_t homeRowId = ~uint64_t{0});

/// Creates a character of the connection's account inside the caller's write `transaction`
/// (committed by the caller): its "players.db" row, its starter ship's row and its start items.
/// Refusals happen before anything is written: not at character selection (false, no code); a
/// name or ship name that is not UTF-8, holds a zero byte or one of "[]<>#" (code 24); a name
/// under 2 UTF-16 units (25) or over 16 (false, no code); a name taken, letter case and outer
/// white space ignored (3); 10 characters not handed over already (false, no code); no system
/// random source for the character key (false, no code). On success `characterId` and
/// `shipId` (0 without a ship) are set, `answer` holds the new element and code 5, and true is
/// returned. Both ids name rows only once the caller's commit succeeded: a caller whose commit
/// fails drops them (the store never hands them out again, but no row stands behind them).
bool CreateCharacter(WorldTables_t& tables, DatabaseWriteTransaction& transaction, const AccountConnection& connection,
                     const CharacterCreationRequest_t& request, const VECTOR3<double>& spawnPosition,
                     const StartPlace_t& startPlace, uint64_t starterShipType, uint64_t& characterId,
                     uint64_t& shipId, CharacterCreationAnswer_t& answer);

/// Inserts the row of a ship made from a spaceship item, in a write transaction of its own;
/// the ship is in free space when `place` is (INT64_MAX, INT64_MAX, INT64_MAX) with index all
/// ones, else at that space object. Returns the row id, 0 when the row could not be inserted.
uint64_t CreateSpaceShipRow(WorldTables_t& tables, const StartPlace_t& place, uint64_t shipType, uint64_t ownerId,
                            const ShipPosition_t& position, const VECTOR3<double>& orientation,
                            const std::string& name);

/// Writes one inventory position of a character inside the caller's write `transaction`: a new
/// row, or the item id, count, instance data and flags of the existing one (left alone when it
/// holds these values already).
void SaveInventoryItem(WorldTables_t& tables, DatabaseWriteTransaction& transaction, uint64_t itemId, uint16_t count, uint64_t characterId,
                       uint8_t bag, uint8_t position, const std::vector<uint8_t>& instanceData, uint16_t flags);

}  // namespace Database
