#pragma once
// A player's social state: its party, its secondary group and its friend and ignore lists.
// Held by the player as one record (`Player_t::social`) and guarded by the player's lock.
#include <cstdint>
#include <string>

#include "core/SharedPointer.h"
#include "world/players/PlayerRecords.h"

class Party;
struct PlayerIgnoreList_t;

/// A group of players beside the party; its first word is its id.
// Stand-in (subsystem 7): a group is its id until secondary groups are built.
struct SecondaryGroup_t {
    uint64_t id = 0;
};

/// A player's friend list or ignore list as atomic player actions change it: on the home server
/// each change is stored in the friends or ignore table. Called under the player's lock.
// Stand-in (subsystem 7): the interface the friend and ignore lists fill in; a player has no
// list until they are built, so friend parts fail.
class SocialList_t {
public:
    virtual ~SocialList_t() = default;
    virtual void Add(const CharacterKey_t& key, const std::string& name) = 0;
    virtual void Edit(const CharacterKey_t& key, const std::string& name, const std::string& note) = 0;
    virtual void Remove(const CharacterKey_t& key) = 0;
};

/// The social record of a player.
struct PlayerSocial_t {
    SharedPointer<Party> party;                     // empty when the character is in no party
    SharedPointer<SecondaryGroup_t> secondaryGroup; // empty: the player is in none
    SharedPointer<SocialList_t> friendList;         // empty until loaded
    SharedPointer<SocialList_t> ignoreList;         // empty until loaded
    SharedPointer<PlayerIgnoreList_t> ignoreListHolder; // set up by the first load of a character of this account
};
