#include "database/schema/Accounts.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include "core/Settings.h"
#include "database/engine/DatabaseTransaction.h"
#include "database/tables/WorldTables.h"
#include "records/ClientText.h"

namespace Database {

namespace {

bool IsAdministrator(std::string_view name) {
    const auto& admins = ServerSettings::Administrators();
    return admins.find(std::string(name)) != admins.end();
}

bool SameDigest(const PasswordDigest_t& a, const PasswordDigest_t& b) {
    // Constant time: how long the test takes must not tell how much of a guess matched.
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// A new account, committed at once; `result` tells the login its id and flags. An account that
// could not be stored (a row the table refuses, a failed commit) is none: the login is refused
// rather than let in under an id that the next start does not know.
void InsertAccount(AccountsTable_t& accounts, DatabaseWriteTransaction& transaction, std::string_view name,
                   const PasswordDigest_t& digest, std::string_view salt, uint64_t flags, LoginResult_t& result) {
    if (!IsValidAccountName(name))
        return;
    const uint64_t accountId = accounts.Insert(transaction, {std::string(name), digest, std::string(salt), std::string(),
                                                             std::string(), 0, flags});
    if (accountId == 0 || !transaction.Commit())
        return;
    result.accountId = accountId;
    result.flags = flags;
    result.status = ELoginStatus::Success;
    result.created = true;
}

}  // namespace

bool IsValidAccountName(std::string_view name) {
    return !name.empty() && name.size() <= kMaxAccountNameBytes && IsValidClientText(name) &&
           !HasControlCharacters(name) && !HasFormatCharacters(name);
}

PasswordDigest_t MakePasswordDigest(std::span<const uint8_t, 64> passwordHash) {
    PasswordDigest_t digest{};
    SHA512(passwordHash.data(), passwordHash.size(), digest.data());
    return digest;
}

FlagUpdate_t LoginFlagUpdate(std::string_view name) {
    return IsAdministrator(name) ? FlagUpdate_t{kAccountRankMask, kAdministratorRank} : FlagUpdate_t{};
}

LoginResult_t LoadAccount(WorldTables_t& tables, std::string_view name, const PasswordDigest_t& compareDigest, std::string_view compareSalt,
                          const PasswordDigest_t& storeDigest, std::string_view storeSalt, bool createIfMissing,
                          bool checkDigest, FlagUpdate_t flagUpdate) {
    LoginResult_t result;
    if (!IsValidClientText(name) || !IsValidClientText(storeSalt))
        return result;
    AccountsTable_t* accounts = tables.accounts.get();
    if (!accounts)
        return result;
    DatabaseWriteTransaction transaction;
    const auto found = accounts->FindRows<0>(transaction, std::string(name));
    if (found.empty()) {
        if (createIfMissing)
            InsertAccount(*accounts, transaction, name, storeDigest, storeSalt, flagUpdate.value, result);
        return result;
    }
    AccountsTable_t::Row_t& account = *found.front();
    auto& [storedName, digest, salt, unused3, unused4, unused5, flags] = account.columns;
    if (checkDigest && !SameDigest(digest, compareDigest)) {
        result.salt = salt;
        result.status = !compareSalt.empty() && compareSalt != salt ? ELoginStatus::WrongSalt
                                                                     : ELoginStatus::WrongPassword;
        return result;
    }
    // A returning player usually sends what is stored: the row is marked only when it changes,
    // so such a login commits nothing.
    const uint64_t newFlags = (flags & ~flagUpdate.mask) | (flagUpdate.value & flagUpdate.mask);
    if (digest != storeDigest || salt != storeSalt || flags != newFlags)
        account.SetColumns<1, 2, 6>(storeDigest, std::string(storeSalt), newFlags);
    result.flags = flags;
    result.accountId = account.id;
    result.status = ELoginStatus::Success;
    return result;
}

AccountInfo_t GetPlayerInfo(WorldTables_t& tables, std::string_view name) {
    AccountInfo_t info;
    if (tables.accounts && IsValidClientText(name)) {
        DatabaseTransaction transaction;
        const auto found = tables.accounts->FindRows<0>(transaction, std::string(name));
        if (!found.empty()) {
            const AccountsTable_t::Row_t& account = *found.front();
            info.flags = std::get<Columns::Accounts::Flags>(account.columns);
            if (tables.players)
                info.characterCount = static_cast<uint8_t>(tables.players->FindRows<0>(transaction, account.id).size());
        }
    }
    if (IsAdministrator(name))
        info.flags = (info.flags & ~uint64_t{0xA}) | kAdministratorRank;
    return info;
}


bool AccountExists(WorldTables_t& tables, std::string_view name) {
    if (!tables.accounts || !IsValidClientText(name))
        return false;
    DatabaseTransaction transaction;
    return !tables.accounts->FindRows<0>(transaction, std::string(name)).empty();
}

std::optional<std::string> GetAccountSalt(WorldTables_t& tables, std::string_view name) {
    if (!tables.accounts || !IsValidClientText(name))
        return std::nullopt;
    DatabaseTransaction transaction;
    const auto found = tables.accounts->FindRows<0>(transaction, std::string(name));
    if (found.empty())
        return std::nullopt;
    return std::get<Columns::Accounts::Salt>(found.front()->columns);
}

LoginResult_t LoadConfirmedAccount(WorldTables_t& tables, std::string_view name, const PasswordDigest_t& createDigest,
                                   std::string_view createSalt, FlagUpdate_t flagUpdate) {
    LoginResult_t result;
    if (!IsValidClientText(name) || !IsValidClientText(createSalt) || !tables.accounts)
        return result;
    AccountsTable_t* accounts = tables.accounts.get();
    DatabaseWriteTransaction transaction;
    const auto found = accounts->FindRows<0>(transaction, std::string(name));
    if (found.empty()) {
        InsertAccount(*accounts, transaction, name, createDigest, createSalt, flagUpdate.value, result);
        return result;
    }
    AccountsTable_t::Row_t& account = *found.front();
    const uint64_t flags = (std::get<Columns::Accounts::Flags>(account.columns) & ~flagUpdate.mask) | (flagUpdate.value & flagUpdate.mask);
    if (flags != std::get<Columns::Accounts::Flags>(account.columns))
        account.SetColumns<6>(flags);
    result.flags = flags;
    result.accountId = account.id;
    result.status = ELoginStatus::Success;
    return result;
}

}  // namespace Database
