#pragma once
// Friend and ignore lists as the social code keeps them and the store fills them: one entry per
// listed character key, with the listed character's name as last stored and the owner's note.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/SharedPointer.h"
#include "records/CharacterKey.h"

namespace Database {

/// One entry of a friend or ignore list.
struct FriendEntry_t {
    std::string name;                  // the listed character's name
    std::string note;                  // the owner's note
    uint64_t characterId = ~uint64_t{0};  // its id on this server; all ones until resolved
    uint64_t speciesId = 0;            // friend lists only
    uint8_t level = 0;                 // friend lists only
};
using FriendEntries_t = std::map<CharacterKey_t, FriendEntry_t>;

/// The operations of a friend action (the atomic player-action part of type 12).
enum class EFriendOperation : uint8_t {
    AddFriend = 0,
    AddIgnore = 1,
    UpdateFriend = 2,
    UpdateIgnore = 3,
    RemoveFriend = 4,
    RemoveIgnore = 5,
};

/// One change of a list sent to the home server of a character that plays here.
struct FriendAction_t {
    CharacterKey_t key{};
    std::string name;
    std::string note;
    EFriendOperation operation = EFriendOperation::UpdateFriend;
};

/// What the list functions use of the character a list belongs to; implemented by the live
/// character of the social code.
class FriendListCharacter {
public:
    virtual ~FriendListCharacter() = default;
    /// The character's id (its "players.db" row id on this server).
    virtual uint64_t GetCharacterId() const = 0;
    /// True for a character of this server, false for one handed over from another server.
    virtual bool IsLocal() const = 0;
    /// Sends `actions` as one batch to the character's home server. Called with no database
    /// lock held.
    virtual void SendFriendActions(std::vector<FriendAction_t> actions) = 0;
};

/// A character's friend or ignore list. The social code serialises every use of one list.
struct FriendList_t {
    WeakPointer<FriendListCharacter> character;
    FriendEntries_t entries;
    /// The entries that came with a character handed over from another server; the friend
    /// refresh takes them over.
    FriendEntries_t handedOver;
};

/// What a name lookup finds.
struct FoundPlayer_t {
    uint64_t characterId = ~uint64_t{0};  // all ones when nothing was found
    CharacterKey_t key{};
    std::string name;                     // as stored (not folded); empty when nothing was found
    bool handedOver = false;              // bit 8 of "players.db" column 5
    uint8_t level = 0;
    uint64_t speciesId = 0;
};

}  // namespace Database
