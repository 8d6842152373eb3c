/*
 * Answers an account query with one lookup; without tables both outputs come from a default
 * AccountInfo_t, so they are always written.
 */
#include "world/players/store/TableDiscoveryAccounts.h"

#include "database/schema/Accounts.h"

namespace Database {

void TableDiscoveryAccounts::GetAccountInfo(std::string_view name, uint64_t& characterCount, uint64_t& flags) {
    WorldTables_t* open = Tables();
    const AccountInfo_t info = open != nullptr ? GetPlayerInfo(*open, name) : AccountInfo_t{};
    characterCount = info.characterCount;
    flags = info.flags;
}

} // namespace Database
