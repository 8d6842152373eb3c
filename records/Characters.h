#pragma once
// The character list of an account and the creation of a character as the login code and the
// store exchange them: the selection elements a client chooses from, what a client asks a new
// character to be and what it is answered, and what creation asks of the ships and players.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/Vector.h"

class DatabaseWriteTransaction;

namespace Database {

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

/// What a creation tells the client, sent by SendCreationAnswer once the caller's transaction
/// has ended.
struct CharacterCreationAnswer_t {
    uint32_t errorCode = 0;  // a refusal code, or 5 after a creation; 0: nothing to send
    std::optional<CharacterSelectionElement_t> created;
};

/// Sends what a creation answered: the selection element then code 5, or the refusal code.
void SendCreationAnswer(AccountConnection& connection, CharacterCreationAnswer_t answer);

}  // namespace Database
