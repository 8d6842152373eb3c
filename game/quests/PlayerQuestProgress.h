#pragma once
// The player's side of quest progress: game events change the progress bytes of the quests a
// player holds through the progress pass, which replicates each change as a player-action
// part, tells the client and hands out the quest items of objectives that became active; and
// whether a player may take a quest. Operations on the player's quest record
// (quests/PlayerQuestState.h), which the player's lock guards.
//
// Lock order: the player's lock, then the quest registry's locks (shared, briefly); never a
// job or the network is waited for while the player's lock is held.
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/SharedPointer.h"
#include "game/quests/QuestObjective.h"
#include "quests/PlayerQuestState.h"

class AtomicPlayerActionPart;
class GeneratedQuest;
struct QuestIdHash;
/// Quest id -> generated id of its unique instance (game/quests/Quest.h).
using UniqueQuestMap_t = std::unordered_map<uint64_t, uint64_t, QuestIdHash>;
class Player_t;
class Quest;
using AtomicPlayerActionParts = std::vector<std::unique_ptr<AtomicPlayerActionPart>>;

namespace PlayerQuestProgress {

/// Accepted-quest states the progress pass reads.
enum EQuestState : uint8_t {
    QuestActive = 0,
    QuestCompleted = 1,
    QuestEnded = 3,
    QuestActiveAgain = 4,
    QuestSharedOpen = 6,
    QuestSharedOpenToo = 7,
    QuestTracked = 9,
};

/// Reasons CanAcceptQuest gives.
enum EAcceptRefusal : int32_t {
    AcceptOk = 0,
    AcceptPrerequisiteMissing = 1,
    AcceptChainTaken = 2,
    AcceptRequirementFailed = 3,
    AcceptFactionRefused = 4,
    AcceptWrongSource = 5,
    AcceptRemoved = 6,
};

/// Called for each objective the pass visits: the objective's progress bytes, the quest entry,
/// the definition, the objective and its current (done, needed). True when it changed the
/// bytes. Runs under the player's lock.
using ProgressCallback = std::function<bool(const SharedPointer<Player_t>& player,
                                            const QuestObjective::ResizeableBuffer& progress, AcceptedQuest_t& entry,
                                            const Quest& quest, const QuestObjective& objective,
                                            QuestObjectiveProgress_t current)>;

/// The generated quest of the player's quest `key`: the copy the entry carries, else the
/// registry's for this server's quests. Null when there is none. Under the player's lock.
const GeneratedQuest* FindGeneratedQuest(const Player_t& player, const QuestID_t& key);
/// The definition of a generated quest; empty when it does not exist.
SharedPointer<const Quest> DefinitionOf(const GeneratedQuest& quest);

/// Applies progress to the player's entry of (`generated`, `sourceId`): walks the definition's
/// objectives that are active and lets `callback` change their bytes; a change is replicated
/// to `parts` (for a visitor), marked for the next save, sent to the client and may hand out
/// quest items of objectives that became active. Returns whether anything changed. Under the
/// player's lock.
bool AddQuestProgress(const SharedPointer<Player_t>& player, const GeneratedQuest& generated, uint64_t sourceId,
                      const SharedPointer<const Quest>& quest, const ProgressCallback& callback,
                      AtomicPlayerActionParts& parts);
/// AddQuestProgress for every entry of the player whose generated quest and definition exist,
/// in key order. Under the player's lock.
void ForEachAcceptedQuest(const SharedPointer<Player_t>& player, const ProgressCallback& callback,
                          AtomicPlayerActionParts& parts);
/// Starts tracking (state 9) a quest the player does not hold when one of its objectives
/// progresses without accepting or while in its area. Under the player's lock.
void UpdateQuestObjectiveProgress(const SharedPointer<Player_t>& player, const GeneratedQuest& generated,
                                  uint64_t sourceId, const Quest& quest, AtomicPlayerActionParts& parts);
/// 0 when the player may take the quest, else an EAcceptRefusal. Under the player's lock.
int32_t CanAcceptQuest(const Player_t& player, const GeneratedQuest& generated, const Quest& quest, uint64_t sourceId);
/// Tells the client the status of a quest the player does not hold, tracks (state 9) or holds
/// open (states 6 and 7); with `dropInvalid`, an open entry the player may no longer take is
/// removed. Under the player's lock.
void SendQuestProgress(const SharedPointer<Player_t>& player, const GeneratedQuest& generated, uint64_t sourceId,
                       bool dropInvalid);
/// The unique-quest index a player's quests are refreshed from: the server's for a player stored
/// here; for a visiting player, its own copy, made of the generated quests it brought along
/// (definition id -> key). Under the player's lock.
SharedPointer<const UniqueQuestMap_t> UniqueQuestIndexOf(const Player_t& player);
/// Tells the client that the unique quest `questId` (generated id, of definition `definitionId`)
/// has become available to the player: only when the player holds no entry of it, the
/// definition is unique, the player's faction may take it, it is not a removed quest with the
/// start flag, and every prerequisite the unique-quest index holds is completed (a prerequisite
/// the player's faction could never take does not hold it back). Under the player's lock.
void SendQuestAvailability(const SharedPointer<Player_t>& player, uint64_t questId, uint64_t definitionId);
/// Adds the quest to the player's completed quests; the first time, also the quests its
/// completion completes, and theirs in turn, each once (breadth first). Under the player's lock.
void MarkQuestCompleted(PlayerQuestState_t& quests, const Quest& quest);
/// Queues the refresh of the NPCs that show quest `questId` to the player (a job that takes
/// the player's lock itself).
void QuestUpdated(const SharedPointer<Player_t>& player, const SharedPointer<const Quest>& quest, uint64_t questId);
/// The body of that job: every live NPC registered for an objective of the quest applies the
/// objective's NPC changes for the player's progress (fresh progress when the player holds no
/// entry), removing one whose condition no longer holds. Takes the player's and each NPC's lock
/// together, one NPC at a time.
void RefreshQuestNpcs(const SharedPointer<Player_t>& player, const SharedPointer<const Quest>& quest, uint64_t questId);

} // namespace PlayerQuestProgress
