#pragma once
// The steps the quest requests share with each other (private to game/quests): the player's
// local quest source, the quests that depend on one, the progress a quest starts with, what a
// hand-in takes, and what a completion changes beside the record. Each states its lock.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "core/SharedPointer.h"
#include "game/quests/QuestRewards.h"
#include "items/InventoryPosition.h"
#include "world/characters/AtomicPlayerActionPart.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"

class GeneratedQuest;
class NPC_t;
class NetworkPacket;
class Quest;

/// The source id under which the player holds this server's quests. Under the player's lock.
uint64_t LocalQuestSourceId(const Player_t& player) REQUIRES_SHARED(PlayerMutex(player));

/// 0 when the player may take or hand in `quest` (of `definition`) under `sourceId`; otherwise
/// the reason it may not (PlayerQuestProgress::CanAcceptQuest). Under the player's lock.
int CheckQuestAvailability(const Player_t& player, const GeneratedQuest& quest, const Quest& definition,
                           uint64_t sourceId) REQUIRES_SHARED(PlayerMutex(player));
/// Has the NPCs that show quest `questId` to the player refreshed, in a job of its own that takes
/// the player's lock (PlayerQuestProgress::QuestUpdated).
void NotifyQuestUpdated(const SharedPointer<Player_t>& player, const SharedPointer<Quest>& definition,
                        uint64_t questId);

/// The generated quests that depend on `generatedId`, each once, breadth-first through the
/// dependency index: those that list it among their pre-quests, then those that link to it.
/// Takes the index's lock shared.
std::vector<uint64_t> QuestDependents(uint64_t generatedId);

/// Whether accepting `quest` hands out `itemId`.
bool QuestGivesItemOnAcceptance(const Quest& quest, uint64_t itemId);
/// The items accepting quest `key` hands out over `progress`, in item-id order: those given
/// always and those with an objective active then. Under the player's lock.
std::vector<uint64_t> ItemsGivenOnAcceptance(const Player_t& player, const SharedPointer<Quest>& quest,
                                             const QuestID_t& key, const std::vector<uint8_t>& progress)
    REQUIRES_SHARED(PlayerMutex(player));

/// What a hand-in takes from the bags: per slot, per item id, the count an objective counted,
/// for the items of objectives that take theirs; and the phase objective the quest ends with.
struct QuestItemTake_t {
    std::map<InventoryPosition_t, std::map<uint64_t, uint16_t>> slots;
    std::set<uint64_t> takenItems;
    uint16_t phaseObjective = 0;
};
/// The items a hand-in of quest `key` takes over `progress`; none when a mandatory objective that
/// is active is not complete. Under the player's lock.
std::optional<QuestItemTake_t> CheckQuestComplete(const Player_t& player, const SharedPointer<Quest>& quest,
                                                  const QuestID_t& key, const std::vector<uint8_t>& progress)
    REQUIRES_SHARED(PlayerMutex(player));
/// Takes what `take` lists, recording the changes. Under the player's lock.
void TakeCountedItems(Player_t& player, const QuestItemTake_t& take, QuestInventoryChange_t& change)
    REQUIRES(PlayerMutex(player));
/// Takes every stack tagged with quest `key` (alone or with an objective). Under the player's lock.
void TakeQuestBoundItems(Player_t& player, const QuestID_t& key, QuestInventoryChange_t& change)
    REQUIRES(PlayerMutex(player));
/// Takes the stacks an abortion of `key` takes: tagged with one of its objectives, or with the
/// quest alone when the quest hands that item out on acceptance. Under the player's lock.
void TakeAbortedQuestItems(Player_t& player, const QuestID_t& key, const Quest& quest, QuestInventoryChange_t& change)
    REQUIRES(PlayerMutex(player));

/// Removes the buffs that quest `key` was the last to hold and that go with it: on completion
/// every such buff limited to quests, on abortion (`abortion`) only those that also ask to go
/// then. Returns their update packets for the observers; their parts go to `parts`. Under the
/// player's lock.
std::vector<SharedPointer<NetworkPacket>> ReleaseQuestBuffs(const SharedPointer<Player_t>& player, const QuestID_t& key,
                                                            bool abortion, AtomicPlayerActionParts& parts)
    REQUIRES(PlayerMutex(*player));

/// Files the quest among the player's completed quests, with the quests it completes too.
/// Under the player's lock.
void AddCompletedQuest(Player_t& player, const Quest& quest) REQUIRES(PlayerMutex(player));

/// Moves the player to the phase the completed quest ends in, when the quest is this server's
/// and its end branch names one. Under the player's lock.
void SwitchEndPhases(const SharedPointer<Player_t>& player, const GeneratedQuest& quest, const Quest& definition,
                     const QuestID_t& key) REQUIRES(PlayerMutex(*player));
/// Re-tests every generated quest for the player and resends the quests that depend on the
/// completed one. Under the player's lock.
void RefreshAfterCompletion(const SharedPointer<Player_t>& player, const QuestID_t& key) REQUIRES(PlayerMutex(*player));
