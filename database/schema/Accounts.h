#pragma once
// Accounts: the login identity of a human player, one "accounts.db" row per login name, with
// the SHA-512 digest of the password hash the client sends, the salt the client made that hash
// with, and the account flags (bits 1 to 3 the rank). Plain functions over transactions; they
// take the database lock and no other, so a caller may hold its player's lock around them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "records/Accounts.h"

namespace Database {
class WorldTables_t;
}

namespace Database {

/// Whether `name` may name a new account: 1 to 255 bytes of well-formed UTF-8 without control
/// characters (C0 controls with the zero byte, DEL, C1 controls, and the line and paragraph
/// separators U+2028 and U+2029) and without format characters (HasFormatCharacters), so that
/// a name is always one line of text, shown as it is stored.
bool IsValidAccountName(std::string_view name);

/// The digest stored for a 64-byte password hash sent by a client: SHA-512 over it.
PasswordDigest_t MakePasswordDigest(std::span<const uint8_t, 64> passwordHash);

/// The flag update of a login: rank 4 for a name given with "--admin", nothing otherwise.
FlagUpdate_t LoginFlagUpdate(std::string_view name);

/// The store's side of a login, in one write transaction: finds the account `name`; creates it
/// (storeDigest, storeSalt, flags = flagUpdate.value) when missing and `createIfMissing`;
/// otherwise, when `checkDigest` and the stored digest differs from `compareDigest` (compared
/// in constant time), fails with WrongSalt when `compareSalt` is not empty and differs from
/// the stored salt, else with WrongPassword, both returning the stored salt and writing
/// nothing; otherwise stores storeDigest, storeSalt and the updated flags. A name or salt that
/// is not UTF-8 or holds a zero byte finds no account (NoSuchAccount) and writes nothing; so
/// do a missing account whose name IsValidAccountName refuses and a new account whose commit
/// failed.
LoginResult_t LoadAccount(WorldTables_t& tables, std::string_view name, const PasswordDigest_t& compareDigest, std::string_view compareSalt,
                          const PasswordDigest_t& storeDigest, std::string_view storeSalt, bool createIfMissing,
                          bool checkDigest, FlagUpdate_t flagUpdate);

/// The character count and flags of the account `name`, in one read transaction; an
/// administrator's flags carry rank 4 also without an account.
AccountInfo_t GetPlayerInfo(WorldTables_t& tables, std::string_view name);

/// True when the account `name` exists, in one read transaction.
bool AccountExists(WorldTables_t& tables, std::string_view name);

/// The salt stored with the account `name`, in one read transaction; empty when there is no
/// such account.
std::optional<std::string> GetAccountSalt(WorldTables_t& tables, std::string_view name);

/// The store's side of a login that the login server confirmed, in one write transaction: an
/// unknown name is created with `createDigest`, `createSalt` and flags = flagUpdate.value; a
/// known one keeps its digest and salt (the login server vouches for the name, not for the
/// password hash sent along) and only its flags are updated. Fails as LoadAccount does for a
/// name or salt that cannot be stored, a new name IsValidAccountName refuses and a new account
/// whose commit failed.
LoginResult_t LoadConfirmedAccount(WorldTables_t& tables, std::string_view name, const PasswordDigest_t& createDigest,
                                   std::string_view createSalt, FlagUpdate_t flagUpdate);

}  // namespace Database
