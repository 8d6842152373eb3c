#pragma once
// A party as the store hands it to the party code: its loot settings and its members' ranks.
#include <cstdint>
#include <map>

#include "core/StoredEnums.h"

namespace Database {

/// A member as a party load leaves it.
struct PartyMember_t {
    EPartyRank rank = EPartyRank::Assistant;
    uint8_t flag = 0;
};

/// What a party load fills; the party code copies it into its live party after the caller's
/// transaction has ended, so that no party lock is taken under the database lock.
struct PartyData_t {
    uint64_t partyId = 0;  // set by the caller
    ELootMethod lootMethod = ELootMethod::Group;
    EItemQuality lootQuality = EItemQuality::Trash;
    std::map<uint64_t, PartyMember_t> members;  // by character id
};

}  // namespace Database
