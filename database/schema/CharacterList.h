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

class DatabaseWriteTransaction;

namespace Database {

class WorldTables_t;

/// The error codes the list and creation send (as one error-code packet each).
enum EAccountErrorCode : uint32_t {
    kErrorListSent = 2,  // follows every character list, an empty one too
    kErrorNameTaken = 3,
    kErrorCharacterCreated = 5,
    kErrorForbiddenCharacter = 24,
    kErrorNameTooShort = 25,
};

/// An account's most characters, not counting those handed over from another server.
inline constexpr std::size_t kMaxCharactersPerAccount = 10;

/// One element of the character-selection packet, field by field in wire order; texts are
/// UTF-16 units, cut without a terminator when they fill the field.
struct CharacterSelectionElement_t {
    uint64_t characterId = 0;
    std::array<uint16_t, 22> name{};
    uint64_t column15 = 0;
    std::array<uint16_t, 32> text{};  // "players.db" column 14
    uint64_t speciesId = 0;
    uint8_t level = 0;
    uint8_t flags = 0;  // the kSelection... bits
    std::array<uint64_t, 6> equipment{};  // item ids of bag 6, slots 0 to 5
    VECTOR3<uint8_t> column12{};
    VECTOR3<uint8_t> column13{};
    std::array<uint64_t, 2> modelVariation{};
};

/// Flags of a selection element.
inline constexpr uint8_t kSelectionLastPlayed = 2;
inline constexpr uint8_t kSelectionDead = 4;
inline constexpr uint8_t kSelectionOtherAccount = 8;

/// Copies `text` (UTF-8) into a fixed field of UTF-16 units: its first N units, the rest 0.
template <std::size_t N>
std::array<uint16_t, N> ToSelectionUnits(const std::string& text);

/// What the list and the creation use of the connection's player object; implemented by the
/// login handlers' side. Its methods are never called with the database lock held.
class AccountConnection {
public:
    virtual ~AccountConnection() = default;
    /// The row id of the logged-in account.
    virtual uint64_t GetAccountId() const = 0;
    /// The rank bits of the logged-in account's flags (flags AND 0xE).
    virtual uint64_t GetRank() const = 0;
    /// True while an account is logged in and no character of it is in the world.
    virtual bool IsAtCharacterSelection() const = 0;
    virtual void SendErrorCode(uint32_t code) = 0;
    /// Sends one selection packet with these elements, in this order.
    virtual void SendPlayerSelection(std::vector<CharacterSelectionElement_t> elements) = 0;
    /// Records the play time of a character of the account (the account's total uses it).
    virtual void SetCharacterPlayTime(uint64_t characterId, uint64_t playTime) = 0;
};

/// Sends the characters of account `accountId` (every character of the world to a rank of 2
/// or 4) as one selection packet, empty when there is none, then error code 2. Reads in one
/// read transaction and sends after it ended.
void GetCharacterList(WorldTables_t& tables, uint64_t accountId, AccountConnection& connection);

/// What a client asks a new character to be.
struct CharacterCreationRequest_t {
    std::string name;
    uint64_t speciesId = 0;
    std::array<uint64_t, 2> modelVariation{};
    std::string shipName;
};

/// A place: sector coordinates and the index of a space object in it.
struct StartPlace_t {
    VECTOR3<int64_t> sector{};
    uint64_t objectIndex = 0;
};

/// The universe position of a ship as its row keeps it: the sector part of each axis and the
/// offset inside the sector (only its low 63 bits are stored).
struct ShipPosition_t {
    VECTOR3<int64_t> sectorPart{};
    VECTOR3<uint64_t> offset{};
};

/// A starter ship placed and outfitted by the spaceship subsystem.
struct StarterShip_t {
    ShipPosition_t position;
    std::vector<uint8_t> items;  // the ship's item blob
};

/// One item every new character starts with.
struct StartItem_t {
    uint64_t itemId = 0;
    uint16_t count = 0;
    uint16_t flags = 0;
    uint8_t position = 0;
    uint8_t bag = 0;
};

/// What creation asks of the spaceships; the composition root installs it before any creation
/// runs (a character handed over from another server gets its ships made by it too). Safe for
/// concurrent use.
class StarterShipHost {
public:
    virtual ~StarterShipHost() = default;
    /// Places and outfits a new ship of `shipType` at `place`, inside the creation's
    /// transaction; empty when no ship can be made (a new character then has none).
    virtual std::optional<StarterShip_t> CreateStarterShip(DatabaseWriteTransaction& transaction, uint64_t shipType,
                                                           const StartPlace_t& place) = 0;
};

/// What creation asks of the players: the items every new character starts with. Installed by
/// the composition root before any creation runs.
class StartItemsHost {
public:
    virtual ~StartItemsHost() = default;
    /// The start items, in list order.
    virtual std::vector<StartItem_t> StartItems() = 0;
};

/// The refusal code of the name of a new character, or 0 when it may be stored: 24 for a text
/// that is not UTF-8, holds a zero byte or one of "[]<>#" (tested first), 25 under 2 UTF-16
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

/// What a creation tells the client, sent by SendCreationAnswer once the caller's transaction
/// has ended.
struct CharacterCreationAnswer_t {
    uint32_t errorCode = 0;  // a refusal code, or 5 after a creation; 0: nothing to send
    std::optional<CharacterSelectionElement_t> created;
};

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

/// Sends what CreateCharacter answered: the selection element then code 5, or the refusal code.
void SendCreationAnswer(AccountConnection& connection, CharacterCreationAnswer_t answer);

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
