/*
 * Keeps the friend and ignore lists of online players, and tells the owners of open friend lists
 * when a listed character comes, goes or changes level. Opening a list fills two shared maps, the
 * open lists by owner and the watching owners by character, and closing it takes its entries out
 * again; one mutex guards both maps. Edits change the entries in memory first and then go to the
 * store, or to the home server for a visitor. Ignore lists live in the player's own state instead,
 * under the player's lock, and touch neither map.
 */
#include "world/players/Friends.h"

#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/Host.h"
#include "core/Mutex.h"
#include "net/NetworkPacket.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/PacketFactory.h"
#include "net/packets/SocialPackets.h"
#include "records/ClientText.h"
#include "world/npcs/definitions/Species.h"
#include "world/players/Player.h"
#include "world/players/PlayerIgnoreList.h"
#include "world/players/SocialStore.h"

namespace {

// All bits set, so it stays distinct from id 0. An entry with this id is never watched and always
// shows as offline.
constexpr uint64_t kNotHere = ~uint64_t(0);
constexpr int kFriendQueue = 3;
constexpr uint32_t kErrorNoSuchFriend = 58;
constexpr uint32_t kErrorBefriendSelf = 59;
constexpr uint32_t kErrorIgnoreSelf = 60;
constexpr uint8_t kEventFriendOnline = 33;
constexpr uint8_t kEventFriendOffline = 2;
// A note is kept only as the store would keep it: valid client text, and not without end.
constexpr size_t kMaxNoteBytes = 500;

// Callers test a note before they touch the entry, so a refused one leaves memory and store as
// they were.
bool AcceptedNote(const std::string& note) { return Database::IsAcceptablePlayerText(note, kMaxNoteBytes); }

// The open friend lists by owner, and for each character the owners whose open list holds it.
MUTEX g_friendsMutex;
// The shared pointer keeps a list alive until Close takes it out. Having an entry here is what
// counts as being online in this code.
std::map<uint64_t, SharedPointer<FriendList>> g_online GUARDED_BY(g_friendsMutex);
// If owners 7 and 9 both list character 42, this holds 42 -> {7, 9}, whether or not 42 is online.
// Entries come from Open and Add and leave through Unwatch.
std::map<uint64_t, std::set<uint64_t>> g_watchers GUARDED_BY(g_friendsMutex);

// One packet type serves several purposes, told apart by `kind`. Ignore entries pass 0 for id,
// species and level; a level change fills only the id and the level.
SharedPointer<NetworkPacket> FriendData(uint8_t kind, uint64_t id, const CharacterKey_t& key, const std::string& name,
                                        const std::string& note, uint64_t species, uint8_t level) {
    SharedPointer<NetworkPacketFriendData> packet(
        new NetworkPacketFriendData(PacketIds_t{}, {}, NetworkPacketFriendData::kType));
    packet->kind = kind;
    packet->id = id;
    packet->values = key;
    packet->name = name;
    packet->text = note;
    packet->value = species;
    packet->flag = level;
    return SharedPointer<NetworkPacket>(packet);
}

void SendTo(const SharedPointer<Player_t>& player, const SharedPointer<NetworkPacket>& packet) {
    NetworkPacket::Send(packet, SharedPointer<NetworkPeer>(player), kFriendQueue);
}

void SendFriendError(const SharedPointer<Player_t>& player, uint32_t code) {
    SendErrorCode(SharedPointer<NetworkPeer>(player), code, kFriendQueue);
}

// The live owners of open lists that watch `characterId`. Under the friends lock.
std::vector<SharedPointer<Player_t>> WatchersOf(uint64_t characterId);

// Stores one change of a list, or sends it home for a visitor; after the friends lock.
void PersistChange(const SharedPointer<Player_t>& owner, Database::FriendListCharacter& character,
                   const CharacterKey_t& key, const std::string& name, const std::string& note,
                   Database::EFriendOperation operation) {
    // The early return keeps a visitor's change out of this server's store. For a removal, name
    // and note arrive empty and the key alone names the entry.
    if (!character.IsLocal()) {
        character.SendFriendActions({{key, name, note, operation}});
        return;
    }
    Host<SocialStore>::Get().StoreFriendChange(owner->characterId, key, name, note, operation);
}

// Returns owning pointers, so the players stay alive while the caller sends to them. It takes no
// player's lock.
std::vector<SharedPointer<Player_t>> WatchersOf(uint64_t characterId) REQUIRES(g_friendsMutex) {
    std::vector<SharedPointer<Player_t>> out;
    auto watchers = g_watchers.find(characterId);
    if (watchers == g_watchers.end())
        return out;
    for (uint64_t ownerId : watchers->second) {
        auto list = g_online.find(ownerId);
        if (list == g_online.end())
            continue;
        if (SharedPointer<Player_t> owner = list->second->Owner())
            out.push_back(std::move(owner));
    }
    return out;
}

// Takes back one owner's watch; a pair that is not registered is ignored.
void Unwatch(uint64_t characterId, uint64_t ownerId) REQUIRES(g_friendsMutex) {
    auto watchers = g_watchers.find(characterId);
    if (watchers == g_watchers.end())
        return;
    watchers->second.erase(ownerId);
    // An empty set must not stay behind: Open takes the mere presence of a character's key as a
    // sign that somebody watches it.
    if (watchers->second.empty())
        g_watchers.erase(watchers);
}

} // namespace

// The id is copied because Close and NotifyLevel need it even when the owner can no longer be
// reached through `owner_`.
FriendList::FriendList(const SharedPointer<Player_t>& player)
    : owner_(player), ownerId_(player->characterId), character_(MakeFriendListOwner(player)) {
    list_.character = character_;
}

// Call it with the player's lock held; a foreign character gets no list and an empty pointer. The
// friends lock is taken inside the player's lock here, so code holding the friends lock must not
// go on to take a player's lock.
SharedPointer<FriendList> FriendList::Open(const SharedPointer<Player_t>& player) {
    player->GetMutex().AssertHeld();
    if (player->save.foreignCharacter)
        return {};
    SharedPointer<FriendList> list(new FriendList(player));
    // The handed-over entries move into the list before loading, so LoadFriends can see them. The
    // explicit clear is needed because a moved-from map has no guaranteed content.
    list->list_.handedOver = std::move(player->social.handedOverFriends);
    player->social.handedOverFriends.clear();
    // Loading is always tried first. Only when it fails for a player with a home id do the
    // handed-over entries become the list.
    if (!Host<SocialStore>::Get().LoadFriends(list->list_) && player->homeId != Player_t::kNone)
        list->list_.entries.swap(list->list_.handedOver);
    const uint64_t ownerId = list->ownerId_;
    // Taken after the store has been read, so loading does not hold up other lists. One hold
    // covers the online test, the watches and the registration: a friend opening a list at the
    // same moment either is already in `g_online` and shows as online, or comes later and finds
    // this owner among its watchers.
    LOCK guard(g_friendsMutex);
    for (const auto& [key, entry] : list->list_.entries) {
        if (entry.characterId != kNotHere)
            g_watchers[entry.characterId].insert(ownerId);
        const bool online = entry.characterId != kNotHere && g_online.count(entry.characterId);
        SendTo(player, FriendData(online ? kDataOnline : kDataOffline, entry.characterId, key, entry.name, entry.note,
                                  entry.speciesId, entry.level));
    }
    // Skips building the notice when nobody lists this character. Watchers without an open list
    // are passed over by WatchersOf.
    if (g_watchers.count(ownerId)) {
        const auto notice = SharedPointer<NetworkPacket>(NetworkPacketCharacterEvent::Single(kEventFriendOnline, ownerId));
        for (const SharedPointer<Player_t>& watcher : WatchersOf(ownerId))
            SendTo(watcher, notice);
    }
    g_online.emplace(ownerId, list);
    return list;
}

SharedPointer<Player_t> FriendList::Owner() const { return owner_.Lock(); }

// Undoes Open: tells the watchers, withdraws this owner's watches, then drops the registration. A
// second call finds `active_` false and does nothing, so the offline notice goes out once.
void FriendList::Close() {
    LOCK guard(g_friendsMutex);
    if (!active_)
        return;
    // From here on Add registers no further watches, which nothing would withdraw any more.
    active_ = false;
    const auto notice = SharedPointer<NetworkPacket>(NetworkPacketCharacterEvent::Single(kEventFriendOffline, ownerId_));
    for (const SharedPointer<Player_t>& watcher : WatchersOf(ownerId_))
        SendTo(watcher, notice);
    for (const auto& [key, entry] : list_.entries)
        if (entry.characterId != kNotHere)
            Unwatch(entry.characterId, ownerId_);
    // A relogged owner's new list may be registered already: only this one goes.
    auto registered = g_online.find(ownerId_);
    // The erase may release the last reference to this list, so no member may be used after it.
    if (registered != g_online.end() && registered->second.get() == this)
        g_online.erase(registered);
}

// Only sends packets; the entries stored in the watchers' lists are not changed.
void FriendList::NotifyLevel(uint8_t level) {
    LOCK guard(g_friendsMutex);
    const auto notice = FriendData(kDataLevel, ownerId_, {}, "", "", 0, level);
    for (const SharedPointer<Player_t>& watcher : WatchersOf(ownerId_))
        SendTo(watcher, notice);
}

// Online means having a registered friend list, so a foreign character, for whom Open makes none,
// counts as offline.
bool FriendList::IsOnline(uint64_t characterId) {
    LOCK guard(g_friendsMutex);
    return g_online.count(characterId) != 0;
}

// There are two kinds of miss: an empty lookup result ends silently, while a result with the id
// `kNotHere` or of another faction is answered with error 58.
void FriendList::AddByName(const std::string& name) {
    const SharedPointer<Player_t> owner = owner_.Lock();
    if (!owner)
        return;
    const std::optional<Database::FoundPlayer_t> lookedUp = Host<SocialStore>::Get().FindPlayer(name);
    if (!lookedUp)
        return;
    const Database::FoundPlayer_t& found = *lookedUp;
    // Stays empty for a character not found. The test for empty must come before the comparison,
    // since two empty optionals compare equal.
    const std::optional<uint64_t> faction =
        found.characterId == kNotHere ? std::nullopt : Species::GetPlayableFactionId(found.speciesId);
    // The owner's faction is its playable species' (the character context does not carry it yet).
    if (!faction || faction != Species::GetPlayableFactionId(owner->speciesRecord->speciesId)) {
        SendFriendError(owner, kErrorNoSuchFriend);
        return;
    }
    Add(found.characterId, found.key, found.name, found.speciesId, found.level, true);
}

// `notice` decides only whether the owner gets the entry's packet; the list and the store are
// handled the same either way.
void FriendList::Add(uint64_t characterId, const CharacterKey_t& key, const std::string& name, uint64_t speciesId,
                     uint8_t level, bool notice) {
    const SharedPointer<Player_t> owner = owner_.Lock();
    if (!owner)
        return;
    if (characterId == ownerId_) {
        SendFriendError(owner, kErrorBefriendSelf);
        return;
    }
    {
        // The online test and the new watch share one hold, so a friend's login cannot fall
        // between them. The block ends before Persist, keeping store work outside the lock.
        LOCK guard(g_friendsMutex);
        if (notice) {
            const bool online = characterId != kNotHere && g_online.count(characterId);
            SendTo(owner, FriendData(online ? kDataOnline : kDataOffline, characterId, key, name, "", speciesId, level));
        }
        // A key already listed keeps its name, note and id, and gets no second watch.
        auto [entry, inserted] = list_.entries.try_emplace(key);
        if (inserted) {
            entry->second = Database::FriendEntry_t{name, "", characterId, speciesId, level};
            if (characterId != kNotHere && active_)
                g_watchers[characterId].insert(ownerId_);
        }
    }
    Persist(key, name, "", Database::EFriendOperation::AddFriend);
}

// For a friend known by key and name alone: without an id there is no watch, and species and level
// are stored as 0.
void FriendList::Add(const CharacterKey_t& key, const std::string& name) {
    Add(kNotHere, key, name, 0, 0, false);
}

void FriendList::Remove(const CharacterKey_t& key) {
    auto entry = list_.entries.find(key);
    if (entry == list_.entries.end() || !owner_.Lock())
        return;
    // The watch is withdrawn before the erase because the id is read from the entry.
    if (entry->second.characterId != kNotHere) {
        LOCK guard(g_friendsMutex);
        Unwatch(entry->second.characterId, ownerId_);
    }
    list_.entries.erase(entry);
    Persist(key, "", "", Database::EFriendOperation::RemoveFriend);
}

// An unknown key, an owner who is gone or a refused note ends it without an answer. The update
// carries name and note together, so the current name is passed along.
void FriendList::SetNote(const CharacterKey_t& key, const std::string& note) {
    auto entry = list_.entries.find(key);
    if (entry == list_.entries.end() || !owner_.Lock() || !AcceptedNote(note))
        return;
    entry->second.note = note;
    Persist(key, entry->second.name, note, Database::EFriendOperation::UpdateFriend);
}

// Both values are checked before either is assigned, so a bad name cannot leave a new note behind.
void FriendList::Update(const CharacterKey_t& key, const std::string& name, const std::string& note) {
    auto entry = list_.entries.find(key);
    if (entry == list_.entries.end() || !owner_.Lock() || !AcceptedNote(note) || !Database::IsValidCharacterName(name))
        return;
    entry->second.name = name;
    entry->second.note = note;
    Persist(key, name, note, Database::EFriendOperation::UpdateFriend);
}

void FriendList::Persist(const CharacterKey_t& key, const std::string& name, const std::string& note,
                         Database::EFriendOperation operation) {
    if (const SharedPointer<Player_t> owner = owner_.Lock())
        PersistChange(owner, *character_, key, name, note, operation);
}

// --- ignore list ------------------------------------------------------------------------------

namespace {
// The loaded ignore list of a live owner, or null.
PlayerIgnoreList_t* LoadedIgnores(const SharedPointer<Player_t>& owner) {
    if (!owner)
        return nullptr;
    // Nearly all IgnoreList methods come through here, so this is where they require the owner's
    // lock. The returned raw pointer is good only while that lock is held.
    owner->GetMutex().AssertHeld();
    return owner->social.ignoreListHolder.get();
}
} // namespace

// Holds no entries itself: each call looks up the owner's current list, so one put in place later
// by ReceiveLists is picked up.
IgnoreList::IgnoreList(const SharedPointer<Player_t>& player) : owner_(player) {}

void IgnoreList::SendAll() {
    const SharedPointer<Player_t> owner = owner_.Lock();
    if (PlayerIgnoreList_t* ignores = LoadedIgnores(owner))
        for (const auto& [key, entry] : ignores->list.entries)
            SendTo(owner, FriendData(FriendList::kDataIgnored, 0, key, entry.name, entry.note, 0, 0));
}

void IgnoreList::AddByName(const std::string& name) {
    const SharedPointer<Player_t> owner = owner_.Lock();
    if (!LoadedIgnores(owner))
        return;
    const std::optional<Database::FoundPlayer_t> found = Host<SocialStore>::Get().FindPlayer(name);
    // Unlike a friend request, a miss here gets no error code, and no faction is compared. A
    // handed-over character is refused as well.
    if (!found || found->characterId == kNotHere || found->handedOver)
        return;
    Add(found->key, found->name, true);
}

void IgnoreList::Add(const CharacterKey_t& key, const std::string& name, bool notice) {
    const SharedPointer<Player_t> owner = owner_.Lock();
    PlayerIgnoreList_t* ignores = LoadedIgnores(owner);
    if (!ignores)
        return;
    // Compared by key, as no character id is passed in.
    if (key == owner->characterKey) {
        SendFriendError(owner, kErrorIgnoreSelf);
        return;
    }
    if (notice)
        SendTo(owner, FriendData(FriendList::kDataIgnored, 0, key, name, "", 0, 0));
    // Ignored characters are not watched, so the id is left as `kNotHere`. An existing entry keeps
    // its note.
    ignores->list.entries.try_emplace(key, Database::FriendEntry_t{name, "", kNotHere, 0, 0});
    PersistChange(owner, *ignores->owner, key, name, "", Database::EFriendOperation::AddIgnore);
}

void IgnoreList::Update(const CharacterKey_t& key, const std::string& name, const std::string& note) {
    const SharedPointer<Player_t> owner = owner_.Lock();
    PlayerIgnoreList_t* ignores = LoadedIgnores(owner);
    if (!ignores || !AcceptedNote(note) || !Database::IsValidCharacterName(name))
        return;
    auto entry = ignores->list.entries.find(key);
    if (entry == ignores->list.entries.end())
        return;
    entry->second.name = name;
    entry->second.note = note;
    PersistChange(owner, *ignores->owner, key, name, note, Database::EFriendOperation::UpdateIgnore);
}

void IgnoreList::SetNote(const CharacterKey_t& key, const std::string& note) {
    const SharedPointer<Player_t> owner = owner_.Lock();
    PlayerIgnoreList_t* ignores = LoadedIgnores(owner);
    if (!ignores || !AcceptedNote(note))
        return;
    auto entry = ignores->list.entries.find(key);
    if (entry == ignores->list.entries.end())
        return;
    entry->second.note = note;
    PersistChange(owner, *ignores->owner, key, entry->second.name, note, Database::EFriendOperation::UpdateIgnore);
}

void IgnoreList::Remove(const CharacterKey_t& key) {
    const SharedPointer<Player_t> owner = owner_.Lock();
    PlayerIgnoreList_t* ignores = LoadedIgnores(owner);
    // `erase` returns the number removed, so a key that was not listed persists nothing.
    if (!ignores || !ignores->list.entries.erase(key))
        return;
    PersistChange(owner, *ignores->owner, key, "", "", Database::EFriendOperation::RemoveIgnore);
}

// --- hand-overs -------------------------------------------------------------------------------

Database::FriendEntries_t LiveFriendLists::ListOf(Player_t& player, bool ignored) {
    player.GetMutex().AssertHeld();
    if (ignored)
        return player.social.ignoreListHolder ? player.social.ignoreListHolder->list.entries : Database::FriendEntries_t{};
    // An open list is the current state. Without one, the answer is the friends still waiting for
    // Open, which empties that field when it takes them.
    if (const auto* list = dynamic_cast<const FriendList*>(player.social.friendList.get()))
        return list->Entries();
    return player.social.handedOverFriends;
}

// Friends are only parked until the next Open; a list already open is not changed. The ignore
// entries replace the current ones at once.
void LiveFriendLists::ReceiveLists(Player_t& player, Database::FriendEntries_t friends, Database::FriendEntries_t ignored) {
    player.GetMutex().AssertHeld();
    player.social.handedOverFriends = std::move(friends);
    // The holder is created on demand, but not for a foreign character; if none exists afterwards,
    // the ignore entries are dropped.
    if (!player.social.ignoreListHolder && !player.save.foreignCharacter)
        if (const SharedPointer<Player_t> self = player.SharedFromThis())
            player.social.ignoreListHolder = SharedPointer<PlayerIgnoreList_t>(new PlayerIgnoreList_t(self));
    if (player.social.ignoreListHolder)
        player.social.ignoreListHolder->list.entries = std::move(ignored);
}

// Needs the player's lock, which both getters assert. Nothing happens when the wanted list is not
// there.
void AddToSocialListByName(Player_t& player, const std::string& name, bool ignore) {
    if (!ignore) {
        if (FriendList* friends = GetFriendList(player))
            friends->AddByName(name);
    } else if (IgnoreList* ignores = GetIgnoreList(player)) {
        ignores->AddByName(name);
    }
}

// Null when there is no list or the object is of another type. The pointer is not owning, so use
// it only under the player's lock.
FriendList* GetFriendList(Player_t& player) {
    player.GetMutex().AssertHeld();
    return dynamic_cast<FriendList*>(player.social.friendList.get());
}

IgnoreList* GetIgnoreList(Player_t& player) {
    player.GetMutex().AssertHeld();
    return dynamic_cast<IgnoreList*>(player.social.ignoreList.get());
}
