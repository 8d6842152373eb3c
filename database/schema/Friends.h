#pragma once
// Friend and ignore lists as stored: "friends.db" and "ignore.db", one row per (owner, listed
// character key) holding the listed character's name as last stored and the owner's note.
// The lists themselves live in the social code of the live character; these functions fill
// and refresh them and store their entries. Only a character of this server reads or writes
// the tables; the changes of a character playing here from another server travel back to its
// home server as friend actions.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/SharedPointer.h"
#include "database/schema/CharacterKey.h"
#include "records/Friends.h"

class DatabaseTransaction;

namespace Database {

class WorldTables_t;

/// The character named `name`, compared case-insensitively without surrounding white space,
/// in one read transaction; the first one when several match.
FoundPlayer_t FindPlayer(WorldTables_t& tables, std::string_view name);

/// Fills and refreshes the friend list of a spawning character, in one write transaction: a
/// local character's stored entries are added (entries already listed stay as they are), a
/// visiting character's hand-over entries replace the list; then every entry takes the
/// current name, id, level and species of its character when that still exists. Renames of a
/// visiting character's friends go home as update actions, sent after the transaction ended.
/// The stored rows are not changed. Nothing happens when the character is gone.
void GetFriends(WorldTables_t& tables, FriendList_t& list);

/// Fills and refreshes the ignore list of a loading character inside the caller's
/// `transaction` (not committed here): stored entries are added for a local character and
/// every entry takes its character's current name. A visiting character's list is left as it
/// is. Rename actions of a visiting character are returned for the caller to send once its
/// transaction has ended.
std::vector<FriendAction_t> GetIgnores(WorldTables_t& tables, DatabaseTransaction& transaction, FriendList_t& list);

/// Stores a new friend (ignore) entry of `ownerId` in one write transaction, unless an entry
/// for `key` exists already. False, writing nothing, when `name` is not a storable character
/// name or `note` not storable text (see ClientText.h).
bool AddFriend(WorldTables_t& tables, uint64_t ownerId, const CharacterKey_t& key, std::string_view name, std::string_view note);
bool AddIgnore(WorldTables_t& tables, uint64_t ownerId, const CharacterKey_t& key, std::string_view name, std::string_view note);

/// Stores the name and note of the friend (ignore) entry of `ownerId` for `key` in one write
/// transaction; nothing when there is no such entry. False, writing nothing, on a text refused
/// as by AddFriend.
bool UpdateFriend(WorldTables_t& tables, uint64_t ownerId, const CharacterKey_t& key, std::string_view name, std::string_view note);
bool UpdateIgnore(WorldTables_t& tables, uint64_t ownerId, const CharacterKey_t& key, std::string_view name, std::string_view note);

/// Erases every friend (ignore) entry of `ownerId` for `key`, in one write transaction; returns
/// how many rows went.
uint64_t RemoveFriend(WorldTables_t& tables, uint64_t ownerId, const CharacterKey_t& key);
uint64_t RemoveIgnore(WorldTables_t& tables, uint64_t ownerId, const CharacterKey_t& key);

}  // namespace Database
