/*
 * Serves markers, favorite and explored planets, friend lists and parties from the world's tables.
 * Most methods fetch the tables pointer once, return a neutral result (false, 0, empty) when it is
 * null, and otherwise pass the call to a free function of the schema. Calls that share a name with
 * a method are qualified with the namespace, since the method would hide the free function.
 * Parties need more care: creating one and loading one each run a write transaction here.
 */
#include "world/players/store/TableSocialStore.h"

#include "database/engine/DatabaseTransaction.h"
#include "database/schema/Exploration.h"
#include "database/schema/Friends.h"
#include "database/schema/Markers.h"
#include "database/schema/Parties.h"
#include "database/tables/WorldTables.h"

namespace Database {

void TableSocialStore::LoadMarkers(const SpaceLocationKey& planet, uint64_t characterId, Markers_t& markers) {
    if (WorldTables_t* open = Tables())
        Database::LoadMarkers(*open, planet, characterId, markers);
}

bool TableSocialStore::AddMarker(const SpaceLocationKey& planet, uint64_t characterId, MarkerEntry_t& marker) {
    // Cleared before the tables are tested, so a call without tables leaves 0 and not a row id
    // from an earlier use of the entry.
    marker.rowId = 0;
    WorldTables_t* open = Tables();
    return open && Database::AddMarker(*open, planet, characterId, marker);
}

uint64_t TableSocialStore::CountMarkers(uint64_t characterId) {
    WorldTables_t* open = Tables();
    // Without tables the count is 0, which a caller cannot tell from a character that has no
    // markers.
    return open ? Database::CountMarkers(*open, characterId) : 0;
}

bool TableSocialStore::UpdateMarkers(uint64_t characterId, const PlanetMarkers_t& markers) {
    WorldTables_t* open = Tables();
    return open && Database::UpdateMarkers(*open, characterId, markers);
}

bool TableSocialStore::EraseMarker(uint64_t characterId, uint64_t rowId) {
    WorldTables_t* open = Tables();
    return open && Database::EraseMarker(*open, characterId, rowId);
}

std::vector<std::pair<uint64_t, uint64_t>> TableSocialStore::RemoveTeleporterMarkers(const SpaceLocationKey& planet,
                                                                                     const VECTOR3<int64_t>& blockPosition) {
    WorldTables_t* open = Tables();
    if (!open)
        return {};
    // Only the x and y of the planet are passed on, together with the block position.
    return Database::RemoveTeleporterMarkers(*open, planet.x, planet.y, blockPosition);
}

void TableSocialStore::LoadFavoritePlanets(uint64_t characterId, FavoritePlanets_t& planets) {
    if (WorldTables_t* open = Tables())
        Database::LoadFavoritePlanets(*open, characterId, planets);
}

std::vector<SpaceLocationKey> TableSocialStore::ExploredPlanets(uint64_t characterId) {
    WorldTables_t* open = Tables();
    return open ? GetExploration(*open, characterId) : std::vector<SpaceLocationKey>{};
}

std::optional<FoundPlayer_t> TableSocialStore::FindPlayer(std::string_view name) {
    WorldTables_t* open = Tables();
    if (!open)
        return std::nullopt;
    return Database::FindPlayer(*open, name);
}

bool TableSocialStore::LoadFriends(FriendList_t& list) {
    WorldTables_t* open = Tables();
    if (!open)
        return false;
    // True says only that tables were there to read from, not that any entry was found. False
    // means the list was not read, so an empty list must not be taken as the stored one.
    GetFriends(*open, list);
    return true;
}

bool TableSocialStore::StoreFriendChange(uint64_t ownerId, const CharacterKey_t& key, std::string_view name,
                                         std::string_view note, EFriendOperation operation) {
    WorldTables_t* open = Tables();
    if (!open)
        return false;
    using Op = EFriendOperation;
    // The add and update calls already give a success flag; the remove calls give a number, where
    // 0 means that nothing was removed. The switch has no default, which lets compilers warn about
    // an operation added to the enum but not handled here. A value outside the enum's names ends
    // at the final false.
    switch (operation) {
    case Op::AddFriend: return AddFriend(*open, ownerId, key, name, note);
    case Op::AddIgnore: return AddIgnore(*open, ownerId, key, name, note);
    case Op::UpdateFriend: return UpdateFriend(*open, ownerId, key, name, note);
    case Op::UpdateIgnore: return UpdateIgnore(*open, ownerId, key, name, note);
    case Op::RemoveFriend: return RemoveFriend(*open, ownerId, key) != 0;
    case Op::RemoveIgnore: return RemoveIgnore(*open, ownerId, key) != 0;
    }
    return false;
}

uint64_t TableSocialStore::CreateParty(ELootMethod lootMethod, EItemQuality lootQuality) {
    WorldTables_t* open = Tables();
    if (!open || !open->parties)
        return 0;
    DatabaseWriteTransaction transaction;
    const uint64_t id = open->parties->Insert(transaction, {lootMethod, lootQuality});
    // The id is handed out only once the row is committed; 0 stands for failure, whether for
    // missing tables or a failed commit.
    return transaction.Commit() ? id : 0;
}

bool TableSocialStore::LoadParty(PartyData_t& party, size_t minMembers) {
    WorldTables_t* open = Tables();
    if (!open)
        return false;
    // A write transaction although this is a load, because a party that fails the test below is
    // deleted in the same transaction.
    DatabaseWriteTransaction transaction;
    // With `minMembers` 2, a stored party of two is returned and nothing is committed. A party of
    // one, or one that does not load, has its rows deleted and the call returns false. `party` may
    // then already hold loaded data, so the caller should go by the result alone.
    if (Database::LoadParty(*open, transaction, party) && party.members.size() >= minMembers)
        return true;
    DeleteParty(*open, transaction, party.partyId);
    transaction.Commit();
    return false;
}

void TableSocialStore::DissolveParty(uint64_t partyId) {
    // Needs no transaction here, unlike the delete in LoadParty, which passes its open one along.
    if (WorldTables_t* open = Tables())
        DeletePartyNow(*open, partyId);
}

void TableSocialStore::ClearPlayerParty(uint64_t characterId) {
    if (WorldTables_t* open = Tables())
        Database::ClearPlayerParty(*open, characterId);
}

void TableSocialStore::SavePartySettings(uint64_t partyId, ELootMethod lootMethod, EItemQuality lootQuality) {
    if (WorldTables_t* open = Tables())
        Database::SavePartySettings(*open, partyId, lootMethod, lootQuality);
}

} // namespace Database
