#pragma once
// What a player's quest requests (the quest packets, the administrators' /quest) ask of the quest
// runtime, which game/quests installs. Each operation is safe from any worker thread.
#include <cstdint>
#include <unordered_map>

#include "core/SharedPointer.h"
#include "quests/PlayerQuestState.h"

class Lockable;
class Player_t;

/// The reward choices of a completion: reward group index -> chosen position in the group.
using QuestRewardChoices_t = std::unordered_map<uint64_t, uint64_t>;

class QuestRequestHost {
public:
    virtual ~QuestRequestHost() = default;
    /// Sends the player the description of quest `key` and of the quests it references and that
    /// depend on it (type 49); nothing for a quest it cannot resolve. Under the player's lock.
    virtual void SendQuestInfo(const SharedPointer<Player_t>& player, const QuestID_t& key) = 0;
    /// Accepts quest `key` for the player (`shared`: a quest a party member shared). Refusals are
    /// silent but for quest items without room (error code 1100). `lock` holds the player's lock
    /// and is released before the inventory update is sent.
    virtual void AcceptQuest(const SharedPointer<Player_t>& player, const QuestID_t& key, Lockable& lock,
                             bool shared) = 0;
    /// Takes the accepted quest `key` away with its quest items, scenario instances and the buffs
    /// it alone held; `force` aborts also a quest that cannot be aborted. `lock` holds the
    /// player's lock and is released before the updates are sent.
    virtual void AbortQuest(const SharedPointer<Player_t>& player, const QuestID_t& key, Lockable& lock,
                            bool force) = 0;
    /// Switches the display state of the accepted quest `key` (0 <-> 4, 6 <-> 7) and confirms it
    /// (type 74); another state changes and answers nothing. Under the player's lock.
    virtual void SwitchDisplayState(const SharedPointer<Player_t>& player, const QuestID_t& key) = 0;
    /// Offers quest `key` to the player's party members; the sharer hears each member's outcome.
    /// `lock` holds the sharer's lock and is released before any member's lock is taken.
    virtual void ShareQuest(const SharedPointer<Player_t>& player, const QuestID_t& key, Lockable& lock) = 0;
    /// Hands quest `key` in with the reward `choices`; `completionValue` all ones for none. A
    /// refused or failed completion changes nothing and answers nothing. The caller holds no lock
    /// of the player.
    virtual void CompleteQuest(const SharedPointer<Player_t>& player, const QuestID_t& key, uint64_t completionValue,
                               const QuestRewardChoices_t& choices) = 0;
};
