#pragma once
// Friend and ignore lists of a live player. The friend list is made at each spawn and, while it
// is open, registered process-wide, so that the owners who list a character hear when it comes
// online (event 33), goes offline (event 2) and levels (friend data kind 4). The ignore list
// works on the entries the store loaded with the player (PlayerIgnoreList_t). A player whose
// home is another server stores nothing here: each change goes home as a friend action.
#include <cstdint>
#include <string>

#include "core/SharedPointer.h"
#include "records/Friends.h"
#include "world/players/PlayerHosts.h"
#include "world/players/PlayerSocial.h"

class Player_t;

/// A player's friend list. Made by Open under the owner's lock; its entries are changed under
/// the owner's lock (the callers take it), the online lists and watchers under the friends lock
/// (taken after any player's lock). Holds its owner weakly.
class FriendList final : public SocialList_t {
public:
    /// A friend data kind: an ignore entry, a friend offline, a friend online, a level change.
    static constexpr uint8_t kDataIgnored = 0, kDataOffline = 1, kDataOnline = 3, kDataLevel = 4;

    /// The new list of `player` at its spawn, filled from the store (or from what a visitor
    /// brought), its entries sent to the owner, its watchers told it is online, and registered;
    /// empty for a character loaded from another account. Under the player's lock.
    static SharedPointer<FriendList> Open(const SharedPointer<Player_t>& player);
    /// Once: the owner's watchers hear it went offline, it stops watching, and it is no longer
    /// registered. Takes the friends lock.
    void Close();
    /// The owner reached `level`: its online watchers hear it (kind 4).
    void NotifyLevel(uint8_t level);

    /// Adds the stored character named `name` of a playable species of the owner's faction;
    /// error 58 otherwise. Under the owner's lock.
    void AddByName(const std::string& name);
    /// Adds a character (error 59 for the owner itself); an entry of that key stays as it is.
    /// With `notice` the owner is sent the entry. Under the owner's lock.
    void Add(uint64_t characterId, const CharacterKey_t& key, const std::string& name, uint64_t speciesId,
             uint8_t level, bool notice);
    /// Atomic player actions: add without notice, replace name and note, remove.
    void Add(const CharacterKey_t& key, const std::string& name) override;
    void Update(const CharacterKey_t& key, const std::string& name, const std::string& note) override;
    void Remove(const CharacterKey_t& key) override;
    /// Replaces the note of an entry. Under the owner's lock.
    void SetNote(const CharacterKey_t& key, const std::string& note);

    /// The entries, as a hand-over takes them. Under the owner's lock.
    const Database::FriendEntries_t& Entries() const { return list_.entries; }
    /// Whether `characterId` has an open friend list.
    static bool IsOnline(uint64_t characterId);
    /// The owner, or empty when it is gone.
    SharedPointer<Player_t> Owner() const;

private:
    explicit FriendList(const SharedPointer<Player_t>& player);
    // The change stored, or sent home for a visitor, after the friends lock is let go.
    void Persist(const CharacterKey_t& key, const std::string& name, const std::string& note,
                 Database::EFriendOperation operation);

    WeakPointer<Player_t> owner_;
    const uint64_t ownerId_;
    bool active_ = true;
    SharedPointer<Database::FriendListCharacter> character_;
    Database::FriendList_t list_;
};

/// A player's ignore list: the entries the store loaded with the player. Operations do nothing
/// while none were loaded (a character loaded from another account) or the owner is gone.
/// Called under the owner's lock.
class IgnoreList final : public SocialList_t {
public:
    explicit IgnoreList(const SharedPointer<Player_t>& player);

    /// Sends the owner every entry (friend data kind 0), in key order.
    void SendAll();
    /// Adds the stored character named `name` unless it is exempt from ignore lists; nothing is
    /// answered otherwise.
    void AddByName(const std::string& name);
    /// Adds `key` (error 60 for the owner's own key); with `notice` the owner is sent the entry.
    void Add(const CharacterKey_t& key, const std::string& name, bool notice);
    void Add(const CharacterKey_t& key, const std::string& name) override { Add(key, name, false); }
    void Update(const CharacterKey_t& key, const std::string& name, const std::string& note) override;
    void Remove(const CharacterKey_t& key) override;
    void SetNote(const CharacterKey_t& key, const std::string& note);

private:
    WeakPointer<Player_t> owner_;
};

/// Adds the stored character named `name` to `player`'s friend list or (with `ignore`) its ignore
/// list, as each list's AddByName answers; nothing while the player has no such list. Under the
/// player's lock.
void AddToSocialListByName(Player_t& player, const std::string& name, bool ignore);

/// The player's friend list; null before its first spawn. Under the player's lock.
FriendList* GetFriendList(Player_t& player);
/// The player's ignore list; null until it is loaded. Under the player's lock.
IgnoreList* GetIgnoreList(Player_t& player);

/// The live lists as hand-overs see them: a character's entries leave with it, and a visitor's
/// arrive before its first spawn opens them.
class LiveFriendLists final : public PlayerFriendsHost {
public:
    Database::FriendEntries_t ListOf(Player_t& player, bool ignored) override;
    void ReceiveLists(Player_t& player, Database::FriendEntries_t friends, Database::FriendEntries_t ignored) override;
};
