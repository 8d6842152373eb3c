/*
 * Runs game events through the progress bytes of a player's accepted quests and works out which
 * quests the player may take. AddQuestProgress is the centre: it starts tracking where needed,
 * evaluates the quest, lets the callback change bytes, evaluates again, and from the difference
 * feeds the replication parts, the client, the phases, the quest items and the NPCs.
 * CanAcceptQuest is the one source of refusal reasons, which SendQuestProgress turns into status
 * codes for quests that are only offered or tracked. Nearly everything works on the player's quest
 * state with the player's lock already held; RefreshQuestNpcs instead runs as a job and takes the
 * locks itself.
 */
#include "game/quests/PlayerQuestProgress.h"

#include <algorithm>
#include <deque>
#include <set>

#include "core/JobManager.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestProgressView.h"
#include "game/quests/QuestRegistry.h"
#include "items/InstanceData.h"
#include "items/ItemDefinitions.h"
#include "items/ItemHandle.h"
#include "net/NetworkPacket.h"
#include "net/packets/QuestPackets.h"
#include "quests/GeneratedQuest.h"
#include "world/npcs/Npc.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Player.h"
#include "world/players/PlayerPackets.h"

namespace PlayerQuestProgress {

namespace {

constexpr int kQuestQueue = 2;
// As a source id this marks quests that belong to no server's numbering: CanAcceptQuest takes a
// unique quest under this source alone.
constexpr uint64_t kAllOnes = ~uint64_t(0);

// Status codes of a quest the player does not hold or only tracks.
constexpr uint64_t kStatusStartable = 2, kStatusStartableTracked = 11;
constexpr uint64_t kStatusOpen = 3, kStatusOpenTracked = 10;
constexpr uint64_t kStatusRefused = 5, kStatusRefusedTracked = 9, kStatusChainTaken = 13;
constexpr uint64_t kStatusNeedsOthers = 8, kStatusNeedsOthersTracked = 12;

// States whose bytes the pass may change. Completed (1) and ended (3) are left out, so later
// events leave the bytes of such entries as they are.
bool Progresses(uint8_t state) {
    return state == QuestActive || state == QuestActiveAgain || state == QuestSharedOpen ||
           state == QuestSharedOpenToo || state == QuestTracked;
}
// Tells a quest the player has really taken from one merely offered or tracked. The answer picks
// how objectives are tested for being active and which packet reports a change.
bool Strict(uint8_t state) { return state == QuestActive || state == QuestActiveAgain; }

void Send(const SharedPointer<Player_t>& player, const SharedPointer<NetworkPacket>& packet) {
    NetworkPacket::Send(packet, SharedPointer<NetworkPeer>(player), kQuestQueue);
}

// The active objectives of a view, by index (strict: quest in an active state).
std::vector<bool> ActiveObjectives(const Quest& quest, const QuestProgressView_t& view, bool strict) {
    std::vector<bool> active(quest.objectives.size());
    for (size_t i = 0; i < quest.objectives.size(); ++i)
        active[i] = quest.objectives[i]->IsActive(view, strict);
    return active;
}

// Quest items of objectives that became active: one tagged item each, what fits.
void HandOutQuestItems(const SharedPointer<Player_t>& player, const Quest& quest, const QuestID_t& key,
                       const std::vector<bool>& before, const std::vector<bool>& after, AtomicPlayerActionParts& parts)
    REQUIRES(player->GetMutex()) {
    Player_t::ChangedSlots changed;
    Player_t::InventoryOriginals originals;
    for (const Quest::ItemGrant_t& grant : quest.itemGrants) {
        if (grant.flag)
            continue;
        // The grant counts as active when at least one of its objectives is. With objectives 1 and
        // 2, going from 1 active to 2 active gives true and true, so no second item is handed out.
        // The size checks cover a grant that names an objective the definition does not have.
        bool wasActive = false, isActive = false;
        for (const uint16_t objective : grant.objectives) {
            wasActive |= objective < before.size() && before[objective];
            isActive |= objective < after.size() && after[objective];
        }
        if (wasActive || !isActive)
            continue;
        // The tag ties the item to this quest key, source included, so the same generated id from
        // two servers gives two different tags.
        InventoryItem_t::DataList tag;
        tag.push_back(std::make_unique<InventoryItemQuestID>(key.questId, key.sourceId));
        InventoryItem_t stack{grant.itemId, InventoryItem_t::SerializeData(tag), 0, 1, ItemManager::GetItem(grant.itemId)};
        player->PlaceItemInInventory(stack, changed, &originals);
    }
    if (changed.empty())
        return;
    // Only a player whose home is elsewhere needs the slot changes as parts; they go in with the
    // caller's other parts.
    if (player->homeId != Player_t::kNone)
        player->MakeSetItemActions(parts, changed);
    // The player's lock is held here, so the inventory update is left to a job. The lambda holds
    // its own player reference and a copy of the slots, because both locals are gone by the time
    // it runs.
    JobManager::AddNewJob(EQueuePriority::Normal, SharedPointer<QueueJob>(new QueueJobLambda([player, changed] {
                              Player_t::SendInventoryUpdate(player, changed, true);
                          })));
}

// A completed phase-transition objective moves the player on from the quest phase it stands in:
// the phases are the generated quest's object ids, in order, the first one the quest starts in.
// Optional objectives and parts of a combined objective move nobody.
void SwitchObjectivePhases(const SharedPointer<Player_t>& player, const GeneratedQuest& generated, const Quest& quest,
                           const QuestProgressView_t& view) REQUIRES(player->GetMutex()) {
    const std::vector<uint64_t>& phases = generated.objectIds;
    // Index of the phase the walk has reached, starting at the first. If the first qualifying
    // objective leads to phase 1 and the next to phase 2, the player is switched 0 to 1 and then 1
    // to 2.
    uint64_t current = 0;
    for (size_t i = 0; i < quest.objectives.size() && i < view.objectiveProgress.size(); ++i) {
        const QuestObjective& objective = *quest.objectives[i];
        // The mask keeps three bits and the comparison wants exactly one of them: an objective
        // with the transition bit alone passes, while one that is also optional gives a different
        // value and is skipped.
        if ((objective.flags & (ObjectivePhaseTransition | ObjectiveOptional | ObjectiveCombinedPart)) !=
            ObjectivePhaseTransition)
            continue;
        const auto [done, needed] = view.objectiveProgress[i];
        if (!objective.IsActive(view, true) || done < needed)
            continue;
        const uint64_t next = Quest::GetPhase(view, uint16_t(i));
        // A phase number past the list is skipped and leaves the current index alone, so the next
        // switch still starts from the last phase really entered.
        if (next >= phases.size() || current >= phases.size())
            continue;
        // The delay is packed into 16 bits of the flags, giving 0 to 65535; the mask cuts off
        // whatever flag bits lie above it.
        const uint32_t delay = uint32_t((objective.flags >> kObjectivePhaseTransitionDelayShift) & 0xFFFF);
        Player_t::ChangePhase(player, phases[current], phases[next], delay);
        current = next;
    }
}

} // namespace

// The result is a borrowed pointer into the entry, the player's own quests or the registry. Use it
// under the same hold of the lock, and not after erasing the entry it came from.
const GeneratedQuest* FindGeneratedQuest(const Player_t& player, const QuestID_t& key) {
    player.GetMutex().AssertHeld();
    const PlayerQuestState_t& quests = *player.questState;
    // The entry's own copy wins for every source, even for this server's quests, so a held quest
    // keeps the form it carries.
    if (const AcceptedQuest_t* entry = quests.FindAcceptedQuest(key); entry && entry->generatedQuest)
        return entry->generatedQuest.get();
    if (key.sourceId == quests.GetQuestSourceId())
        return Quest::GetGeneratedQuest(key.questId);
    if (key.sourceId == kAllOnes) {
        if (const auto own = quests.generatedQuests.find(key.questId); own != quests.generatedQuests.end() && own->second)
            return own->second.get();
        return Quest::GetGeneratedQuest(key.questId);
    }
    // A key of another server can be resolved only through the copy in its entry; without one,
    // callers skip the quest or treat it as missing.
    return nullptr;
}

SharedPointer<const Quest> DefinitionOf(const GeneratedQuest& quest) {
    return SharedPointer<const Quest>(Quest::GetQuest(quest.questId));
}

bool AddQuestProgress(const SharedPointer<Player_t>& player, const GeneratedQuest& generated, uint64_t sourceId,
                      const SharedPointer<const Quest>& quest, const ProgressCallback& callback,
                      AtomicPlayerActionParts& parts) {
    player->GetMutex().AssertHeld();
    if (!quest)
        return false;
    // Tracking comes before the lookup, so that an entry created here is found below and the same
    // event already counts towards it.
    UpdateQuestObjectiveProgress(player, generated, sourceId, *quest, parts);
    PlayerQuestState_t& quests = *player->questState;
    const QuestID_t key{generated.generatedId, sourceId};
    AcceptedQuest_t* entry = quests.FindAcceptedQuest(key);
    if (!entry || !Progresses(entry->GetState()))
        return false;
    // Read once, before the callbacks, which receive the entry and may change it. Both activity
    // lists and the choice of packet must rest on the same reading.
    const bool strict = Strict(entry->GetState());
    // Bytes of another size than the definition's (an older definition, a hand-over) are fitted
    // first, so that no objective reads or writes past them.
    bool changed = quest->FitProgress(entry->progress);

    // The activity before the callbacks decides which objectives are visited. If objective 1
    // becomes active only because this event finishes objective 0, it is not visited in this pass,
    // so one event does not count for both.
    const QuestProgressView_t before = Quest::EvaluateProgress(*player, quest, key, entry->progress);
    const std::vector<bool> activeBefore = ActiveObjectives(*quest, before, strict);
    bool reported = false;
    std::vector<uint64_t> offsets = quest->ProgressOffsets(entry->progress);
    for (size_t i = 0; i < quest->objectives.size(); ++i) {
        if (!activeBefore[i])
            continue;
        const QuestObjective& objective = *quest->objectives[i];
        // An objective that passes only the loose test is handed over as 0 of 1 instead of the
        // view's numbers, so the callback sees it as not yet done.
        const QuestObjectiveProgress_t current =
            objective.IsActive(before, true) ? before.objectiveProgress[i] : QuestObjectiveProgress_t{0, 1};
        const size_t size = entry->progress.size();
        // The compound assignment calls the callback each time, even once a change is known; a
        // short-circuiting or would leave the remaining objectives unvisited.
        reported |= callback(player, {offsets[i], &entry->progress}, *entry, *quest, objective, current);
        // A list kind that grew its part moves every later part: the offsets are taken afresh.
        if (entry->progress.size() != size)
            offsets = quest->ProgressOffsets(entry->progress);
    }
    // Evaluated again because the bytes may have changed. Phases are switched before the early
    // return below, so a finished transition objective is acted on even when no callback reports a
    // change.
    const QuestProgressView_t after = Quest::EvaluateProgress(*player, quest, key, entry->progress);
    if (sourceId == quests.GetQuestSourceId())
        SwitchObjectivePhases(player, generated, *quest, after);
    // Bytes that were only refitted count as a change too, since the stored and replicated copies
    // would otherwise keep the old size.
    if (!reported && !changed)
        return false;

    if (player->homeId != Player_t::kNone)
        parts.push_back(std::make_unique<PlayerActionSetQuestProgress>(key, entry->state, entry->progress, nullptr));
    quests.changedQuests.insert(key);
    // A taken quest is sent with its raw state and bytes. A tracked or open one goes through
    // SendQuestProgress, which translates it into a status code; passing false keeps that call
    // from erasing the entry in the middle of the pass.
    if (strict)
        Send(player, CreateQuestProgressPacket(player, key.questId, key.sourceId, entry->state, entry->progress));
    else
        SendQuestProgress(player, generated, sourceId, false);
    if (sourceId == quests.GetQuestSourceId())
        QuestUpdated(player, quest, key.questId);
    // Compares the activity from before the callbacks with that after them, both by the same
    // strictness; otherwise an objective could seem newly active merely because the test differed.
    HandOutQuestItems(player, *quest, key, activeBefore, ActiveObjectives(*quest, after, strict), parts);
    return true;
}

void ForEachAcceptedQuest(const SharedPointer<Player_t>& player, const ProgressCallback& callback,
                          AtomicPlayerActionParts& parts) {
    player->GetMutex().AssertHeld();
    // The keys first: the pass may add entries (tracking) while it walks.
    std::vector<QuestID_t> keys;
    for (const auto& [key, entry] : player->questState->acceptedQuests)
        keys.push_back(key);
    // An entry whose generated quest or definition cannot be found is passed over, not removed,
    // and keeps its bytes.
    for (const QuestID_t& key : keys) {
        const GeneratedQuest* generated = FindGeneratedQuest(*player, key);
        if (!generated)
            continue;
        const SharedPointer<const Quest> quest = DefinitionOf(*generated);
        if (quest)
            AddQuestProgress(player, *generated, key.sourceId, quest, callback, parts);
    }
}

void UpdateQuestObjectiveProgress(const SharedPointer<Player_t>& player, const GeneratedQuest& generated,
                                  uint64_t sourceId, const Quest& quest, AtomicPlayerActionParts& parts) {
    player->GetMutex().AssertHeld();
    // One objective with either flag is enough to track the whole quest.
    const bool tracks = std::any_of(quest.objectives.begin(), quest.objectives.end(), [](const QuestObjective* o) {
        return (o->flags & (ObjectiveProgressWithoutAccepting | ObjectiveProgressWhileInArea)) != 0;
    });
    const QuestID_t key{generated.generatedId, sourceId};
    PlayerQuestState_t& quests = *player->questState;
    // An entry in any state prevents tracking, so a completed or ended quest is not started over
    // by a later event.
    if (!tracks || quests.FindAcceptedQuest(key))
        return;
    AcceptedQuest_t entry;
    entry.key = key;
    entry.state = QuestTracked;
    entry.progress = quest.InitialProgress();
    // Copied before the entry is moved into the map, because the replication part below still
    // needs the bytes.
    const std::vector<uint8_t> progress = entry.progress;
    // Must come before the send, which looks the entry up to choose the tracked code and attach
    // its bytes.
    quests.InsertAcceptedQuest(key, std::move(entry));
    SendQuestProgress(player, generated, sourceId, false);
    if (player->homeId != Player_t::kNone)
        parts.push_back(std::make_unique<PlayerActionSetQuestProgress>(key, QuestTracked, progress, nullptr));
}

// The checks run in a fixed order and the first failure is returned: removal, source, faction,
// prerequisites, chain, link requirements. SendQuestProgress treats some reasons differently, so
// changing the order can change what the client is told and which open entries are dropped.
int32_t CanAcceptQuest(const Player_t& player, const GeneratedQuest& generated, const Quest& quest, uint64_t sourceId) {
    player.GetMutex().AssertHeld();
    const PlayerQuestState_t& quests = *player.questState;
    const uint64_t own = quests.GetQuestSourceId();
    // Unique quests are taken only under the all-ones source, others only under the player's
    // current quest source. A unique quest asked for under a server's source therefore gives
    // AcceptWrongSource.
    if (quest.unique) {
        if (quest.removed)
            return AcceptRemoved;
        if (sourceId != kAllOnes)
            return AcceptWrongSource;
    } else if (sourceId != own) {
        return AcceptWrongSource;
    }
    const uint64_t faction = player.GetFactionId();
    if (!quest.CheckFaction(faction))
        return AcceptFactionRefused;

    for (const uint64_t pre : generated.preQuests) {
        // Prerequisites are looked up under the same source as the quest itself. One without a
        // generated quest refuses at once, even if the definition lists it as optional.
        const GeneratedQuest* required = FindGeneratedQuest(player, {pre, sourceId});
        if (!required)
            return AcceptPrerequisiteMissing;
        const AcceptedQuest_t* held = quests.FindAcceptedQuest({pre, sourceId});
        const auto listed = quest.requiredQuests.find(required->questId);
        // An optional prerequisite need not be completed, but it blocks while the player is in the
        // middle of it. Not held, open, tracked or completed, it lets the quest through.
        if (listed != quest.requiredQuests.end() && listed->second.optional) {
            if (held && Strict(held->GetState()))
                return AcceptPrerequisiteMissing;
            continue;
        }
        // Completion alone is not enough: the branch the player ended on must be among those
        // listed. With branches 1 and 2 listed, a prerequisite completed on branch 3 does not
        // count.
        const bool done = held && held->GetState() == QuestCompleted && listed != quest.requiredQuests.end() &&
                          listed->second.decisionBranches.contains(held->GetDecisionBranch());
        // A prerequisite the player's faction could never take does not hold it back.
        const SharedPointer<const Quest> requiredDefinition = DefinitionOf(*required);
        if (!done && !(requiredDefinition && !requiredDefinition->CheckFaction(faction)))
            return AcceptPrerequisiteMissing;
    }

    if (sourceId == own) {
        // The chain: every quest linked to this one, breadth first; holding any of them (not
        // only offered or tracked) takes the chain.
        std::set<uint64_t> seen{generated.generatedId};
        std::deque<uint64_t> open{generated.generatedId};
        QuestRegistry::Tables_t& tables = QuestRegistry::Tables();
        // Held for the whole walk, since it reads the link lists in place. The player's lock is
        // already held, which keeps the order of player first, registry second.
        SHAREDLOCK links(tables.linkLock);
        while (!open.empty()) {
            const uint64_t at = open.front();
            open.pop_front();
            // The quest itself is left out, so that holding it does not report its own chain as
            // taken.
            if (at != generated.generatedId)
                if (const AcceptedQuest_t* held = quests.FindAcceptedQuest({at, sourceId});
                    held && held->GetState() != QuestSharedOpen && held->GetState() != QuestSharedOpenToo &&
                    held->GetState() != QuestTracked)
                    return AcceptChainTaken;
            const auto linked = tables.links.find(at);
            if (linked == tables.links.end())
                continue;
            // Both directions are followed, so the whole connected group is reached: if 2 follows
            // 1 and 3 also links to 2, a walk from 1 finds 2 and then 3. The seen set lets each
            // quest in once, which ends the walk when links form a loop.
            for (const auto* list : {&linked->second.followers, &linked->second.linkers})
                for (const GeneratedQuest* next : *list)
                    if (next && seen.insert(next->generatedId).second)
                        open.push_back(next->generatedId);
        }
    }

    // A quest already taken, completed or open is not measured against the link requirements
    // below. Tracked and ended entries are, and the checks above apply to held quests as well.
    if (const AcceptedQuest_t* held = quests.FindAcceptedQuest({generated.generatedId, sourceId})) {
        const uint8_t state = held->GetState();
        if (state == QuestActive || state == QuestCompleted || state == QuestActiveAgain || state == QuestSharedOpen ||
            state == QuestSharedOpenToo)
            return AcceptOk;
    }

    // Each link names a quest whose progress can rule this one out. A linked quest the player does
    // not hold, or whose generated quest is not found, rules out nothing.
    for (const GeneratedQuestLink& requirement : generated.links) {
        const AcceptedQuest_t* held = quests.FindAcceptedQuest({requirement.generatedId, sourceId});
        const GeneratedQuest* other = held ? FindGeneratedQuest(player, {requirement.generatedId, sourceId}) : nullptr;
        if (!held || !other)
            continue;
        const uint8_t state = held->GetState();
        bool fails = false;
        // Kind 0 fails once the linked quest has been taken or completed; being merely open or
        // tracked does no harm.
        if (requirement.kind == 0) {
            fails = Strict(state) || state == QuestCompleted;
        } else if (requirement.kind == 1) {
            // Kind 1 looks at how the linked quest ended: part 0xFFFF matches any branch, while
            // part 2 fails only if it was completed on branch 2.
            fails = state == QuestCompleted &&
                    (requirement.part == 0xFFFF || held->GetDecisionBranch() == requirement.part);
        } else if (const SharedPointer<const Quest> definition = DefinitionOf(*other);
                   definition && requirement.part < definition->objectives.size()) {
            // For the other kinds the part is an objective position, checked against the
            // definition before it is used. The link fails when that objective is active and done:
            // with 5 needed, 5 fails and 4 passes.
            const QuestProgressView_t view =
                Quest::EvaluateProgress(player, definition, {requirement.generatedId, sourceId}, held->progress);
            const QuestObjective& objective = *definition->objectives[requirement.part];
            const auto [done, needed] = view.objectiveProgress[requirement.part];
            fails = objective.IsActive(view, true) && done >= needed;
        }
        if (fails)
            return AcceptRequirementFailed;
    }
    return AcceptOk;
}

void SendQuestProgress(const SharedPointer<Player_t>& player, const GeneratedQuest& generated, uint64_t sourceId,
                       bool dropInvalid) {
    player->GetMutex().AssertHeld();
    PlayerQuestState_t& quests = *player->questState;
    const QuestID_t key{generated.generatedId, sourceId};
    const AcceptedQuest_t* entry = quests.FindAcceptedQuest(key);
    const bool tracked = entry && entry->GetState() == QuestTracked;
    const bool open = entry && (entry->GetState() == QuestSharedOpen || entry->GetState() == QuestSharedOpenToo);
    // Taken, completed and ended quests have no status code here; AddQuestProgress sends the taken
    // ones with their real state.
    if (entry && !tracked && !open)
        return;
    const SharedPointer<const Quest> quest = DefinitionOf(generated);
    if (!quest)
        return;
    const int32_t reason = CanAcceptQuest(*player, generated, *quest, sourceId);
    // An open entry that may still be taken sends nothing. Otherwise a refusal decides the code
    // first, then the start flag, then whether there are links: a tracked quest with no refusal,
    // no start flag and no links gives 10. A taken chain gives 13 whether tracked or not.
    if (!entry || tracked || reason != AcceptOk) {
        uint64_t value = 0;
        if (reason != AcceptOk)
            value = reason == AcceptChainTaken ? kStatusChainTaken : tracked ? kStatusRefusedTracked : kStatusRefused;
        else if (quest->unlinkedCommunicator) // the definition's start flag
            value = tracked ? kStatusStartableTracked : kStatusStartable;
        else if (generated.links.empty())
            value = tracked ? kStatusOpenTracked : kStatusOpen;
        else
            value = tracked ? kStatusNeedsOthersTracked : kStatusNeedsOthers;
        Send(player, CreateQuestProgressPacket(player, key.questId, key.sourceId, value,
                                               tracked ? entry->progress : std::vector<uint8_t>{}));
    }
    // A wrong source does not cost the player the entry: an open quest from another server stays.
    // The packet above is built first because the entry pointer is dead after the erase; the key
    // is marked as changed so that the removal is recorded too.
    if (reason != AcceptOk && reason != AcceptWrongSource && dropInvalid && open) {
        quests.acceptedQuests.erase(key);
        quests.changedQuests.insert(key);
    }
}

SharedPointer<const UniqueQuestMap_t> UniqueQuestIndexOf(const Player_t& player) {
    if (player.homeId == Player_t::kNone)
        return Quest::GetGeneratedQuests();
    player.GetMutex().AssertHeld();
    // Filled through the plain pointer because the shared one gives read-only access; the shared
    // pointer already owns the map.
    auto* own = new UniqueQuestMap_t;
    SharedPointer<const UniqueQuestMap_t> index(own);
    // If two of the player's generated quests have the same definition, the first one walked keeps
    // its place and the later one is ignored.
    for (const auto& [key, quest] : player.questState->generatedQuests)
        if (quest)
            own->try_emplace(quest->questId, key);
    return index;
}

void SendQuestAvailability(const SharedPointer<Player_t>& player, uint64_t questId, uint64_t definitionId) {
    player->GetMutex().AssertHeld();
    const PlayerQuestState_t& quests = *player->questState;
    if (quests.FindAcceptedQuest({questId, kAllOnes}))
        return;
    const SharedPointer<const Quest> quest = Quest::GetQuest(definitionId);
    const uint64_t faction = player->GetFactionId();
    // The definition's start flag.
    if (!quest || !quest->unique || !quest->CheckFaction(faction) || (quest->removed && quest->unlinkedCommunicator))
        return;
    const SharedPointer<const UniqueQuestMap_t> index = UniqueQuestIndexOf(*player);
    // Required quests are named by definition id, while entries are keyed by generated id, so the
    // index translates between them. A prerequisite missing from the index is skipped and does not
    // hold the quest back.
    for (const auto& [requiredId, required] : quest->requiredQuests) {
        const auto indexed = index ? index->find(requiredId) : UniqueQuestMap_t::const_iterator();
        if (!index || indexed == index->end())
            continue;
        const AcceptedQuest_t* held = quests.FindAcceptedQuest({indexed->second, kAllOnes});
        if (held && held->GetState() == QuestCompleted)
            continue;
        const SharedPointer<const Quest> requiredDefinition = Quest::GetQuest(requiredId);
        if (!(requiredDefinition && !requiredDefinition->CheckFaction(faction)))
            return;
    }
    // The codes for tracked quests are not needed, since a player with any entry of this quest has
    // already left the function above.
    Send(player, CreateQuestProgressPacket(player, questId, kAllOnes,
                                           quest->unlinkedCommunicator ? kStatusStartable : kStatusNeedsOthers, {}));
}

void MarkQuestCompleted(PlayerQuestState_t& quests, const Quest& quest) {
    // If the quest was already recorded, its further completions are not followed again.
    if (!quests.completedQuests.insert(quest.id).second)
        return;
    std::deque<uint64_t> open(quest.alsoCompletes.begin(), quest.alsoCompletes.end());
    // Each id is recorded before its own list is added, so circles end: if 1 completes 2 and 2
    // completes 1, then 2 is recorded, 1 is found already present and the queue runs empty.
    while (!open.empty()) {
        const uint64_t id = open.front();
        open.pop_front();
        if (!quests.completedQuests.insert(id).second)
            continue;
        // An id without a definition stays recorded as completed; it just leads no further.
        if (const SharedPointer<Quest> further = Quest::GetQuest(id))
            open.insert(open.end(), further->alsoCompletes.begin(), further->alsoCompletes.end());
    }
}

void QuestUpdated(const SharedPointer<Player_t>& player, const SharedPointer<const Quest>& quest, uint64_t questId) {
    if (!player || !quest)
        return;
    // Callers such as AddQuestProgress hold the player's lock, while the refresh takes it together
    // with an NPC's, so the work has to wait for a job. The captured pointers keep the player and
    // the definition alive until then.
    JobManager::AddNewJob(EQueuePriority::Normal, SharedPointer<QueueJob>(new QueueJobLambda([player, quest, questId] {
                              RefreshQuestNpcs(player, quest, questId);
                          })));
}

void RefreshQuestNpcs(const SharedPointer<Player_t>& player, const SharedPointer<const Quest>& quest, uint64_t questId) {
    // The NPCs first, with no character lock held: the registry locks each one in turn.
    std::vector<std::pair<uint16_t, SharedPointer<NPC_t>>> npcs;
    NPC_t::ForEachQuestObjectiveNPC(questId, [&](uint16_t index, NPC_t& npc) {
        // The shared pointer keeps the NPC alive after the registry has let go of its lock.
        if (SharedPointer<NPC_t> live = NPC_t::GetNPC(npc.ID)) // gone from the world: nothing to show
            npcs.emplace_back(index, std::move(live));
    });
    for (const auto& [index, npc] : npcs) {
        // NPCs are registered by the objective's index field, which need not be its position. With
        // objectives indexed 4 and 7, an NPC registered for 7 gives position 1, and the position
        // is what the offsets need. An NPC whose index matches no objective is skipped.
        size_t position = quest->objectives.size();
        for (size_t i = 0; i < quest->objectives.size(); ++i)
            if (quest->objectives[i]->index == index) {
                position = i;
                break;
            }
        if (position == quest->objectives.size())
            continue;
        // Two characters' locks only ever together, so that no one waits holding either.
        MULTILOCK both(player->GetMutex(), npc->GetMutex());
        // Read anew for each NPC, because the lock is released between them and the entry may have
        // changed or gone in the meantime.
        PlayerQuestState_t& quests = *player->questState;
        const QuestID_t key{questId, quests.GetQuestSourceId()};
        const AcceptedQuest_t* entry = quests.FindAcceptedQuest(key);
        // Without an entry the NPCs show the quest as to a player who has not begun it.
        std::vector<uint8_t> progress = entry ? entry->progress : quest->InitialProgress();
        // Fits a local copy, so the refresh leaves the player's stored bytes unchanged.
        quest->FitProgress(progress);
        const bool completed = entry && entry->GetState() == QuestCompleted;
        const QuestProgressView_t view = Quest::EvaluateProgress(*player, quest, key, progress);
        // The span runs from this objective's part to the end of all the bytes: with 12 bytes and
        // offset 8 it holds 4. An offset at or past the end gives an empty span instead of letting
        // the subtraction wrap around.
        const uint64_t offset = quest->ProgressOffsets(progress)[position];
        const Network::CBuffer_t span = offset < progress.size()
                                            ? Network::CBuffer_t(progress.data() + offset, progress.size() - offset)
                                            : Network::CBuffer_t();
        // Filed for the player, or taken back when no change holds any more; the client hears
        // of it when it next asks about the NPC, so a stream of progress sends no stream of texts.
        quest->objectives[position]->UpdateNpcChanges(span, view, completed, player, npc, true, false);
    }
}

} // namespace PlayerQuestProgress
