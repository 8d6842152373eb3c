#pragma once
// A player's social state: its party, its secondary group and its friend and ignore lists.
// Held by the player as one record (`Player_t::social`) and guarded by the player's lock.
#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "core/Vector.h"
#include "records/Friends.h"

#include "core/SharedPointer.h"
#include "world/players/PlayerRecords.h"
#include "world/players/SocialServerLogin.h"

class Party;
struct PlayerIgnoreList_t;

/// A group of players beside the party. This server knows a group by its id alone (the group's
/// first word): no line or packet reaches its members from here.
struct SecondaryGroup_t {
    uint64_t id = 0;
};

/// A player's friend list or ignore list as atomic player actions change it: on the home server
/// each change is stored in the friends or ignore table (world/players/Friends.h implements
/// both). Called under the player's lock.
class SocialList_t {
public:
    virtual ~SocialList_t() = default;
    virtual void Add(const CharacterKey_t& key, const std::string& name) = 0;
    virtual void Update(const CharacterKey_t& key, const std::string& name, const std::string& note) = 0;
    virtual void Remove(const CharacterKey_t& key) = 0;
};

/// A village teleporter: its location and the block position of its model.
using TeleporterKey_t = std::pair<SpaceLocationKey, VECTOR3<int64_t>>;

/// The social record of a player.
struct PlayerSocial_t {
    static constexpr uint64_t kNoInviter = ~uint64_t(0);
    SharedPointer<Party> party;                     // empty when the character is in no party
    SharedPointer<Party> invitation;                // the party whose invitation waits for an answer
    uint64_t inviter = kNoInviter;                  // who sent it; all ones: no invitation is pending
    SharedPointer<SecondaryGroup_t> secondaryGroup; // empty: the player is in none
    SharedPointer<SocialList_t> friendList;         // a FriendList from the first spawn on
    Database::FriendEntries_t handedOverFriends;    // a visitor's friends until its first spawn
    SharedPointer<SocialList_t> ignoreList;         // empty until loaded
    SharedPointer<PlayerIgnoreList_t> ignoreListHolder; // set up by the first load of a character of this account
    bool markersOpened = false;   // the character's markers are in the process-wide marker cache
    bool favoritesLoaded = false; // the favourite planets were read and sent since the login
    std::set<TeleporterKey_t> activatedTeleporters; // this player object's, rebuilt on entering a location
    // The character's presence on the social server (world/players/SocialServerLogin.h); empty
    // offline, before the client asked for it, and once the player left or moved to another server.
    SharedPointer<SocialServerLogin_t> serverLogin;
};
