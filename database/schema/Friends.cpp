#include "database/schema/Friends.h"

#include <utility>

#include "core/TextEncoding.h"
#include "database/engine/DatabaseTransaction.h"
#include "database/tables/WorldTables.h"
#include "records/ClientText.h"

namespace Database {

namespace {

constexpr uint64_t kHandedOverBit = 0x100;

enum class EListKind { Friends, Ignore };

FriendsTable_t* ListTable(WorldTables_t& tables, EListKind kind) {
    return (kind == EListKind::Friends ? tables.friends : tables.ignore).get();
}

/// Adds the stored entries of `ownerId`; an entry already listed keeps what it holds.
void AddStoredEntries(DatabaseTransaction& transaction, FriendsTable_t* table, uint64_t ownerId,
                      FriendEntries_t& entries) {
    if (!table)
        return;
    for (const FriendsTable_t::Row_t* row : table->FindRows<0>(transaction, ownerId)) {
        const auto& [owner, key, name, note] = row->columns;
        entries.try_emplace(key, FriendEntry_t{name, note});
    }
}

/// Gives every entry whose character still exists that character's current name (and, on a
/// friend list, its id, level and species). A visiting character's renames become actions.
void ResolveEntries(WorldTables_t& tables, DatabaseTransaction& transaction, FriendEntries_t& entries, bool local, EListKind kind,
                    std::vector<FriendAction_t>& actions) {
    PlayersTable_t* players = tables.players.get();
    if (!players)
        return;
    for (auto& [key, entry] : entries) {
        const auto found = players->FindRows<31>(transaction, key);
        if (found.empty())
            continue;
        const PlayersTable_t::Row_t& row = *found.front();
        const CaseInsensitiveString& current = std::get<Columns::Players::Name>(row.columns);
        if (CaseInsensitiveString::Fold(entry.name) != current.GetKey()) {
            entry.name = current.GetText();
            if (!local) {
                actions.push_back({key, entry.name, entry.note,
                                   kind == EListKind::Friends ? EFriendOperation::UpdateFriend
                                                              : EFriendOperation::UpdateIgnore});
            }
        }
        if (kind == EListKind::Friends) {
            entry.characterId = row.id;
            entry.level = std::get<Columns::Players::Level>(row.columns);
            entry.speciesId = std::get<Columns::Players::SpeciesId>(row.columns);
        }
    }
}

bool IsStorableEntry(std::string_view name, std::string_view note) {
    return IsValidCharacterName(name) && IsValidClientText(note);
}

/// Adds an entry only when (owner, key) has none; updates only an existing one.
enum class EStore { Add, Update };

bool StoreEntry(WorldTables_t& tables, EListKind kind, EStore how, uint64_t ownerId, const CharacterKey_t& key,
                std::string_view name, std::string_view note) {
    if (!IsStorableEntry(name, note))
        return false;
    FriendsTable_t* table = ListTable(tables, kind);
    if (!table)
        return true;
    DatabaseWriteTransaction transaction;
    const auto found = table->FindRows<0, 1>(transaction, ownerId, key);
    if (how == EStore::Add && found.empty())
        table->Insert(transaction, {ownerId, key, std::string(name), std::string(note)});
    else if (how == EStore::Update && !found.empty())
        found.front()->SetColumns<2, 3>(std::string(name), std::string(note));
    return true;
}

uint64_t RemoveEntries(WorldTables_t& tables, EListKind kind, uint64_t ownerId, const CharacterKey_t& key) {
    FriendsTable_t* table = ListTable(tables, kind);
    if (!table)
        return 0;
    DatabaseWriteTransaction transaction;
    return table->EraseRows<0, 1>(transaction, ownerId, key);
}

}  // namespace

FoundPlayer_t FindPlayer(WorldTables_t& tables, std::string_view name) {
    FoundPlayer_t found;
    PlayersTable_t* players = tables.players.get();
    if (!players)
        return found;
    DatabaseTransaction transaction;
    const auto rows = players->FindRows<25>(transaction, CaseInsensitiveString(std::string(name)));
    if (rows.empty())
        return found;
    const PlayersTable_t::Row_t& row = *rows.front();
    found.characterId = row.id;
    found.key = std::get<Columns::Players::Key>(row.columns);
    found.name = std::get<Columns::Players::Name>(row.columns).GetText();
    found.handedOver = (std::get<Columns::Players::PlaceKind>(row.columns) & kHandedOverBit) != 0;
    found.level = std::get<Columns::Players::Level>(row.columns);
    found.speciesId = std::get<Columns::Players::SpeciesId>(row.columns);
    return found;
}

void GetFriends(WorldTables_t& tables, FriendList_t& list) {
    const SharedPointer<FriendListCharacter> character = list.character.Lock();
    if (!character)
        return;
    const bool local = character->IsLocal();
    std::vector<FriendAction_t> actions;
    {
        DatabaseWriteTransaction transaction;
        if (local) {
            AddStoredEntries(transaction, ListTable(tables, EListKind::Friends), character->GetCharacterId(), list.entries);
        } else {
            list.entries.clear();
            list.entries.swap(list.handedOver);
        }
        ResolveEntries(tables, transaction, list.entries, local, EListKind::Friends, actions);
    }
    // Sent once the database lock is released: the send takes the connection's locks.
    if (!actions.empty())
        character->SendFriendActions(std::move(actions));
}

std::vector<FriendAction_t> GetIgnores(WorldTables_t& tables, DatabaseTransaction& transaction, FriendList_t& list) {
    std::vector<FriendAction_t> actions;
    const SharedPointer<FriendListCharacter> character = list.character.Lock();
    if (!character)
        return actions;
    const bool local = character->IsLocal();
    if (local)
        AddStoredEntries(transaction, ListTable(tables, EListKind::Ignore), character->GetCharacterId(), list.entries);
    ResolveEntries(tables, transaction, list.entries, local, EListKind::Ignore, actions);
    return actions;
}

bool AddFriend(WorldTables_t& tables, uint64_t ownerId, const CharacterKey_t& key, std::string_view name, std::string_view note) {
    return StoreEntry(tables, EListKind::Friends, EStore::Add, ownerId, key, name, note);
}

bool AddIgnore(WorldTables_t& tables, uint64_t ownerId, const CharacterKey_t& key, std::string_view name, std::string_view note) {
    return StoreEntry(tables, EListKind::Ignore, EStore::Add, ownerId, key, name, note);
}

bool UpdateFriend(WorldTables_t& tables, uint64_t ownerId, const CharacterKey_t& key, std::string_view name, std::string_view note) {
    return StoreEntry(tables, EListKind::Friends, EStore::Update, ownerId, key, name, note);
}

bool UpdateIgnore(WorldTables_t& tables, uint64_t ownerId, const CharacterKey_t& key, std::string_view name, std::string_view note) {
    return StoreEntry(tables, EListKind::Ignore, EStore::Update, ownerId, key, name, note);
}

uint64_t RemoveFriend(WorldTables_t& tables, uint64_t ownerId, const CharacterKey_t& key) {
    return RemoveEntries(tables, EListKind::Friends, ownerId, key);
}

uint64_t RemoveIgnore(WorldTables_t& tables, uint64_t ownerId, const CharacterKey_t& key) {
    return RemoveEntries(tables, EListKind::Ignore, ownerId, key);
}

}  // namespace Database
