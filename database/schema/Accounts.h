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

namespace Database {
class WorldTables_t;
}

namespace Database {

using PasswordDigest_t = std::array<uint8_t, 64>;

/// The rank bits of the account flags: 0 ordinary, 2 and 4 privileged, 4 administrator.
inline constexpr uint64_t kAccountRankMask = 0xE;
inline constexpr uint64_t kAdministratorRank = 4;

/// The longest account name, in bytes: the LAN discovery query carries the name's length in one
/// byte, so a longer name could never be asked about.
inline constexpr size_t kMaxAccountNameBytes = 255;

/// Whether `name` may name a new account: 1 to 255 bytes of well-formed UTF-8 without control
/// characters (C0 controls with the zero byte, DEL, C1 controls, and the line and paragraph
/// separators U+2028 and U+2029), so that a name is always one line of text.
bool IsValidAccountName(std::string_view name);

enum class ELoginStatus : uint32_t { Success = 0, NoSuchAccount = 1, WrongPassword = 2, WrongSalt = 3 };

/// What a login learns from the store.
struct LoginResult_t {
    uint64_t flags = 0;      // the account flags after the call; 0 on failure
    std::string salt;        // the stored salt after a wrong password or salt; empty otherwise
    uint64_t accountId = 0;  // the account's row id on success; 0 otherwise
    ELoginStatus status = ELoginStatus::NoSuchAccount;
    bool created = false;    // the call created the account
};

/// How a successful login changes the stored flags: flags = (flags AND NOT mask) OR
/// (value AND mask); a new account gets `value`.
struct FlagUpdate_t {
    uint64_t mask = 0;
    uint64_t value = 0;
};

/// The account info of the discovery answer.
struct AccountInfo_t {
    uint8_t characterCount = 0;     // the account's characters (low 8 bits); 0 without account
    uint64_t reserved = ~uint64_t{0};
    uint64_t flags = 0;             // rank forced to 4 for an administrator
};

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
