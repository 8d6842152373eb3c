#pragma once
// The ignore list of a character as the store fills it at load: the stored entries and the
// character they belong to. Held by the player (`Player_t::ignoreListHolder`) under its lock.
#include <cstdint>

#include "core/SharedPointer.h"
#include "records/Friends.h"

class Player_t;

/// The character `player` (held weakly) as the owner of its lists: its id and origin as they
/// are now; the list changes of a visitor go home as one batch of friend actions each.
SharedPointer<Database::FriendListCharacter> MakeFriendListOwner(const SharedPointer<Player_t>& player);

struct PlayerIgnoreList_t {
    /// An empty list of `player` (held weakly), with the id and origin it has now.
    explicit PlayerIgnoreList_t(const SharedPointer<Player_t>& player);

    SharedPointer<Database::FriendListCharacter> owner; // what list.character refers to
    Database::FriendList_t list;
};
