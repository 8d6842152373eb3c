#pragma once
// Accounts as the login code and the store exchange them: the digest of a password hash, the
// rank bits of the account flags and what a login learns.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Database {

using PasswordDigest_t = std::array<uint8_t, 64>;

/// The rank bits of the account flags: 0 ordinary, 2 and 4 privileged, 4 administrator.
inline constexpr uint64_t kAccountRankMask = 0xE;
inline constexpr uint64_t kAdministratorRank = 4;

/// The longest account name, in bytes: the LAN discovery query carries the name's length in one
/// byte, so a longer name could never be asked about.
inline constexpr size_t kMaxAccountNameBytes = 255;

/// How a login ended.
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

}  // namespace Database
